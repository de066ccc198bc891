/*
 * Moves a highlighted line through a list, scrolls the list and draws the visible part. The
 * movement handlers change cursor_line, some of them past the ends, and rely on
 * keep_cursor_in_view to clamp it and set start_display_at, where update begins drawing. The items
 * are reached only through virtual methods, and their count is asked anew each time, so the list
 * can change between keys.
 */
#include "cursesui/multi_line.h"

#include <algorithm>

#include "cursesui/form.h"
#include "cursesui/text.h"

namespace cursesui {

MultiLineBase::MultiLineBase(Form& parent, WidgetOptions options, Flags flags)
    : Widget(parent, std::move(options)),
      return_exit(flags.return_exit),
      select_exit(flags.select_exit),
      slow_scroll(flags.slow_scroll) {}

void MultiLineBase::set_up_handlers() {
  Widget::set_up_handlers();
  handlers[keys::Up] = [this](Key k) { h_cursor_line_up(k); };
  handlers[keys::Down] = [this](Key k) { h_cursor_line_down(k); };
  handlers[keys::PageUp] = [this](Key k) { h_cursor_page_up(k); };
  handlers[keys::PageDown] = [this](Key k) { h_cursor_page_down(k); };
  handlers[keys::Home] = [this](Key k) { h_cursor_beginning(k); };
  handlers[keys::End] = [this](Key k) { h_cursor_end(k); };
  handlers[keys::Space] = [this](Key k) { h_select(k); };
  handlers[Key::character('x')] = [this](Key k) { h_select(k); };
  handlers[keys::Enter] = [this](Key k) { h_select_exit(k); };
  handlers[keys::Return] = [this](Key k) { h_select_exit(k); };
  handlers[keys::KeypadEnter] = [this](Key k) { h_select_exit(k); };
}

void MultiLineBase::keep_cursor_in_view() {
  const int count = static_cast<int>(value_count());
  const int rows = std::max(rows_shown(), 1);
  cursor_line = std::clamp(cursor_line, 0, std::max(count - 1, 0));
  if (cursor_line < start_display_at) {
    start_display_at = cursor_line;
  } else if (cursor_line >= start_display_at + rows) {
    start_display_at = slow_scroll ? cursor_line - rows + 1 : cursor_line;
  }
  // Keeps the last page full: 30 lines in 10 rows start at 20 at the latest, and a list shorter
  // than the rows starts at 0.
  start_display_at = std::clamp(start_display_at, 0, std::max(count - rows, 0));
}

void MultiLineBase::h_cursor_line_up(Key key) {
  if (cursor_line <= 0) {
    if (scroll_exit)
      h_exit_up(key);
    return;
  }
  --cursor_line;
  keep_cursor_in_view();
}

void MultiLineBase::h_cursor_line_down(Key key) {
  // The count becomes an int before 1 is taken off, so an empty list gives -1 and counts as being
  // at its end.
  if (cursor_line >= static_cast<int>(value_count()) - 1) {
    if (scroll_exit)
      h_exit_down(key);
    return;
  }
  ++cursor_line;
  keep_cursor_in_view();
}

void MultiLineBase::h_cursor_page_up(Key) {
  // A page is one line less than the rows shown, so one line stays in view as context; a list one
  // row high still moves by 1.
  cursor_line -= std::max(rows_shown() - 1, 1);
  keep_cursor_in_view();
}

void MultiLineBase::h_cursor_page_down(Key) {
  cursor_line += std::max(rows_shown() - 1, 1);
  keep_cursor_in_view();
}

void MultiLineBase::h_cursor_beginning(Key) {
  cursor_line = 0;
  keep_cursor_in_view();
}

void MultiLineBase::h_cursor_end(Key) {
  // On an empty list this is -1, which the clamping turns into 0.
  cursor_line = static_cast<int>(value_count()) - 1;
  keep_cursor_in_view();
}

void MultiLineBase::h_select(Key key) {
  if (value_count() == 0 || cursor_line < 0 || cursor_line >= static_cast<int>(value_count()))
    return;
  choose(static_cast<size_t>(cursor_line));
  if (select_exit)
    h_exit_down(key);
}

void MultiLineBase::h_select_exit(Key key) {
  // With neither flag on, Enter only leaves. With one on, an empty list keeps the focus, as there
  // is nothing to choose.
  if (!return_exit && !select_exit) {
    h_exit_down(key);
    return;
  }
  if (value_count() == 0)
    return;
  choose(static_cast<size_t>(std::clamp(cursor_line, 0, static_cast<int>(value_count()) - 1)));
  h_exit_down(key);
}

void MultiLineBase::draw_line(int row, size_t index, bool highlighted) {
  Attr a = role_attr("DEFAULT");
  if (line_is_chosen(index))
    a |= attr::Bold;
  if (highlighted)
    a |= attr::Reverse;
  add_line(row, 0, display_line(index), a);
}

void MultiLineBase::update(bool clear_first) {
  if (hidden)
    return;
  if (clear_first)
    clear();
  const size_t count = value_count();
  const int first = std::max(start_display_at, 0);
  for (int row = 0; row < height; ++row) {
    size_t index = static_cast<size_t>(first) + static_cast<size_t>(row);
    if (index >= count)
      break;
    draw_line(row, index, editing && static_cast<int>(index) == cursor_line);
  }
  // Drawn after the rows, since it covers the right end of the last one. With 10 rows and 30 lines
  // it shows for a start of 19 and is gone at 20.
  if (static_cast<size_t>(first) + static_cast<size_t>(height) < count) {
    int label_width = display_width(MORE_LABEL);
    add_line(height - 1, std::max(width - label_width, 0), MORE_LABEL, role_attr("CONTROL"));
  }
}

}  // namespace cursesui
