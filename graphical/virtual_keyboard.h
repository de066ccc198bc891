#pragma once

#include <QObject>
#include <QString>

class QPushButton;

namespace tevra_installer_qt {

// Starts the desktop's on-screen keyboard at each click of its button.
class VirtualKeyboard : public QObject {
  Q_OBJECT

 public:
  explicit VirtualKeyboard(QPushButton* button,
                           const QString& command = QStringLiteral("/usr/bin/qim-vkbd"));

  void show_keyboard();

  QPushButton* button;
  QString command;
};

}  // namespace tevra_installer_qt
