#pragma once

#include <optional>
#include <string>
#include <vector>

#include "boot_menu/ui/select_form.h"

namespace tevra_installer_launcher {

// The installer-language pop-up (F2). Each locale shows its name in the
// current language and, for the other locales, " - " and its name in its own
// language, so a user finds their language whatever is shown now. F2 and
// Escape close it without a choice.
class SelectLanguage : public SelectForm<std::string> {
 public:
  // `options` gives the pop-up's height and position; its title, footer and
  // width are the pop-up's own.
  SelectLanguage(const std::vector<std::string>& locales, const std::string& current_locale,
                 cursesui::FormOptions options = {});

  void create() override;
  // The chosen locale, or none.
  std::optional<std::string> locale() const;

  static std::vector<Item> language_items(const std::vector<std::string>& locales,
                                          const std::string& current_locale);
  static std::string footer_text();

 private:
  SelectLanguage(std::vector<Item> items, cursesui::FormOptions options);
};

}  // namespace tevra_installer_launcher
