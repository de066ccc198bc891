/*
 * Implements two buttons that share drawing and differ in what a press does. Both route the Enter
 * keys to the virtual h_select_exit, so the dynamic type decides: the plain button records the
 * press and leaves, the other calls its function. A hook can replace the plain button's key table.
 */
#include "cursesui/button.h"

#include "cursesui/text.h"

namespace cursesui {

// Two columns are for the angle brackets: a label "OK" gives 4.
MiniButton::MiniButton(Form& parent, WidgetOptions options)
    : Widget(parent, std::move(options)), label_width(text_length(name) + 2) {}

void MiniButton::set_up_handlers() {
  if (set_up_handlers_hook)
    set_up_handlers_hook(*this);
  else
    default_set_up_handlers();
}

void MiniButton::default_set_up_handlers() {
  Widget::set_up_handlers();
  handlers[keys::Enter] = [this](Key k) { h_select_exit(k); };
  handlers[keys::Return] = [this](Key k) { h_select_exit(k); };
}

void MiniButton::h_select_exit(Key key) {
  value = true;
  Widget::h_select_exit(key);
}

void MiniButton::update(bool clear_first) {
  if (hidden)
    return;
  if (clear_first)
    clear();
  Attr a = role_attr("CONTROL");
  if (editing)
    a = role_attr("CURSOR_INVERSE") | attr::Bold;
  add_line(0, 0, "<" + name + ">", a);
}

ButtonPress::ButtonPress(Form& parent, WidgetOptions options, Options press)
    : MiniButton(parent, std::move(options)),
      when_pressed_function(std::move(press.when_pressed_function)) {}

void ButtonPress::set_up_handlers() {
  // The hook may have bound these keys otherwise, so the bindings below come after it.
  MiniButton::set_up_handlers();
  handlers[keys::Enter] = [this](Key k) { h_select_exit(k); };
  handlers[keys::Return] = [this](Key k) { h_select_exit(k); };
  handlers[keys::KeypadEnter] = [this](Key k) { h_select_exit(k); };
}

void ButtonPress::h_select_exit(Key) {
  whenPressed();
}

void ButtonPress::whenPressed() {
  if (when_pressed_function)
    when_pressed_function();
}

}  // namespace cursesui
