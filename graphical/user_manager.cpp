#include "graphical/user_manager.h"

#include <QLineEdit>

#include "core/settings/manager.h"
#include "core/settings/user.h"
#include "core/translator.h"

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
  std::optional<tevra_installer::DeferredText> mismatch;
  if (password_confirmation_edit->text() != password)
    mismatch = tevra_installer::DeferredText{tevra_installer::deferredtr("Passwords do not match")};
  report(QStringLiteral("password_confirmation"), mismatch);
  report(QStringLiteral("password"), backend.password_problem(password.toStdString()));
  report(QStringLiteral("username"), backend.username_problem(username_edit->text().toStdString()));
}

void UserManager::report(const QString& ident,
                         const std::optional<tevra_installer::DeferredText>& problem) {
  if (!problem) {
    emit noerror(ident);
    return;
  }
  QVariantMap values;
  for (const auto& [name, value] : problem->values)
    values.insert(QString::fromStdString(name), QString::fromStdString(value));
  emit error(ident, QString::fromStdString(problem->text), values);
}

}  // namespace tevra_installer_qt
