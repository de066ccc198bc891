#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "cursesui/box.h"
#include "cursesui/multi_line.h"

namespace tevra_installer {

// A list of (text, payload) items: each line shows the item's text, and the
// choice is handed back as the whole item.
template <typename Payload>
class IterableMultiLine : public cursesui::MultiLine<std::pair<std::string, Payload>> {
 public:
  using Item = std::pair<std::string, Payload>;
  using cursesui::MultiLine<Item>::MultiLine;

  std::string display_value(const Item& item) const override {
    return cursesui::display_text_of(item.first);
  }

  // The chosen item, or nullptr while nothing is chosen. A chosen index
  // outside the items throws std::out_of_range.
  const Item* get_selected_objects() const {
    if (!this->value)
      return nullptr;
    return &this->values.at(*this->value);
  }
};

// The same list inside a titled frame.
template <typename Payload>
class IterableBoxTitle : public cursesui::BoxTitle<IterableMultiLine<Payload>> {
 public:
  using cursesui::BoxTitle<IterableMultiLine<Payload>>::BoxTitle;
};

}  // namespace tevra_installer
