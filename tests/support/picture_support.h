// Pictures made by the Qt widget tests: plain image files to load, and the
// colour a label or icon shows.
#pragma once

#include <filesystem>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace tevra_test {

// Writes a PNG of one colour and returns its path, as Qt takes it.
inline QString write_picture(const std::filesystem::path& file, QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  const QString path = QString::fromStdString(file.string());
  image.save(path, "PNG");
  return path;
}

// The colour in the middle of a pixmap; invalid for a null one.
inline QColor middle_colour(const QPixmap& pixmap) {
  if (pixmap.isNull())
    return {};
  const QImage image = pixmap.toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

// What the label shows: a null pixmap when it shows no picture.
inline QPixmap shown(const QLabel& label) {
  return label.pixmap(Qt::ReturnByValue);
}

}  // namespace tevra_test
