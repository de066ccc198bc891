#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tevra_installer_qt {

// Asks or tells in a message box whose text holds words from outside the
// installer (a refusal naming a source's path, a program's words, a disk's
// label): shown as plain text, never read as markup, whatever its first
// line holds. Returns the button pressed.
QMessageBox::StandardButton show_plain_message(
    QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace tevra_installer_qt
