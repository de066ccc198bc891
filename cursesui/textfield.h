#pragma once

#include <string>

#include "cursesui/widget.h"

// A one-line text entry. Keys: typed characters insert at the cursor,
// Left/Right/Home/End move it, Backspace and Delete remove, Enter, Tab,
// Up and Down leave. The value is UTF-8 text and the cursor counts code
// points; the text scrolls sideways when it is wider than the field.
// Everything that shows the value goes through _print() and
// display_char(), so an entry that masks its value (PasswordEntry) never
// shows a real character, not even under the cursor.
namespace cursesui {

struct TextfieldOptions {
  std::string value;
};

class Textfield : public Widget {
 public:
  using value_type = std::string;
  using Options = TextfieldOptions;
  Textfield(Form& parent, WidgetOptions options, Options text = {});

  void set_up_handlers() override;
  void update(bool clear = true) override;
  void edit() override;

  std::string value;
  // Cursor position in code points.
  int cursor_position = 0;
  // How many characters the field can show.
  int maximum_string_length = 0;
  // The first code point shown (sideways scrolling).
  int begin_at = 0;
  // Without a cursor the field shows its focus by drawing its whole value
  // highlighted: for fields that take no typed text.
  bool show_cursor = true;
  // The value last accounted for by the value-change check.
  ValueRecord<std::string> _old_value;

  void h_addch(Key key);
  void h_delete_left(Key = {});
  void h_delete_right(Key = {});
  void h_cursor_left(Key = {});
  void h_cursor_right(Key = {});
  // True for a key the field takes as text.
  virtual bool t_input_isprint(Key key) const;

 protected:
  // Draws the value.
  virtual void _print();
  // The characters shown for the value, one per code point.
  virtual std::u32string display_text() const;
  bool take_value_change() override { return _old_value.take(value); }
  void create() override;
};

// A text entry that shows a mask instead of its value.
class PasswordEntry : public Textfield {
 public:
  using Textfield::Textfield;
  static constexpr char32_t hidden_character = U'*';

 protected:
  void _print() override;
  std::u32string display_text() const override;
};

}  // namespace cursesui
