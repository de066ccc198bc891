#pragma once

#include <string>

#include "cursesui/widget.h"

// A box that is on or off, drawn as its box text and its label `name`.
// Space and "x" toggle it through h_toggle, which flips `value` and then
// calls whenToggled(); nothing else calls whenToggled().
namespace cursesui {

struct CheckBoxOptions {
  bool value = false;
};

class CheckBox : public Widget {
 public:
  using value_type = bool;
  using Options = CheckBoxOptions;
  CheckBox(Form& parent, WidgetOptions options, Options box = {});

  int needed_width() const override;
  void set_up_handlers() override;
  void update(bool clear = true) override;

  virtual void h_toggle(Key key);
  virtual void whenToggled() {}
  virtual std::string False_box() const { return "[ ]"; }
  virtual std::string True_box() const { return "[X]"; }

  bool value = false;
  // The value last accounted for by the value-change check.
  ValueRecord<bool> _old_value;

 protected:
  bool take_value_change() override { return _old_value.take(value); }
};

// The box of a one-of-many choice.
class RoundCheckBox : public CheckBox {
 public:
  using CheckBox::CheckBox;
  std::string False_box() const override { return "( )"; }
  std::string True_box() const override { return "(X)"; }
};

}  // namespace cursesui
