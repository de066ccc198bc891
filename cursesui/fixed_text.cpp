/*
 * Shows one string on the form, in reverse while it is being edited.
 */
#include "cursesui/fixed_text.h"

#include "cursesui/text.h"

namespace cursesui {

FixedText::FixedText(Form& parent, WidgetOptions options, std::string text)
    : Widget(parent, std::move(options)), value(std::move(text)) {}

int FixedText::needed_width() const {
  // At least 1, as Form::place() takes 0 for all the room.
  return std::max(display_width(value), 1);
}

void FixedText::update(bool clear_first) {
  if (clear_first)
    clear();
  if (hidden)
    return;
  Attr a = role_attr("DEFAULT");
  if (editing)
    a |= attr::Reverse;
  add_line(0, 0, value, a);
}

}  // namespace cursesui
