/*
 * Loads pictures, fits them to a label and fits them again whenever the label is resized. The
 * static functions keep nothing; an object installs itself as the label's event filter, so that a
 * Resize event runs through update_label() to the static set_pixmap(), which scales the kept
 * pixmap afresh.
 */
#include "graphical/pixmap_label.h"

#include <QEvent>
#include <QLabel>

namespace tevra_installer_qt {

QPixmap PixmapLabel::gen_pixmap(const QString& file) {
  return QPixmap(file);
}

std::vector<QPixmap> PixmapLabel::gen_pixmaps(const QStringList& files) {
  std::vector<QPixmap> pixmaps;
  pixmaps.reserve(files.size());
  for (const auto& file : files)
    pixmaps.push_back(gen_pixmap(file));
  return pixmaps;
}

QPixmap PixmapLabel::scale_pixmap(const QLabel* label, const QPixmap& pixmap) {
  const int width = label->width();
  const int height = label->height();
  if (pixmap.isNull())
    return {};
  // The tighter side decides: a 400x200 picture in a 100x100 label becomes 100x50.
  return pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::vector<QPixmap> PixmapLabel::scale_pixmaps(const QLabel* label,
                                                const std::vector<QPixmap>& pixmaps) {
  std::vector<QPixmap> scaled;
  scaled.reserve(pixmaps.size());
  for (const auto& pixmap : pixmaps)
    scaled.push_back(scale_pixmap(label, pixmap));
  return scaled;
}

void PixmapLabel::set_pixmap(QLabel* label, const QPixmap& pixmap) {
  label->setPixmap(scale_pixmap(label, pixmap));
}

void PixmapLabel::set_pixmap_from_file(QLabel* label, const QString& image_file) {
  set_pixmap(label, gen_pixmap(image_file));
}

PixmapLabel::PixmapLabel(QLabel* label, std::optional<QPixmap> pixmap)
    : QObject(nullptr), label(label), pixmap_(std::move(pixmap)) {
  label->installEventFilter(this);
}

void PixmapLabel::set_pixmap(const QPixmap& pixmap) {
  pixmap_ = pixmap;
  update_label();
}

void PixmapLabel::update_label() {
  if (!pixmap_)
    return;
  // This is the static two-argument overload. The one-argument member would call update_label()
  // again without end.
  set_pixmap(label, *pixmap_);
}

bool PixmapLabel::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::Resize)
    return false;
  update_label();
  return true;
}

}  // namespace tevra_installer_qt
