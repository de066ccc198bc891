#pragma once

#include <string>

#include "cursesui/fixed_text.h"

namespace tevra_installer_launcher {

// Rows and columns a boot-menu widget asks for; text lengths count code
// points, so a Cyrillic letter counts one.
struct Area {
  int rows = 0;
  int cols = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

// One line of text whose text is replaced when the installer language
// changes; at every resize its width becomes the text's length + 1. The
// welcome line of the main form.
class TranslatableText : public cursesui::FixedText {
 public:
  using FixedText::FixedText;

  // Takes the new text; the width follows at the next resize().
  void retranslate(std::string text = "");
  // (1, length of the text).
  Area calculate_area_needed() const;
  void resize() override;
};

}  // namespace tevra_installer_launcher
