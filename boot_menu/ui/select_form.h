#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot_menu/ui/form_with_footer.h"
#include "core/tui/iterable_multi_line.h"
#include "cursesui/text.h"

namespace tevra_installer_launcher {

// Width of a selection pop-up: its longest text (title, footer, item texts)
// + 6, in code points.
int popup_columns(const std::vector<std::string>& texts);

// A pop-up that offers (text, payload) items in one list. Choosing a line
// (Enter, Space) closes it with that item; any other way out of the list
// (Escape, or a key bound to h_cancel) closes it with none. The list is
// edited once:
//   auto popup = cursesui::make_form<SelectForm<int>>(items, footer, options);
//   popup->add_handlers({{cursesui::keys::F10, [&](cursesui::Key k) { popup->h_cancel(k); }}});
//   popup->edit();
//   if (const auto* item = popup->value()) ...
template <typename Payload>
class SelectForm : public FormWithFooter {
 public:
  using Item = std::pair<std::string, Payload>;
  using List = tevra_installer::IterableMultiLine<Payload>;

  SelectForm(std::vector<Item> items, std::optional<std::string> footer = std::nullopt,
             cursesui::FormOptions options = {})
      : FormWithFooter(std::move(footer), std::move(options)), items(std::move(items)) {}

  void create() override {
    selected_widget = &add<List>({}, typename List::Options{.values = items, .select_exit = true});
  }

  void edit_loop() override {
    editing = true;
    display();
    while (editw < widgets.size() && (!widgets[editw]->editable || widgets[editw]->hidden))
      ++editw;
    if (editw >= widgets.size()) {
      editing = false;
      return;
    }
    while (editing && !cursesui::form_switch_pending()) {
      cursesui::Widget& widget = *widgets[editw];
      while_editing(widget);
      if (!editing)
        break;
      widget.edit();
      widget.display();
      handle_exiting_widgets(widget.how_exited);
      // One editing of the list ends the pop-up, however it was left.
      if (editw < 1)
        editing = false;
    }
  }

  // The list holds a copy of the items; its choice is handed on as the
  // element of `items` at the same index.
  void post_edit_loop() override {
    const auto& chosen = selected_widget->value;
    exit(chosen && *chosen < items.size() ? &items[*chosen] : nullptr);
  }

  void h_cancel(cursesui::Key = {}) { exit(nullptr); }

  // Stores the value (an element of `items`, or nullptr) and stops every
  // widget and the form.
  void exit(const Item* v) {
    set_value(v);
    for (auto& widget : widgets)
      widget->editing = false;
    editing = false;
  }

  // The chosen element of `items` itself, or nullptr.
  const Item* value() const { return value_ ? &items[*value_] : nullptr; }
  void set_value(const Item* v) {
    value_.reset();
    if (v)
      value_ = static_cast<size_t>(v - items.data());
  }

  std::vector<Item> items;
  List* selected_widget = nullptr;

 private:
  // An index, since `items` is what the list's choice points into.
  std::optional<size_t> value_;
};

}  // namespace tevra_installer_launcher
