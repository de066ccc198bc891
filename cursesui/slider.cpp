#include "cursesui/slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace cursesui {

SliderPercent::SliderPercent(Form& parent, WidgetOptions options, Options slider)
    : Widget(parent, std::move(options)), out_of(slider.out_of), accuracy(slider.accuracy) {}

double SliderPercent::percent() const {
  if (out_of <= 0)
    return 0;
  return std::clamp(value * 100.0 / out_of, 0.0, 100.0);
}

void SliderPercent::update(bool clear_first) {
  if (hidden)
    return;
  if (clear_first)
    clear();
  char number[32];
  std::snprintf(number, sizeof number, " %*.*f%%", 4 + (accuracy > 0 ? accuracy + 1 : 0),
                std::clamp(accuracy, 0, 6), percent());
  const std::string label = number;
  const int bar = std::max(width - static_cast<int>(label.size()), 0);
  const int filled = static_cast<int>(std::floor(bar * percent() / 100.0));
  std::string text;
  for (int i = 0; i < bar; ++i)
    text += i < filled ? "█" : "░";
  add_line(0, 0, text + label, role_attr("DEFAULT"));
}

}  // namespace cursesui
