#include "core/tui/theme.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer {
namespace {

using cursesui::attr::pair_of;

class DefaultThemeTest : public tevra_test::HeadlessTest {};

TEST_F(DefaultThemeTest, RolesShareTheirPairsAndEveryPairIsDefinedInOrder) {
  cursesui::ThemeManager::install<DefaultTheme>();
  const auto& theme = cursesui::ThemeManager::active();
  EXPECT_TRUE(screen.default_colors_used());

  struct Case {
    const char* role;
    const char* pair;
  };
  for (const Case& c :
       {Case{"DEFAULT", "WHITE_BLACK"}, Case{"FORMDEFAULT", "WHITE_BLACK"},
        Case{"CURSOR", "WHITE_BLACK"}, Case{"LABELBOLD", "WHITE_BLACK"},
        Case{"LABEL", "GREEN_BLACK"}, Case{"GOOD", "GREEN_BLACK"}, Case{"GOODHL", "GREEN_BLACK"},
        Case{"CONTROL", "YELLOW_BLACK"}, Case{"CAUTION", "YELLOW_BLACK"},
        Case{"CURSOR_INVERSE", "BLACK_WHITE"}, Case{"STANDOUT", "CYAN_BLACK"},
        Case{"WARNING", "RED_BLACK"}, Case{"CRITICAL", "BLACK_RED"},
        Case{"VERYGOOD", "BLACK_GREEN"}, Case{"CAUTIONHL", "BLACK_YELLOW"}}) {
    EXPECT_EQ(pair_of(theme.find_role(c.role)), theme.pair_number(c.pair)) << c.role;
  }
  // WHITE_BLACK is named but not defined: the terminal's default colours.
  EXPECT_EQ(theme.pair_number("WHITE_BLACK"), 0);

  const auto& pairs = theme.colors_to_define();
  ASSERT_EQ(pairs.size(), 17u);
  const char* const colour_names[] = {"BLACK", "RED",     "GREEN", "YELLOW",
                                      "BLUE",  "MAGENTA", "CYAN",  "WHITE"};
  for (size_t i = 0; i < pairs.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    EXPECT_EQ(theme.pair_number(pairs[i].name), number);
    // A pair's name says its colours: foreground, then background.
    EXPECT_EQ(pairs[i].name, std::string(colour_names[pairs[i].foreground]) + "_" +
                                 colour_names[pairs[i].background]);
    EXPECT_EQ(screen.pair_foreground(number), pairs[i].foreground) << pairs[i].name;
    EXPECT_EQ(screen.pair_background(number), pairs[i].background) << pairs[i].name;
  }
  // Pairs no role names are defined all the same.
  EXPECT_EQ(screen.pair_foreground(theme.pair_number("MAGENTA_WHITE")), cursesui::COLOR_MAGENTA);
  EXPECT_EQ(screen.pair_background(theme.pair_number("BLUE_BLACK")), cursesui::COLOR_BLACK);
}

TEST_F(DefaultThemeTest, ATerminalWithoutColoursFailsTheThemeBeforeAnyPairIsDefined) {
  screen.set_colors(false);
  EXPECT_THROW(cursesui::ThemeManager::install<DefaultTheme>(), cursesui::ScreenError);
  EXPECT_EQ(cursesui::ThemeManager::active().pair_number("CYAN_BLACK"), 0);
}

}  // namespace
}  // namespace tevra_installer
