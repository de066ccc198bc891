#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

class QLineEdit;

namespace tevra_installer {
class HostnameSetting;
}

namespace tevra_installer_qt {

// The host-name edit of the settings page: checked at every change, pink
// while the name is not valid, and reported to the error display.
class HostnameManager : public QObject {
  Q_OBJECT

 public:
  explicit HostnameManager(QLineEdit* lineedit);

  void setup();
  void read_settings();
  void setup_backend();
  void on_text_changed();

  QLineEdit* lineedit;
  tevra_installer::HostnameSetting& backend;
  const QString invalid_hostname = QStringLiteral("hostname");
  QPalette default_palette;
  QPalette error_palette;

 signals:
  void error(const QString& ident, const QString& message);
  void noerror(const QString& ident);
};

}  // namespace tevra_installer_qt
