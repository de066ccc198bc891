#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/ui/popup_multiline.h"
#include "console/ui/title_widget.h"
#include "cursesui/combo_box.h"

namespace tevra_installer_console {

template <typename Data>
struct ComboBoxPairOptions {
  std::vector<std::pair<std::string, Data>> values;
  std::optional<size_t> value;
  // Called with the data of the new current pair after the user chose one.
  std::function<void(const Data&)> selection_changed_callback;
};

// A combo box over (text, data) pairs: shows the current pair's text, opens
// a PopupMultiline of all texts on the current one, and reports a change
// made by the user with the new pair's data. Choosing the current pair
// again, or leaving the list, reports nothing.
template <typename Data = std::string>
class ComboBoxPair : public cursesui::ComboBox<std::pair<std::string, Data>> {
 public:
  using Item = std::pair<std::string, Data>;
  using Base = cursesui::ComboBox<Item>;
  using Options = ComboBoxPairOptions<Data>;

  ComboBoxPair(cursesui::Form& widget, cursesui::WidgetOptions options, Options combo = {})
      : Base(widget, std::move(options), {std::move(combo.values), combo.value}),
        selection_changed_callback(std::move(combo.selection_changed_callback)) {
    this->_old_value.set(combo.value);
    this->value_changed_callback = [this](cursesui::Widget& w) { selection_changed(w); };
  }

  std::string display_value(const Item& item) const override { return item.first; }

  void selection_changed(cursesui::Widget&) {
    if (selection_changed_callback)
      selection_changed_callback(get_current_value());
  }

  // The data of the current pair; throws when there is none.
  const Data& get_current_value() const { return this->values.at(this->value.value()).second; }

  void h_change_value(cursesui::Key) override {
    std::vector<std::string> texts;
    for (const Item& item : this->values)
      texts.push_back(display_value(item));
    auto popup =
        cursesui::make_form<PopupMultiline>(texts, static_cast<int>(this->value.value_or(0)),
                                            cursesui::FormOptions{.name = this->name});
    popup->edit();
    this->value = popup->value;
  }

  std::function<void(const Data&)> selection_changed_callback;
};

// A titled ComboBoxPair; its value is the index of the current pair.
template <typename Data = std::string>
class TitleComboBoxPair : public TitleWidget<ComboBoxPair<Data>> {
 public:
  using TitleWidget<ComboBoxPair<Data>>::TitleWidget;

  const Data& get_current_value() const { return this->entry_widget->get_current_value(); }
};

}  // namespace tevra_installer_console
