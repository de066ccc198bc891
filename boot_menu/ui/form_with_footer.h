#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cursesui/form.h"

namespace tevra_installer_launcher {

// The pop-up base of the boot menu: a framed form whose bottom row carries
// one line of key help, two columns in from the left, in the terminal's
// normal attribute. The footer never covers the frame's corners.
class FormWithFooter : public cursesui::FormBaseNew {
 public:
  // Without a footer only the frame is drawn.
  explicit FormWithFooter(std::optional<std::string> footer = std::nullopt,
                          cursesui::FormOptions options = {})
      : FormBaseNew(std::move(options)), footer(std::move(footer)) {}

  void draw_form() override;
  // (row, column) of the footer's first character: (lines - 1, 2).
  std::pair<int, int> display_footer_advert_at() const { return {lines - 1, 2}; }
  // Invalid UTF-8 shows as U+FFFD; cut at columns - column - 1.
  void draw_footer();

  std::optional<std::string> footer;
};

}  // namespace tevra_installer_launcher
