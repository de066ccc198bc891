#pragma once

#include <memory>
#include <vector>

#include "cursesui/checkbox.h"
#include "cursesui/multi_line.h"

// A one-of-many list: `value` is the list of chosen positions, holding one
// position or none. Each visible line is drawn by a line widget of type
// LineWidget (a check box), whose value is true exactly for the chosen line.
// Keys are those of MultiLine; choosing a line makes `value` hold only it.
namespace cursesui {

template <typename Item>
struct SelectOneOptions {
  std::vector<Item> values;
  std::optional<std::vector<int>> value;
};

template <typename Item = std::string, typename LineWidget = RoundCheckBox>
class SelectOne : public MultiLineBase {
 public:
  using Options = SelectOneOptions<Item>;
  using value_type = std::vector<int>;

  SelectOne(Form& parent, WidgetOptions options, Options list = {})
      : MultiLineBase(parent, std::move(options), {}),
        values(std::move(list.values)),
        value(list.value.value_or(value_type{})),
        _old_value(list.value) {
    if (!value.empty())
      cursor_line = value.front();
  }

  virtual std::string display_value(const Item& item) const { return display_text_of(item); }

  size_t value_count() const override { return values.size(); }
  std::string display_line(size_t index) const override { return display_value(values[index]); }
  bool line_is_chosen(size_t index) const override {
    for (int chosen : value)
      if (chosen == static_cast<int>(index))
        return true;
    return false;
  }
  void choose(size_t index) override { value = {static_cast<int>(index)}; }
  // The line widgets follow the list's rows.
  void resize() override { create(); }

  std::vector<Item> values;
  value_type value;
  // The value last accounted for by the value-change check.
  ValueRecord<value_type> _old_value;
  // One line widget per visible row.
  std::vector<std::unique_ptr<LineWidget>> _my_widgets;

 protected:
  void create() override {
    _my_widgets.clear();
    for (int row = 0; row < height; ++row) {
      auto line = std::make_unique<LineWidget>(
          *parent, WidgetOptions{.rely = rely + row, .relx = relx, .width = width});
      line->build();
      _my_widgets.push_back(std::move(line));
    }
  }
  void draw_line(int row, size_t index, bool highlighted) override {
    LineWidget& line = *_my_widgets[static_cast<size_t>(row)];
    line.name = display_line(index);
    line.value = line_is_chosen(index);
    line.editing = highlighted;
    line.update(false);
    line.editing = false;
  }
  bool take_value_change() override { return _old_value.take(value); }
};

}  // namespace cursesui
