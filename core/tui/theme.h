#pragma once

#include "cursesui/theme.h"

namespace tevra_installer {

// The colour theme of every text screen. Selected once at start-up with
// `setTheme<DefaultTheme>()`; its construction lets colour -1 stand for the
// terminal's own colours and fails with cursesui::ScreenError on a terminal
// without colours.
class DefaultTheme : public cursesui::ThemeManager {
 public:
  DefaultTheme();

  // role -> colour-pair name, 15 roles
  const RoleTable& default_colors() const override;
  // the 17 pairs, "FOREGROUND_BACKGROUND"; "WHITE_BLACK" is not among them
  // and resolves to pair 0, the terminal's default colours
  const std::vector<PairDefinition>& colors_to_define() const override;
};

}  // namespace tevra_installer
