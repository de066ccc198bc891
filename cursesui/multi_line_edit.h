#pragma once

#include <string>

#include "cursesui/widget.h"

// A text editor over several lines: `value` is the whole text, lines joined
// by "\n". Typed characters insert at the cursor and Enter starts a new
// line; Backspace and Delete remove; the arrows, Home/End (of the line) and
// PageUp/PageDown move. The view scrolls down and sideways to keep the
// cursor in sight. Tab leaves forwards, Shift+Tab backwards, Escape as
// Escape. The cursor counts code points.
namespace cursesui {

struct MultiLineEditOptions {
  std::string value;
};

class MultiLineEdit : public Widget {
 public:
  using value_type = std::string;
  using Options = MultiLineEditOptions;

  MultiLineEdit(Form& parent, WidgetOptions options, Options text = {});

  int needed_height() const override { return 0; }
  void set_up_handlers() override;
  void update(bool clear = true) override;

  void h_addch(Key key);
  void h_newline(Key = {});
  void h_delete_left(Key = {});
  void h_delete_right(Key = {});
  void h_cursor_left(Key = {});
  void h_cursor_right(Key = {});
  void h_line_up(Key = {});
  void h_line_down(Key = {});
  void h_page_up(Key = {});
  void h_page_down(Key = {});
  void h_line_start(Key = {});
  void h_line_end(Key = {});

  std::string value;
  // Cursor position in code points of the whole text.
  int cursor_position = 0;
  // The first line and the first column shown.
  int start_display_at = 0;
  int begin_at = 0;
  // The value last accounted for by the value-change check.
  ValueRecord<std::string> _old_value;

 protected:
  bool take_value_change() override { return _old_value.take(value); }

 private:
  // The cursor's line and column.
  std::pair<int, int> cursor_line_column() const;
  void move_to_line(int line, int column);
  void keep_cursor_in_view();
};

}  // namespace cursesui
