#pragma once

#include "cursesui/widget.h"

// A read-only bar that shows a value as a share of out_of, followed by the
// percentage with `accuracy` decimals: "██████░░░░  60%".
namespace cursesui {

struct SliderOptions {
  double out_of = 100;
  int accuracy = 0;
};

class SliderPercent : public Widget {
 public:
  using Options = SliderOptions;
  SliderPercent(Form& parent, WidgetOptions options, Options slider = {});

  void update(bool clear = true) override;
  void set_value(double new_value) { value = new_value; }
  // The share shown, 0 to 100; 0 when out_of is not positive.
  double percent() const;

  double value = 0;
  double out_of = 100;
  int accuracy = 0;
};

}  // namespace cursesui
