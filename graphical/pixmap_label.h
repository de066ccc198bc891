#pragma once

#include <optional>
#include <vector>

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QEvent;
class QLabel;

namespace tevra_installer_qt {

// Keeps a label's picture equal to a kept pixmap scaled to the label (aspect
// ratio kept, smooth), again after every resize of the label. Every scaling
// starts from the kept pixmap, so shrinking and growing the label loses no
// detail. The label belongs to its form and must outlive this object.
class PixmapLabel : public QObject {
  Q_OBJECT

 public:
  // A file Qt cannot read gives a null pixmap.
  static QPixmap gen_pixmap(const QString& file);
  static std::vector<QPixmap> gen_pixmaps(const QStringList& files);
  // The pixmap scaled into the label's whole width and height; a null pixmap
  // for an empty label.
  static QPixmap scale_pixmap(const QLabel* label, const QPixmap& pixmap);
  static std::vector<QPixmap> scale_pixmaps(const QLabel* label,
                                            const std::vector<QPixmap>& pixmaps);
  // Put a scaled picture on the label once, keeping nothing.
  static void set_pixmap(QLabel* label, const QPixmap& pixmap);
  static void set_pixmap_from_file(QLabel* label, const QString& image_file);

  // Shows nothing yet: the label first shows the pixmap at its first resize
  // (Qt sends one before a widget is first shown) or the first set_pixmap.
  explicit PixmapLabel(QLabel* label, std::optional<QPixmap> pixmap = std::nullopt);

  // The kept pixmap, unscaled.
  const std::optional<QPixmap>& pixmap() const { return pixmap_; }
  // Keeps the pixmap and shows it at once, scaled to the label's present size.
  void set_pixmap(const QPixmap& pixmap);
  // Without a kept pixmap the label is left as it is.
  void update_label();

  // Resize events of the label are consumed here: the label is repainted with
  // the rescaled pixmap instead.
  bool eventFilter(QObject* watched, QEvent* event) override;

  QLabel* const label;

 private:
  std::optional<QPixmap> pixmap_;
};

}  // namespace tevra_installer_qt
