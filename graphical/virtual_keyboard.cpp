#include "graphical/virtual_keyboard.h"

#include <QProcess>
#include <QPushButton>

namespace tevra_installer_qt {

VirtualKeyboard::VirtualKeyboard(QPushButton* button, const QString& command)
    : QObject(nullptr), button(button), command(command) {
  connect(button, &QPushButton::clicked, this, &VirtualKeyboard::show_keyboard);
}

void VirtualKeyboard::show_keyboard() {
  // A keyboard that cannot start leaves the installer as it was.
  QStringList arguments = QProcess::splitCommand(command);
  if (arguments.isEmpty())
    return;
  const QString program = arguments.takeFirst();
  QProcess::startDetached(program, arguments);
}

}  // namespace tevra_installer_qt
