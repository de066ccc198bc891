#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace tevra_installer {
class UserSetting;
}

namespace tevra_installer_qt {

// The user page of the settings: the account name, its password and the
// password typed again. Each edit is checked at every change against the
// user setting's rules and reported to the error display under its own
// identifier ("username", "password", "password_confirmation").
class UserManager : public QObject {
  Q_OBJECT

 public:
  UserManager(QLineEdit* username_edit, QLineEdit* password_edit,
              QLineEdit* password_confirmation_edit);

  void setup();
  // Shows the configured user name, then checks every edit.
  void read_settings();
  void setup_backend();
  void validate();

  QLineEdit* username_edit;
  QLineEdit* password_edit;
  QLineEdit* password_confirmation_edit;
  tevra_installer::UserSetting& backend;

 signals:
  void error(const QString& ident, const QString& message);
  void noerror(const QString& ident);

 private:
  void report(const QString& ident, bool valid, const QString& message);
};

}  // namespace tevra_installer_qt
