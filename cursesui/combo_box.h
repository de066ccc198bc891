#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cursesui/multi_line.h"

// A one-line choice among `values`: shows the current item's text; Enter,
// Space and "x" run h_change_value, which by default opens a popup list of
// all items on the current one and takes the line the user chooses.
namespace cursesui {

// Opens a list popup of `texts` titled `title` with line `current`
// highlighted; the chosen index, or `current` when the user left without
// choosing.
std::optional<size_t> choose_in_popup(const std::string& title,
                                      const std::vector<std::string>& texts,
                                      std::optional<size_t> current);

template <typename Item>
struct ComboBoxOptions {
  std::vector<Item> values;
  std::optional<size_t> value;
};

template <typename Item = std::string>
class ComboBox : public Widget {
 public:
  using Options = ComboBoxOptions<Item>;
  using value_type = std::optional<size_t>;

  ComboBox(Form& parent, WidgetOptions options, Options combo = {})
      : Widget(parent, std::move(options)),
        values(std::move(combo.values)),
        value(combo.value),
        _old_value(combo.value ? std::optional<value_type>(combo.value) : std::nullopt) {}

  virtual std::string display_value(const Item& item) const { return display_text_of(item); }

  void set_up_handlers() override {
    Widget::set_up_handlers();
    for (Key key : {keys::Enter, keys::Return, keys::Space, Key::character('x')})
      handlers[key] = [this](Key k) { h_change_value(k); };
  }

  virtual void h_change_value(Key) {
    std::vector<std::string> texts;
    for (const Item& item : values)
      texts.push_back(display_value(item));
    value = choose_in_popup(name, texts, value);
  }

  void update(bool clear_first = true) override {
    if (hidden)
      return;
    if (clear_first)
      clear();
    Attr a = role_attr("DEFAULT");
    if (editing)
      a |= attr::Reverse;
    std::string shown = value && *value < values.size() ? display_value(values[*value]) : "-";
    add_line(0, 0, shown, a);
  }

  std::vector<Item> values;
  // Index of the current item.
  std::optional<size_t> value;
  // The value last accounted for by the value-change check.
  ValueRecord<value_type> _old_value;

 protected:
  bool take_value_change() override { return _old_value.take(value); }
};

}  // namespace cursesui
