/*
 * Pressing the toggle key sets the value to true, even if it already was, and then runs the
 * callback if there is one.
 */
#include "console/ui/radiobutton.h"

namespace tevra_installer_console {

RadioButton::RadioButton(cursesui::Form& screen, cursesui::WidgetOptions options,
                         std::function<void()> callback, Options box)
    : CheckBox(screen, std::move(options), box), toggled_callback(std::move(callback)) {}

void RadioButton::h_toggle(cursesui::Key) {
  value = true;
  whenToggled();
}

void RadioButton::whenToggled() {
  if (toggled_callback)
    toggled_callback();
}

}  // namespace tevra_installer_console
