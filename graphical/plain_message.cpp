/*
 * Builds the box as an object, since the text format must be set before exec() shows it and blocks
 * for the answer.
 */
#include "graphical/plain_message.h"

namespace tevra_installer_qt {

QMessageBox::StandardButton show_plain_message(QWidget* parent, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace tevra_installer_qt
