/*
 * Keeps a two-state value and redraws it as box text plus label, taking the box text from virtual
 * methods so that subclasses can change its look.
 */
#include "cursesui/checkbox.h"

#include "cursesui/text.h"

namespace cursesui {

CheckBox::CheckBox(Form& parent, WidgetOptions options, Options box)
    : Widget(parent, std::move(options)), value(box.value), _old_value(box.value) {}

int CheckBox::needed_width() const {
  // Measured on the checked box: "[X]" and a five-column label need 3 + 1 + 5 = 9 columns.
  return display_width(True_box()) + 1 + display_width(name);
}

void CheckBox::set_up_handlers() {
  Widget::set_up_handlers();
  handlers[keys::Space] = [this](Key k) { h_toggle(k); };
  handlers[Key::character('x')] = [this](Key k) { h_toggle(k); };
}

void CheckBox::h_toggle(Key) {
  value = !value;
  whenToggled();
}

void CheckBox::update(bool clear_first) {
  if (hidden)
    return;
  if (clear_first)
    clear();
  Attr a = role_attr("CONTROL");
  if (editing)
    a |= attr::Reverse;
  std::string box = value ? True_box() : False_box();
  add_line(0, 0, box, a);
  add_line(0, display_width(box) + 1, name, role_attr("DEFAULT"));
}

}  // namespace cursesui
