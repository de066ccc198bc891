/*
 * Edits UTF-8 text of several lines, with the cursor held as a single offset in code points that
 * counts newlines too. Vertical moves turn the offset into a line and column with
 * cursor_line_column and go back through move_to_line, which does the clamping. Nothing decoded is
 * kept between calls, so value may be replaced from outside. update brings the offset back into
 * range, scrolls in both directions and then draws.
 */
#include "cursesui/multi_line_edit.h"

#include <algorithm>
#include <vector>

#include "core/text_utils.h"
#include "cursesui/form.h"
#include "cursesui/text.h"

namespace cursesui {

using tevra_installer::decode_utf8;
using tevra_installer::encode_utf8;

namespace {

// There is one line more than there are newlines: empty text gives one empty line, and "a\n" gives
// "a" and an empty line. Callers rely on the result never being empty.
std::vector<std::u32string> lines_of(const std::u32string& text) {
  std::vector<std::u32string> lines(1);
  for (char32_t cp : text) {
    if (cp == U'\n')
      lines.emplace_back();
    else
      lines.back() += cp;
  }
  return lines;
}

}  // namespace

// _old_value starts from the member, as text.value has been moved from by then; value must
// therefore be declared before it.
MultiLineEdit::MultiLineEdit(Form& parent, WidgetOptions options, Options text)
    : Widget(parent, std::move(options)), value(std::move(text.value)), _old_value(value) {}

void MultiLineEdit::set_up_handlers() {
  Widget::set_up_handlers();
  const auto bind = [this](Key key, void (MultiLineEdit::*method)(Key)) {
    handlers[key] = [this, method](Key k) { (this->*method)(k); };
  };
  bind(keys::Enter, &MultiLineEdit::h_newline);
  bind(keys::Return, &MultiLineEdit::h_newline);
  bind(keys::KeypadEnter, &MultiLineEdit::h_newline);
  bind(keys::Backspace, &MultiLineEdit::h_delete_left);
  // Terminals differ in what Backspace sends: 127 (DEL) or 8 (BS) can arrive as a plain character.
  bind(Key::character(127), &MultiLineEdit::h_delete_left);
  bind(Key::character(8), &MultiLineEdit::h_delete_left);
  bind(keys::Delete, &MultiLineEdit::h_delete_right);
  bind(keys::Left, &MultiLineEdit::h_cursor_left);
  bind(keys::Right, &MultiLineEdit::h_cursor_right);
  bind(keys::Up, &MultiLineEdit::h_line_up);
  bind(keys::Down, &MultiLineEdit::h_line_down);
  bind(keys::PageUp, &MultiLineEdit::h_page_up);
  bind(keys::PageDown, &MultiLineEdit::h_page_down);
  bind(keys::Home, &MultiLineEdit::h_line_start);
  bind(keys::End, &MultiLineEdit::h_line_end);
  complex_handlers.emplace_back([](Key k) { return is_printable(k); },
                                [this](Key k) { h_addch(k); });
}

std::pair<int, int> MultiLineEdit::cursor_line_column() const {
  const std::u32string text = decode_utf8(value);
  const int end = std::clamp(cursor_position, 0, static_cast<int>(text.size()));
  int line = 0;
  int column = 0;
  for (int i = 0; i < end; ++i) {
    if (text[static_cast<size_t>(i)] == U'\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

void MultiLineEdit::move_to_line(int line, int column) {
  const auto lines = lines_of(decode_utf8(value));
  line = std::clamp(line, 0, static_cast<int>(lines.size()) - 1);
  int position = 0;
  for (int i = 0; i < line; ++i)
    position += static_cast<int>(lines[static_cast<size_t>(i)].size()) + 1;
  cursor_position =
      position + std::clamp(column, 0, static_cast<int>(lines[static_cast<size_t>(line)].size()));
}

void MultiLineEdit::h_addch(Key key) {
  insert_at_cursor(value, cursor_position, key.code);
}

void MultiLineEdit::h_newline(Key) {
  insert_at_cursor(value, cursor_position, U'\n');
}

void MultiLineEdit::h_delete_left(Key) {
  erase_before_cursor(value, cursor_position);
}

void MultiLineEdit::h_delete_right(Key) {
  erase_at_cursor(value, cursor_position);
}

void MultiLineEdit::h_cursor_left(Key) {
  cursor_position = std::max(cursor_position - 1, 0);
}

void MultiLineEdit::h_cursor_right(Key) {
  cursor_position = std::min(cursor_position + 1, static_cast<int>(decode_utf8(value).size()));
}

void MultiLineEdit::h_line_up(Key) {
  const auto [line, column] = cursor_line_column();
  // On the first line Up goes to the start of the text: line -1 is clamped to 0. The column is not
  // remembered, so passing through a line of 3 characters from column 8 goes on at column 3.
  move_to_line(line - 1, line == 0 ? 0 : column);
}

void MultiLineEdit::h_line_down(Key) {
  const auto [line, column] = cursor_line_column();
  const int last = static_cast<int>(lines_of(decode_utf8(value)).size()) - 1;
  // 1 << 30 stands for a column beyond the end of the line, which move_to_line cuts to the line's
  // length. Down on the last line thus goes to the end of the text.
  move_to_line(line + 1, line == last ? 1 << 30 : column);
}

void MultiLineEdit::h_page_up(Key) {
  const auto [line, column] = cursor_line_column();
  move_to_line(line - std::max(height - 1, 1), column);
}

void MultiLineEdit::h_page_down(Key) {
  const auto [line, column] = cursor_line_column();
  move_to_line(line + std::max(height - 1, 1), column);
}

void MultiLineEdit::h_line_start(Key) {
  move_to_line(cursor_line_column().first, 0);
}

void MultiLineEdit::h_line_end(Key) {
  move_to_line(cursor_line_column().first, 1 << 30);
}

void MultiLineEdit::keep_cursor_in_view() {
  const auto [line, column] = cursor_line_column();
  if (line < start_display_at)
    start_display_at = line;
  if (line >= start_display_at + height)
    start_display_at = line - height + 1;
  if (column < begin_at)
    begin_at = column;
  if (column >= begin_at + width)
    begin_at = column - width + 1;
}

void MultiLineEdit::update(bool clear_first) {
  if (hidden)
    return;
  if (clear_first)
    clear();
  const std::u32string text = decode_utf8(value);
  // A value set from outside may be shorter than the old offset. This and the scrolling come
  // before the drawing, which depends on both.
  cursor_position = std::clamp(cursor_position, 0, static_cast<int>(text.size()));
  keep_cursor_in_view();
  const auto lines = lines_of(text);
  const Attr plain = role_attr("DEFAULT");
  for (int row = 0; row < height; ++row) {
    const size_t index = static_cast<size_t>(start_display_at + row);
    if (index >= lines.size())
      break;
    const std::u32string& line = lines[index];
    // A line that ends left of the view is left blank; substr throws for a start past the end.
    if (static_cast<size_t>(begin_at) < line.size())
      add_line(row, 0, encode_utf8(line.substr(static_cast<size_t>(begin_at))), plain);
  }
  if (!editing)
    return;
  const auto [line, column] = cursor_line_column();
  const std::u32string& current = lines[static_cast<size_t>(line)];
  // Wide characters take two screen columns, so the cursor's place is the sum of the widths from
  // begin_at, not a count of characters.
  int col = 0;
  for (int i = begin_at; i < column; ++i)
    col += char_width(current[static_cast<size_t>(i)]);
  // At the end of a line there is no character to reverse, so a space shows the cursor.
  const std::u32string under = column < static_cast<int>(current.size())
                                   ? current.substr(static_cast<size_t>(column), 1)
                                   : U" ";
  add_line(line - start_display_at, col, encode_utf8(under), plain | attr::Reverse);
}

}  // namespace cursesui
