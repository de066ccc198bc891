#pragma once

#include <functional>
#include <string>

#include "cursesui/widget.h"

// Buttons. A MiniButton shows its label `name` as "<label>", label_width
// columns wide; Enter selects it and leaves it (value becomes true). Its key
// table comes from set_up_handlers_hook when one is installed. A ButtonPress
// runs when_pressed_function on every press and keeps the focus.
namespace cursesui {

class MiniButton : public Widget {
 public:
  using value_type = bool;
  MiniButton(Form& parent, WidgetOptions options);

  int needed_width() const override { return label_width; }
  // The installed hook, else default_set_up_handlers().
  void set_up_handlers() override;
  // The base widget's table plus Enter to select and leave.
  void default_set_up_handlers();
  void update(bool clear = true) override;
  void h_select_exit(Key key = {}) override;

  static inline std::function<void(MiniButton&)> set_up_handlers_hook;

  bool value = false;
  int label_width = 2;
};

struct ButtonPressOptions {
  std::function<void()> when_pressed_function;
};

class ButtonPress : public MiniButton {
 public:
  using Options = ButtonPressOptions;
  ButtonPress(Form& parent, WidgetOptions options, Options press = {});

  void set_up_handlers() override;
  // A press: runs whenPressed(); the focus stays on the button.
  void h_select_exit(Key key = {}) override;
  virtual void whenPressed();

  std::function<void()> when_pressed_function;
};

}  // namespace cursesui
