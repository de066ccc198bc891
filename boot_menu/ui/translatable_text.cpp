#include "boot_menu/ui/translatable_text.h"

#include "cursesui/text.h"

namespace tevra_installer_launcher {

void TranslatableText::retranslate(std::string text) {
  value = std::move(text);
}

Area TranslatableText::calculate_area_needed() const {
  return {1, cursesui::text_length(value)};
}

void TranslatableText::resize() {
  width = calculate_area_needed().cols + 1;
  FixedText::resize();
}

}  // namespace tevra_installer_launcher
