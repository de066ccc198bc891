/*
 * Installs a theme on a headless screen and checks the attributes its roles resolve to, with
 * colours and without. The screen's colour support is set before install, and active() is read
 * after it.
 */
#include "cursesui/theme.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

class ThemeManagerTest : public tevra_test::HeadlessTest {};

TEST_F(ThemeManagerTest, RolesResolveToDefinedPairsAndUnknownsFallBack) {
  ThemeManager::install<ThemeManager>();
  const ThemeManager& theme = ThemeManager::active();
  EXPECT_EQ(attr::pair_of(theme.find_role("STANDOUT")), theme.pair_number("CYAN_BLACK"));
  // Pair 0 is the terminal's own colours, so without this check the comparison above would also
  // hold if both sides were 0.
  EXPECT_GT(theme.pair_number("CYAN_BLACK"), 0);
  // "WHITE_BLACK" is named but never defined: the terminal's own colours.
  EXPECT_EQ(attr::pair_of(theme.find_role("DEFAULT")), 0);
  EXPECT_EQ(theme.find_role("NO_SUCH_ROLE"), theme.find_role("DEFAULT"));
  int number = theme.pair_number("YELLOW_BLACK");
  EXPECT_EQ(screen.pair_foreground(number), COLOR_YELLOW);
  EXPECT_EQ(screen.pair_background(number), COLOR_BLACK);
}

TEST_F(ThemeManagerTest, WithoutColoursEveryRoleIsPlain) {
  screen.set_colors(false);
  ThemeManager::install<ThemeManager>();
  EXPECT_EQ(ThemeManager::active().find_role("STANDOUT"), attr::Normal);
}

}  // namespace
}  // namespace cursesui
