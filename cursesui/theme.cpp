#include "cursesui/theme.h"

#include <mutex>

namespace cursesui {
namespace {

std::unique_ptr<ThemeManager>& active_theme() {
  static std::unique_ptr<ThemeManager> theme;
  return theme;
}

}  // namespace

// The toolkit's own theme: a few roles on the terminal's colours; front ends
// install a theme of their own.
const ThemeManager::RoleTable& ThemeManager::default_colors() const {
  static const RoleTable table = {{"DEFAULT", "WHITE_BLACK"},
                                  {"STANDOUT", "CYAN_BLACK"},
                                  {"CONTROL", "YELLOW_BLACK"},
                                  {"CURSOR_INVERSE", "BLACK_WHITE"}};
  return table;
}

const std::vector<ThemeManager::PairDefinition>& ThemeManager::colors_to_define() const {
  static const std::vector<PairDefinition> table = {{"BLACK_WHITE", COLOR_BLACK, COLOR_WHITE},
                                                    {"CYAN_BLACK", COLOR_CYAN, COLOR_BLACK},
                                                    {"YELLOW_BLACK", COLOR_YELLOW, COLOR_BLACK}};
  return table;
}

void ThemeManager::initialize() {
  Screen& screen = Screen::active();
  ScreenLock lock(screen_mutex());
  colors_ = screen.has_colors();
  pair_numbers_.clear();
  int number = 1;
  for (const PairDefinition& pair : colors_to_define()) {
    if (colors_)
      screen.init_pair(number, pair.foreground, pair.background);
    pair_numbers_.emplace(pair.name, number);
    ++number;
  }
}

int ThemeManager::pair_number(const std::string& pair_name) const {
  auto it = pair_numbers_.find(pair_name);
  return it == pair_numbers_.end() ? 0 : it->second;
}

Attr ThemeManager::find_role(const std::string& role) const {
  const RoleTable& roles = default_colors();
  auto lookup = [&](const std::string& name) -> const std::string* {
    for (const auto& [r, pair] : roles)
      if (r == name)
        return &pair;
    return nullptr;
  };
  const std::string* pair = lookup(role);
  if (!pair)
    pair = lookup("DEFAULT");
  if (!pair || !colors_)
    return attr::Normal;
  return attr::pair(pair_number(*pair));
}

Attr ThemeManager::findPair(const Widget*, const std::string& role) const {
  return find_role(role.empty() ? "DEFAULT" : role);
}

const ThemeManager& ThemeManager::active() {
  static const ThemeManager plain;
  const auto& theme = active_theme();
  return theme ? *theme : plain;
}

void ThemeManager::set_active(std::unique_ptr<ThemeManager> theme) {
  active_theme() = std::move(theme);
}

void ThemeManager::reset() {
  active_theme().reset();
}

}  // namespace cursesui
