#pragma once

#include "cursesui/textfield.h"
#include "cursesui/title_text.h"

namespace tevra_installer_console {

// A password entry that draws one "*" per character of its value, from the
// field's first column, up to maximum_string_length marks. The cursor cell
// shows a mark too, never the character.
class PasswordText : public cursesui::PasswordEntry {
 public:
  using cursesui::PasswordEntry::PasswordEntry;
  static constexpr const char* _hidden_character = "*";

 protected:
  void _print() override;
};

// A label followed by a PasswordText; its value is the clear text.
class TitlePasswordEntry : public cursesui::TitleText<PasswordText> {
 public:
  using cursesui::TitleText<PasswordText>::TitleText;
};

}  // namespace tevra_installer_console
