#pragma once

#include <string>

#include "cursesui/widget.h"

// One line of text that the user cannot change. Not focusable unless built
// editable; Enter, Tab and the arrows only move on.
namespace cursesui {

class FixedText : public Widget {
 public:
  using value_type = std::string;
  FixedText(Form& parent, WidgetOptions options, std::string value = {});

  int needed_width() const override;
  void update(bool clear = true) override;

  std::string value;
};

}  // namespace cursesui
