/*
 * Cycles a queue of preloaded pictures over a label, with a repeating timer that takes the front
 * one each time.
 */
#include "graphical/image_presentation_manager.h"

#include <QTimer>

namespace tevra_installer_qt {

ImagePresentationManager::ImagePresentationManager(const QStringList& files, QLabel* label)
    : QObject(nullptr),
      files(files),
      pixmap_label(std::make_unique<PixmapLabel>(label)),
      timer(new QTimer(this)) {
  for (auto& pixmap : PixmapLabel::gen_pixmaps(files))
    pixmaps.push_back(std::move(pixmap));
}

ImagePresentationManager::~ImagePresentationManager() = default;

void ImagePresentationManager::run() {
  next_image();
  // Unique, so that a second run restarts the clock instead of doubling it.
  connect(timer, &QTimer::timeout, this, &ImagePresentationManager::next_image,
          Qt::UniqueConnection);
  timer->start(slide_interval_ms);
}

void ImagePresentationManager::next_image() {
  if (pixmaps.empty())
    return;
  // Moved out before pop_front destroys the element, and moved back only after the label has been
  // given it, since that move empties slide. A queue of A, B, C shows A and becomes B, C, A.
  QPixmap slide = std::move(pixmaps.front());
  pixmaps.pop_front();
  pixmap_label->set_pixmap(slide);
  pixmaps.push_back(std::move(slide));
}

}  // namespace tevra_installer_qt
