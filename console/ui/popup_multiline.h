#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cursesui/fixed_text.h"
#include "cursesui/multi_line.h"
#include "cursesui/popup.h"

namespace tevra_installer_console {

// A popup holding one list of texts that opens on a given line and hands
// back the index of the chosen one. Above the list a marker "- above -"
// shows exactly while lines are scrolled off the list's top.
//   auto popup = cursesui::make_form<PopupMultiline>(texts, current, {.name = title});
//   popup->edit();   // popup->value: the chosen index, or current_index
class PopupMultiline : public cursesui::Popup {
 public:
  // The list; its form must be a PopupMultiline.
  class MultilineText : public cursesui::MultiLine<std::string> {
   public:
    MultilineText(cursesui::Form& form, cursesui::WidgetOptions options, Options list);

    // Highlights the chosen line and scrolls it onto the last row when it
    // lies below the first page.
    void move_cursor_to_value();
    // Draws the list (always from a cleared area), then shows or hides the
    // marker.
    void update(bool clear = true) override;

   protected:
    void create() override { move_cursor_to_value(); }

   private:
    PopupMultiline& popup_;
  };

  PopupMultiline(std::vector<std::string> values, int current_index = 0,
                 cursesui::FormOptions options = {});

  void create() override;
  void create_widgets(const std::vector<std::string>& values, int current_index);
  // Shows the popup and edits only its list.
  void edit() override;

  std::optional<size_t> value;
  MultilineText* multiline = nullptr;
  cursesui::FixedText* above_text = nullptr;

 private:
  std::vector<std::string> values_;
  int current_index_;
};

}  // namespace tevra_installer_console
