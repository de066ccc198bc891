#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cursesui/screen.h"

// Colour roles. Widgets ask for a colour by role name ("DEFAULT", "CONTROL",
// "STANDOUT", ...); a theme maps each role to a named colour pair and defines
// the pairs. A theme class names its two tables; the toolkit creates the
// theme (`Application::setTheme<T>()` or `ThemeManager::install<T>()`) once
// the screen has started its colours:
//   construct T -> initialize() defines the pairs in table order.
namespace cursesui {

class Widget;

class ThemeManager {
 public:
  struct PairDefinition {
    std::string name;
    int foreground;
    int background;
  };
  using RoleTable = std::vector<std::pair<std::string, std::string>>;

  ThemeManager() = default;
  virtual ~ThemeManager() = default;

  // role -> colour-pair name
  virtual const RoleTable& default_colors() const;
  // the pairs to define, in order
  virtual const std::vector<PairDefinition>& colors_to_define() const;

  // Defines one screen colour pair per entry of colors_to_define(), numbered
  // from 1 in table order. Without colours on the screen nothing is defined.
  void initialize();

  // The attribute of the pair that `role` names. A missing role falls back
  // to "DEFAULT"; a pair name that is not defined is pair 0, the terminal's
  // own colours.
  Attr findPair(const Widget* widget, const std::string& role) const;
  Attr find_role(const std::string& role) const;
  // The number of a defined pair, 0 for a name that is not defined.
  int pair_number(const std::string& pair_name) const;

  // The theme every form reaches as its theme_manager: the installed one, or
  // the toolkit's plain theme.
  static const ThemeManager& active();
  template <typename T>
  static void install() {
    auto theme = std::make_unique<T>();
    theme->initialize();
    set_active(std::move(theme));
  }
  static void set_active(std::unique_ptr<ThemeManager> theme);
  static void reset();

 private:
  std::unordered_map<std::string, int> pair_numbers_;
  bool colors_ = false;
};

}  // namespace cursesui
