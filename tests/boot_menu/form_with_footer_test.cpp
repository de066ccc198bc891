#include "boot_menu/ui/form_with_footer.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

using FormWithFooterTest = tevra_test::HeadlessTest;

TEST_F(FormWithFooterTest, FooterSitsInTheBottomRowInsideTheCorners) {
  const cursesui::FormOptions popup{.lines = 7, .columns = 40, .show_atx = 2, .show_aty = 2};
  // The bottom frame row with `text` from the form's column 2 on.
  auto bottom = [](const std::string& text, int length) {
    std::string row = "└─" + text;
    for (int i = length; i < 37; ++i)
      row += "─";
    return row + "┘";
  };
  struct Case {
    std::optional<std::string> footer;
    std::string bottom_row;
  };
  const Case cases[] = {
      {"F2 - go", bottom("F2 - go", 7)},
      {std::string(50, 'x'), bottom(std::string(37, 'x'), 37)},
      {"bad \xff byte", bottom("bad \xef\xbf\xbd byte", 10)},
      {"", bottom("", 0)},
      {std::nullopt, bottom("", 0)},
  };
  for (const Case& c : cases) {
    auto form = cursesui::make_form<FormWithFooter>(c.footer, popup);
    form->display();
    EXPECT_EQ(screen.cells(8, 2, 40), c.bottom_row) << c.footer.value_or("none");
    EXPECT_EQ(form->display_footer_advert_at(), (std::pair<int, int>{6, 2}));
  }
}

}  // namespace
}  // namespace tevra_installer_launcher
