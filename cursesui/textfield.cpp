#include "cursesui/textfield.h"

#include <algorithm>

#include "core/text_utils.h"
#include "cursesui/form.h"
#include "cursesui/text.h"

namespace cursesui {

using tevra_installer::decode_utf8;
using tevra_installer::encode_utf8;

Textfield::Textfield(Form& parent, WidgetOptions options, Options text)
    : Widget(parent, std::move(options)), value(std::move(text.value)), _old_value(value) {}

void Textfield::create() {
  maximum_string_length = std::max(width - 1, 1);
}

void Textfield::set_up_handlers() {
  Widget::set_up_handlers();
  handlers[keys::Backspace] = [this](Key k) { h_delete_left(k); };
  handlers[Key::character(127)] = [this](Key k) { h_delete_left(k); };
  handlers[Key::character(8)] = [this](Key k) { h_delete_left(k); };
  handlers[keys::Delete] = [this](Key k) { h_delete_right(k); };
  handlers[keys::Left] = [this](Key k) { h_cursor_left(k); };
  handlers[keys::Right] = [this](Key k) { h_cursor_right(k); };
  handlers[keys::Home] = [this](Key) { cursor_position = 0; };
  handlers[keys::End] = [this](Key) {
    cursor_position = static_cast<int>(decode_utf8(value).size());
  };
  complex_handlers.emplace_back([this](Key k) { return t_input_isprint(k); },
                                [this](Key k) { h_addch(k); });
}

bool Textfield::t_input_isprint(Key key) const {
  return is_printable(key) && key.code != 0x9B;
}

void Textfield::h_addch(Key key) {
  insert_at_cursor(value, cursor_position, key.code);
}

void Textfield::h_delete_left(Key) {
  erase_before_cursor(value, cursor_position);
}

void Textfield::h_delete_right(Key) {
  erase_at_cursor(value, cursor_position);
}

void Textfield::h_cursor_left(Key) {
  cursor_position = std::max(cursor_position - 1, 0);
}

void Textfield::h_cursor_right(Key) {
  cursor_position = std::min(cursor_position + 1, static_cast<int>(decode_utf8(value).size()));
}

void Textfield::edit() {
  cursor_position = static_cast<int>(decode_utf8(value).size());
  Widget::edit();
}

std::u32string Textfield::display_text() const {
  return decode_utf8(value);
}

void Textfield::_print() {
  std::u32string shown = display_text();
  int from = std::clamp(begin_at, 0, static_cast<int>(shown.size()));
  add_line(0, 0, encode_utf8(std::u32string_view(shown).substr(static_cast<size_t>(from))),
           role_attr("DEFAULT"));
}

void Textfield::update(bool clear_first) {
  if (hidden)
    return;
  if (clear_first)
    clear();
  int length = static_cast<int>(decode_utf8(value).size());
  cursor_position = std::clamp(cursor_position, 0, length);
  // Keep the cursor inside the field by scrolling the text sideways; a
  // field that shows no cursor shows its text from the start.
  if (editing && show_cursor) {
    if (cursor_position < begin_at)
      begin_at = cursor_position;
    if (cursor_position - begin_at >= width)
      begin_at = cursor_position - width + 1;
  } else {
    begin_at = 0;
  }
  _print();
  if (!editing)
    return;
  std::u32string shown = display_text();
  if (!show_cursor) {
    const int from = std::clamp(begin_at, 0, static_cast<int>(shown.size()));
    add_line(0, 0, encode_utf8(std::u32string_view(shown).substr(static_cast<size_t>(from))),
             role_attr("DEFAULT") | attr::Reverse);
    return;
  }
  int col = 0;
  for (int i = begin_at; i < cursor_position && i < static_cast<int>(shown.size()); ++i)
    col += char_width(shown[static_cast<size_t>(i)]);
  std::u32string under = cursor_position < static_cast<int>(shown.size())
                             ? std::u32string(1, shown[static_cast<size_t>(cursor_position)])
                             : std::u32string(U" ");
  add_line(0, col, encode_utf8(under), role_attr("DEFAULT") | attr::Reverse);
}

std::u32string PasswordEntry::display_text() const {
  return std::u32string(decode_utf8(value).size(), hidden_character);
}

void PasswordEntry::_print() {
  Textfield::_print();
}

}  // namespace cursesui
