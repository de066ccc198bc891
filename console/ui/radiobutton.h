#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cursesui/checkbox.h"
#include "cursesui/select_one.h"

namespace tevra_installer_console {

// A check box drawn "( )" or "(*)" whose toggle key only turns it on, and
// reports every press to toggled_callback.
class RadioButton : public cursesui::CheckBox {
 public:
  RadioButton(cursesui::Form& screen, cursesui::WidgetOptions options,
              std::function<void()> toggled_callback = {}, Options box = {});

  std::string False_box() const override { return "( )"; }
  std::string True_box() const override { return "(*)"; }
  void h_toggle(cursesui::Key key) override;
  void whenToggled() override;

  std::function<void()> toggled_callback;
};

template <typename Item>
struct RadioButtonsListOptions {
  std::vector<Item> values;
  // The chosen positions (one at most); absent leaves _old_value absent.
  std::optional<std::vector<int>> value;
  std::function<void()> values_changed_callback;
};

// A one-of-many list drawn with radio buttons. values_changed_callback
// (no arguments: the owner reads value and values) hears of a choice made by
// the user once, through the value-change check, and of a choice made by
// set_current_index when it differs from the last one accounted for;
// set_selected_index reports nothing.
template <typename Item = std::string>
class RadioButtonsList : public cursesui::SelectOne<Item, RadioButton> {
 public:
  using Base = cursesui::SelectOne<Item, RadioButton>;
  using Options = RadioButtonsListOptions<Item>;

  RadioButtonsList(cursesui::Form& screen, cursesui::WidgetOptions options, Options list = {})
      : Base(screen, std::move(options), {std::move(list.values), list.value}),
        values_changed_callback(std::move(list.values_changed_callback)) {}

  void when_value_edited() override {
    if (values_changed_callback)
      values_changed_callback();
  }

  // Chooses line `index` (none when negative) without reporting it. The
  // index is not checked against the items. The focus mark moves onto the
  // chosen line, scrolled into view: a choice made for the user, below the
  // rows shown, would otherwise stay out of sight under a mark on another
  // line.
  void set_selected_index(int index) {
    this->value = index >= 0 ? std::vector<int>{index} : std::vector<int>{};
    this->_old_value.set(this->value);
    if (index < 0)
      return;
    this->cursor_line = index;
    this->keep_cursor_in_view();
  }

  // Chooses line `index` and reports it when the choice changed.
  void set_current_index(int index) {
    std::optional<std::vector<int>> before = this->_old_value.get();
    set_selected_index(index);
    if (before && *before == this->value)
      return;
    if (values_changed_callback)
      values_changed_callback();
  }

  std::function<void()> values_changed_callback;
};

}  // namespace tevra_installer_console
