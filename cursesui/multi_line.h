#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cursesui/widget.h"

// A scrolling list of lines, one item per line. Keys: Up/Down move the
// highlighted line, PageUp/PageDown a page, Home/End the ends; Space and "x"
// choose the highlighted line, Enter chooses it when return_exit or
// select_exit is on; with select_exit choosing ends the list's editing;
// Escape leaves without a choice; Tab leaves. Choosing on an empty list does
// nothing. With scroll_exit, moving past either end leaves the list. While
// lines continue below the last row, MORE_LABEL shows at the row's end.
//
// MultiLineBase keeps the cursor, the scrolling and the drawing;
// MultiLine<Item> holds the items and the chosen index.
namespace cursesui {

class MultiLineBase : public Widget {
 public:
  struct Flags {
    bool return_exit = false;
    bool select_exit = false;
    bool slow_scroll = false;
  };
  MultiLineBase(Form& parent, WidgetOptions options, Flags flags);

  int needed_height() const override { return 0; }
  void set_up_handlers() override;
  void update(bool clear = true) override;

  virtual size_t value_count() const = 0;
  // The text of line `index` (display_value of its item).
  virtual std::string display_line(size_t index) const = 0;
  virtual bool line_is_chosen(size_t index) const = 0;
  // Makes line `index` the choice.
  virtual void choose(size_t index) = 0;

  void h_cursor_line_up(Key = {});
  void h_cursor_line_down(Key = {});
  void h_cursor_page_up(Key = {});
  void h_cursor_page_down(Key = {});
  void h_cursor_beginning(Key = {});
  void h_cursor_end(Key = {});
  // Chooses the highlighted line; with select_exit also leaves.
  virtual void h_select(Key = {});
  // Enter: chooses and leaves when return_exit or select_exit, else leaves.
  void h_select_exit(Key = {}) override;

  // Rows shown, one line widget each.
  int rows_shown() const { return height; }
  // Keeps the highlighted line on screen.
  void keep_cursor_in_view();

  // The marker of a list that continues below ("- {more} -" filled in).
  static inline std::string MORE_LABEL = "- more -";

  int cursor_line = 0;
  int start_display_at = 0;
  bool return_exit = false;
  bool select_exit = false;
  bool slow_scroll = false;

 protected:
  // Draws one visible row.
  virtual void draw_line(int row, size_t index, bool highlighted);
};

// The text a list shows for an item: texts as they are, pairs by their first
// element, numbers in decimal; a list of other items shows them through its
// own display_value.
template <typename T>
std::string display_text_of(const T& item) {
  if constexpr (std::is_convertible_v<const T&, std::string>) {
    return std::string(item);
  } else if constexpr (requires { item.first; }) {
    return display_text_of(item.first);
  } else if constexpr (requires { std::to_string(item); }) {
    return std::to_string(item);
  } else {
    return {};
  }
}

template <typename Item>
struct MultiLineOptions {
  std::vector<Item> values;
  std::optional<size_t> value;
  bool return_exit = false;
  bool select_exit = false;
  bool slow_scroll = false;
};

template <typename Item = std::string>
class MultiLine : public MultiLineBase {
 public:
  using Options = MultiLineOptions<Item>;
  using value_type = std::optional<size_t>;

  MultiLine(Form& parent, WidgetOptions options, Options list = {})
      : MultiLineBase(parent, std::move(options),
                      {list.return_exit, list.select_exit, list.slow_scroll}),
        values(std::move(list.values)),
        value(list.value),
        _old_value(value_type(list.value)) {
    if (value)
      cursor_line = static_cast<int>(*value);
  }

  // How an item reads on its line.
  virtual std::string display_value(const Item& item) const { return display_text_of(item); }

  size_t value_count() const override { return values.size(); }
  std::string display_line(size_t index) const override { return display_value(values[index]); }
  bool line_is_chosen(size_t index) const override { return value && *value == index; }
  void choose(size_t index) override { value = index; }

  std::vector<Item> values;
  // Index of the chosen line, none while nothing is chosen.
  std::optional<size_t> value;
  // The value last accounted for by the value-change check.
  ValueRecord<value_type> _old_value;

 protected:
  bool take_value_change() override { return _old_value.take(value); }
};

}  // namespace cursesui
