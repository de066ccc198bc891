#include "console/ui/popup_multiline.h"

#include <gtest/gtest.h>

#include "core/translator.h"

#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

class PopupMultilineTest : public tevra_test::HeadlessTest {
 protected:
  // 30 texts in a list 10 rows high (popup of 13 lines: frame, marker, 10
  // rows, frame).
  std::unique_ptr<PopupMultiline> popup(int current_index) {
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i)
      texts.push_back("line " + std::to_string(i));
    return cursesui::make_form<PopupMultiline>(
        texts, current_index, cursesui::FormOptions{.name = "Choose", .lines = 13});
  }
};

TEST_F(PopupMultilineTest, OpensOnItsLineWithTheMarkerExactlyWhileScrolled) {
  struct Case {
    int current;
    int start;
    bool marker;
  };
  for (const Case& c :
       {Case{0, 0, false}, Case{9, 0, false}, Case{10, 1, true}, Case{25, 16, true}}) {
    auto p = popup(c.current);
    ASSERT_EQ(p->multiline->rows_shown(), 10);
    EXPECT_EQ(p->multiline->start_display_at, c.start) << c.current;
    EXPECT_EQ(p->multiline->cursor_line, c.current);
    p->display();
    EXPECT_EQ(shows("- above -"), c.marker) << c.current;
  }
}

TEST_F(PopupMultilineTest, ScrollingBackToTheTopHidesTheMarker) {
  auto p = popup(10);
  for (int i = 0; i < 10; ++i)
    screen.push_key(cursesui::keys::Up);
  EXPECT_THROW(p->edit(), cursesui::ScreenError);  // read back inside the loop
  EXPECT_FALSE(shows("- above -"));
  EXPECT_EQ(p->multiline->start_display_at, 0);
}

TEST_F(PopupMultilineTest, ChoosingGivesItsIndexAndLeavingKeepsTheStart) {
  struct Case {
    std::vector<cursesui::Key> keys;
    size_t value;
  };
  for (const Case& c :
       {Case{{cursesui::keys::Down, cursesui::keys::Down, cursesui::keys::Enter}, 4},
        Case{{cursesui::keys::Down, cursesui::keys::Escape}, 2}}) {
    auto p = popup(2);
    for (auto key : c.keys)
      screen.push_key(key);
    p->edit();
    EXPECT_EQ(p->value, c.value);
  }
}

TEST_F(PopupMultilineTest, TheMarkerIsInTheLanguageInForceWhenThePopupWasBuilt) {
  tevra_installer::Translator::change_locale("ru_RU");
  auto p = popup(10);
  tevra_installer::Translator::change_locale("en_US");
  p->display();
  EXPECT_TRUE(shows("- выше -"));
  tevra_installer::Translator::reset();
}

}  // namespace
}  // namespace tevra_installer_console
