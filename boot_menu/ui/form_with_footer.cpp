#include "boot_menu/ui/form_with_footer.h"

#include "core/text_utils.h"

namespace tevra_installer_launcher {

void FormWithFooter::draw_form() {
  FormBaseNew::draw_form();
  if (footer)
    draw_footer();
}

void FormWithFooter::draw_footer() {
  namespace tv = tevra_installer;
  const std::string text = tv::encode_utf8(tv::decode_utf8(*footer));
  const auto [row, column] = display_footer_advert_at();
  curses_pad().addstr(row, column, text, cursesui::attr::Normal, columns - column - 1);
}

}  // namespace tevra_installer_launcher
