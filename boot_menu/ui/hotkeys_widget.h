#pragma once

#include <string>
#include <vector>

#include "boot_menu/ui/translatable_text.h"
#include "cursesui/multi_line.h"

namespace tevra_installer_launcher {

// The three key-help lines under the menu: F2 changes the language (with the
// English words added when they are translated, so that a user who cannot
// read the current language finds the key), F10 shuts down, and the keys of
// the menu list. Shows only; never takes the focus.
class HotkeysWidget : public cursesui::MultiLine<std::string> {
 public:
  // Whatever `values` holds, the widget ends its construction with the three
  // lines in the current language.
  HotkeysWidget(cursesui::Form& screen, cursesui::WidgetOptions options,
                std::vector<std::string> values = {});

  void setup();
  // Rebuilds the three lines from the current catalogue; neither redraws nor
  // moves the widget.
  void retranslate();
  // (number of lines, longest line + 1), or (0, 0) without lines.
  Area calculate_area_needed() const;

  int needed_height() const override;
  int needed_width() const override { return calculate_area_needed().cols; }
};

}  // namespace tevra_installer_launcher
