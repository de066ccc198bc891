#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tui/iterable_multi_line.h"
#include "cursesui/popup.h"

namespace tevra_installer_console {

// A popup without buttons that offers (text, payload) items and keeps the
// chosen item whole in `value`, or leaves `value` as it was when the user
// leaves without choosing.
//   auto dialog = cursesui::make_action_popup<SelectionDialog<Action>>(items, {.name = title});
//   dialog->edit();
template <typename Payload>
class SelectionDialog : public cursesui::ActionPopup {
 public:
  using Item = std::pair<std::string, Payload>;

  explicit SelectionDialog(std::optional<std::vector<Item>> items = std::nullopt,
                           cursesui::FormOptions options = {})
      : ActionPopup(std::move(options)), items(std::move(items)) {}

  void create_control_buttons() override {}

  void create() override {
    actions_widget = &add<tevra_installer::IterableMultiLine<Payload>>(
        {}, typename tevra_installer::IterableMultiLine<Payload>::Options{
                .values = items.value_or(std::vector<Item>{}), .select_exit = true});
  }

  void edit() override {
    editing = true;
    display();
    actions_widget->edit();
    editing = false;
    if (!actions_widget->value)
      return;
    if (*actions_widget->value < actions_widget->values.size())
      value = actions_widget->values[*actions_widget->value];
  }

  std::optional<std::vector<Item>> items;
  tevra_installer::IterableMultiLine<Payload>* actions_widget = nullptr;
  std::optional<Item> value;
};

}  // namespace tevra_installer_console
