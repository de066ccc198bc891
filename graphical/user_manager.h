#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>

class QLineEdit;

namespace tevra_installer {
struct DeferredText;
class UserSetting;
}  // namespace tevra_installer

namespace tevra_installer_qt {

// The user page of the settings: the account name, its password and the
// password typed again. Each edit is checked at every change against the
// user setting's rules and reported to the error display under its own
// identifier ("username", "password", "password_confirmation"), untranslated
// with the values of its placeholders, so that the display can follow a
// change of language.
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
  void error(const QString& ident, const QString& message, const QVariantMap& values);
  void noerror(const QString& ident);

 private:
  void report(const QString& ident, const std::optional<tevra_installer::DeferredText>& problem);
};

}  // namespace tevra_installer_qt
