#pragma once

#include <functional>

#include "cursesui/checkbox.h"

namespace tevra_installer_console {

// A check box that hands each toggle by the user, with the new value, to
// toggled_callback. Building it and setting `value` call nothing.
class CheckBoxCallback : public cursesui::CheckBox {
 public:
  CheckBoxCallback(cursesui::Form& screen, cursesui::WidgetOptions options,
                   std::function<void(bool)> toggled_callback = {}, Options box = {})
      : CheckBox(screen, std::move(options), box), toggled_callback(std::move(toggled_callback)) {}

  void whenToggled() override {
    if (toggled_callback)
      toggled_callback(value);
  }

  std::function<void(bool)> toggled_callback;
};

}  // namespace tevra_installer_console
