#include "boot_menu/ui/select_form.h"

namespace tevra_installer_launcher {

int popup_columns(const std::vector<std::string>& texts) {
  int longest = 0;
  for (const auto& text : texts)
    longest = std::max(longest, cursesui::text_length(text));
  return longest + 6;
}

}  // namespace tevra_installer_launcher
