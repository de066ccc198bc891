#pragma once

#include <deque>
#include <memory>

#include <QObject>
#include <QPixmap>
#include <QStringList>

#include "graphical/pixmap_label.h"

class QLabel;
class QTimer;

namespace tevra_installer_qt {

// The endless slide show of the installation page: each slide stays on the
// label for slide_interval_ms, then the next follows, the first again after
// the last. Every slide is read once, at construction:
//   ImagePresentationManager slides(files, label);
//   slides.run();  // the first slide at once, then one every interval
class ImagePresentationManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int slide_interval_ms = 30000;

  // Shows nothing and starts nothing; a file Qt cannot read keeps its place
  // as a slide without a picture.
  ImagePresentationManager(const QStringList& files, QLabel* label);
  ~ImagePresentationManager() override;

  void run();
  // Shows the slide at the front of the queue and moves it to the back.
  void next_image();

  const QStringList files;
  std::unique_ptr<PixmapLabel> pixmap_label;
  // The slides to come, the next at the front.
  std::deque<QPixmap> pixmaps;
  // A child of this object, idle until run().
  QTimer* const timer;
};

}  // namespace tevra_installer_qt
