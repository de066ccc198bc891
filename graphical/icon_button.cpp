#include "graphical/icon_button.h"

#include <QIcon>
#include <QPushButton>

namespace tevra_installer_qt {

IconButton::IconButton(const QString& icon_file, QPushButton* button)
    : QObject(nullptr), icon_file(icon_file), button(button) {
  setup();
}

void IconButton::setup() {
  // An unreadable file gives an icon that draws nothing; the button is then
  // left blank, which is no reason to stop the installer.
  const QIcon icon(icon_file);
  button->setText(QString());
  button->setIcon(icon);
}

}  // namespace tevra_installer_qt
