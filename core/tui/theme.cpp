/*
 * Supplies the colours of the text screens as two tables: a role leads to a pair name, and the
 * pair name to a foreground and a background. CURSOR_INVERSE, for example, gives BLACK_WHITE,
 * which is black on white. A new role must name a pair from the second table, or WHITE_BLACK.
 */
#include "core/tui/theme.h"

namespace tevra_installer {

using namespace cursesui;

DefaultTheme::DefaultTheme() {
  Screen::active().use_default_colors();
}

const ThemeManager::RoleTable& DefaultTheme::default_colors() const {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const RoleTable table = {
      {"DEFAULT", "WHITE_BLACK"},        {"FORMDEFAULT", "WHITE_BLACK"},
      {"STANDOUT", "CYAN_BLACK"},        {"CURSOR", "WHITE_BLACK"},
      {"CURSOR_INVERSE", "BLACK_WHITE"}, {"LABEL", "GREEN_BLACK"},
      {"LABELBOLD", "WHITE_BLACK"},      {"CONTROL", "YELLOW_BLACK"},
      {"WARNING", "RED_BLACK"},          {"CRITICAL", "BLACK_RED"},
      {"GOOD", "GREEN_BLACK"},           {"GOODHL", "GREEN_BLACK"},
      {"VERYGOOD", "BLACK_GREEN"},       {"CAUTION", "YELLOW_BLACK"},
      {"CAUTIONHL", "BLACK_YELLOW"},
  };
  return table;
}

const std::vector<ThemeManager::PairDefinition>& DefaultTheme::colors_to_define() const {
  // Each entry gives the foreground before the background, in the order of its name; swapping the
  // two colours would invert each role that uses the pair.
  static const std::vector<PairDefinition> table = {
      {"BLACK_WHITE", COLOR_BLACK, COLOR_WHITE},     {"BLUE_BLACK", COLOR_BLUE, COLOR_BLACK},
      {"CYAN_BLACK", COLOR_CYAN, COLOR_BLACK},       {"GREEN_BLACK", COLOR_GREEN, COLOR_BLACK},
      {"MAGENTA_BLACK", COLOR_MAGENTA, COLOR_BLACK}, {"RED_BLACK", COLOR_RED, COLOR_BLACK},
      {"YELLOW_BLACK", COLOR_YELLOW, COLOR_BLACK},   {"BLACK_RED", COLOR_BLACK, COLOR_RED},
      {"BLACK_GREEN", COLOR_BLACK, COLOR_GREEN},     {"BLACK_YELLOW", COLOR_BLACK, COLOR_YELLOW},
      {"BLACK_CYAN", COLOR_BLACK, COLOR_CYAN},       {"BLUE_WHITE", COLOR_BLUE, COLOR_WHITE},
      {"CYAN_WHITE", COLOR_CYAN, COLOR_WHITE},       {"GREEN_WHITE", COLOR_GREEN, COLOR_WHITE},
      {"MAGENTA_WHITE", COLOR_MAGENTA, COLOR_WHITE}, {"RED_WHITE", COLOR_RED, COLOR_WHITE},
      {"YELLOW_WHITE", COLOR_YELLOW, COLOR_WHITE},
  };
  return table;
}

}  // namespace tevra_installer
