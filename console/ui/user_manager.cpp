/*
 * Puts a name line and two password lines on a form and moves what was typed into the user
 * setting. Building the object adds the lines, filled from the setting; validate() later reads
 * them back, so the setting must exist first and outlive the object.
 */
#include "console/ui/user_manager.h"

#include "core/settings/manager.h"
#include "core/translator.h"

namespace tevra_installer_console {

using tevra_installer::translate;

UserManager::UserManager(cursesui::Form& form, int select_widgets_at, int max_width)
    : form(form), backend(*tevra_installer::SettingsManager::user) {
  setup(select_widgets_at, max_width);
}

void UserManager::setup(int select_widgets_at, int max_width) {
  username = &form.add<cursesui::TitleText<cursesui::Textfield>>(
      {.name = translate("Username:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at, .value = backend.username});
  password = &form.add<TitlePasswordEntry>(
      {.name = translate("Password:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at, .value = backend.password});
  // Starts with the stored password like the line above it, so a form left untouched still passes
  // the comparison.
  password_confirmation = &form.add<TitlePasswordEntry>(
      {.name = translate("Password confirmation:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at, .value = backend.password});
}

Validation UserManager::validate() {
  const std::string name = username->value();
  if (auto [valid, error] = backend.is_valid_username(name); !valid)
    return {false, error};
  const std::string secret = password->value();
  if (auto [valid, error] = backend.is_valid_password(secret); !valid)
    return {false, error};
  if (!is_equal_passwords())
    return {false, translate("passwords doesn't not equal")};
  // Reached after all three checks, so a failure leaves both old values rather than a new name
  // beside an old password.
  backend.username = name;
  backend.password = secret;
  return {true, std::nullopt};
}

bool UserManager::is_equal_passwords() const {
  return password->value() == password_confirmation->value();
}

}  // namespace tevra_installer_console
