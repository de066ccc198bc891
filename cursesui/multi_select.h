#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "cursesui/checkbox.h"
#include "cursesui/select_one.h"

// A check list: `value` holds the chosen positions in ascending order, any
// number of them. Space and "x" toggle the highlighted line
// (h_select_toggle); the other keys are those of MultiLine, Enter leaving the
// list unless return_exit or select_exit is on.
namespace cursesui {

template <typename Item = std::string, typename LineWidget = CheckBox>
class MultiSelect : public SelectOne<Item, LineWidget> {
 public:
  using Base = SelectOne<Item, LineWidget>;
  using Base::Base;

  void set_up_handlers() override {
    Base::set_up_handlers();
    for (Key key : {keys::Space, Key::character('x')})
      this->handlers[key] = [this](Key k) { h_select_toggle(k); };
  }

  // Adds the highlighted line to the choice, or takes it out.
  virtual void h_select_toggle(Key key) { this->h_select(key); }

  void choose(size_t index) override {
    const int line = static_cast<int>(index);
    auto& chosen = this->value;
    auto it = std::find(chosen.begin(), chosen.end(), line);
    if (it != chosen.end()) {
      chosen.erase(it);
      return;
    }
    chosen.insert(std::upper_bound(chosen.begin(), chosen.end(), line), line);
  }
};

}  // namespace cursesui
