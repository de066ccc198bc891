#include "graphical/user_manager.h"

#include <QLineEdit>

#include "core/settings/manager.h"
#include "core/settings/user.h"
#include "graphical/core_text.h"

namespace tevra_installer_qt {

UserManager::UserManager(QLineEdit* username_edit, QLineEdit* password_edit,
                         QLineEdit* password_confirmation_edit)
    : username_edit(username_edit),
      password_edit(password_edit),
      password_confirmation_edit(password_confirmation_edit),
      backend(*tevra_installer::SettingsManager::user) {
  setup();
}

void UserManager::setup() {
  password_edit->setEchoMode(QLineEdit::Password);
  password_confirmation_edit->setEchoMode(QLineEdit::Password);
  for (QLineEdit* edit : {username_edit, password_edit, password_confirmation_edit})
    connect(edit, &QLineEdit::textChanged, this, &UserManager::validate);
}

void UserManager::read_settings() {
  const QString username = QString::fromStdString(backend.username);
  username_edit->setPlaceholderText(username);
  username_edit->setText(username);
  validate();
}

void UserManager::setup_backend() {
  backend.username = username_edit->text().toStdString();
  backend.password = password_edit->text().toStdString();
}

void UserManager::validate() {
  // The error display shows the error reported last, so the first field's
  // problem is reported last.
  const QString password = password_edit->text();
  report(QStringLiteral("password_confirmation"), password_confirmation_edit->text() == password,
         core_text("Passwords do not match"));
  auto [password_ok, password_message] = backend.is_valid_password(password.toStdString());
  report(QStringLiteral("password"), password_ok, QString::fromStdString(password_message));
  auto [name_ok, name_message] = backend.is_valid_username(username_edit->text().toStdString());
  report(QStringLiteral("username"), name_ok, QString::fromStdString(name_message));
}

void UserManager::report(const QString& ident, bool valid, const QString& message) {
  if (valid)
    emit noerror(ident);
  else
    emit error(ident, message);
}

}  // namespace tevra_installer_qt
