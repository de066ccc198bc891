#pragma once

#include "console/ui/password_text.h"
#include "console/ui/validation.h"
#include "core/settings/user.h"
#include "cursesui/form.h"
#include "cursesui/textfield.h"
#include "cursesui/title_text.h"

namespace tevra_installer_console {

// The user name, password and password confirmation lines of the settings
// page. The user setting changes only when validate() succeeds; the
// password is never logged.
//   UserManager screen(form, 31, 68);  // adds three rows
class UserManager {
 public:
  UserManager(cursesui::Form& form, int select_widgets_at, int max_width);

  void setup(int select_widgets_at, int max_width);
  // The name, then the password, then the two password fields; the first
  // failure is the answer. Stores name and password only when all pass.
  Validation validate();
  bool is_equal_passwords() const;

  cursesui::Form& form;
  tevra_installer::UserSetting& backend;
  cursesui::TitleText<cursesui::Textfield>* username = nullptr;
  TitlePasswordEntry* password = nullptr;
  TitlePasswordEntry* password_confirmation = nullptr;
};

}  // namespace tevra_installer_console
