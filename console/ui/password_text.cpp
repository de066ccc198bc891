#include "console/ui/password_text.h"

#include "cursesui/form.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

void PasswordText::_print() {
  const int n = cursesui::text_length(value);
  const int k = maximum_string_length < n ? maximum_string_length : n;
  for (int i = 0; i < k; ++i)
    parent->curses_pad().addstr(rely, relx + i, _hidden_character);
}

}  // namespace tevra_installer_console
