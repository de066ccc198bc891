#pragma once

#include <optional>
#include <string>

#include "cursesui/form.h"

namespace tevra_installer {

// The four process-wide popup defaults of one popup class (the class-level
// DEFAULT_LINES, DEFAULT_COLUMNS, SHOW_ATX and SHOW_ATY).
struct PopupDefaults {
  int* lines;
  int* columns;
  int* atx;
  int* aty;

  template <typename PopupClass>
  static PopupDefaults of() {
    return {&PopupClass::DEFAULT_LINES, &PopupClass::DEFAULT_COLUMNS, &PopupClass::SHOW_ATX,
            &PopupClass::SHOW_ATY};
  }
};

// Saves, carries and writes back the popup defaults of a popup class.
class DialogGeometry {
 public:
  // Stores the four values; with a dialog class, the class's values replace
  // them all.
  explicit DialogGeometry(std::optional<PopupDefaults> dialog_class = std::nullopt,
                          std::optional<int> default_lines = std::nullopt,
                          std::optional<int> default_columns = std::nullopt,
                          std::optional<int> show_atx = std::nullopt,
                          std::optional<int> show_aty = std::nullopt);

  void get_from(const PopupDefaults& dialog_class);
  // Writes each value that is set (0 counts as set); unset values leave the
  // class default as it is.
  void set_to(const PopupDefaults& dialog_class) const;

 private:
  std::optional<int> default_lines_;
  std::optional<int> default_columns_;
  std::optional<int> show_atx_;
  std::optional<int> show_aty_;
};

// A small "please wait" popup centred over a form, its text wrapped to the
// popup's pager. show() draws it once and returns at once; it stays on the
// terminal until the form is drawn again.
// show() may run on any thread: it draws under the screen lock.
class WaitDialog {
 public:
  // An unset or empty title or sub-text gives the translated default; the
  // message is shown as given (callers translate it).
  explicit WaitDialog(cursesui::Form& screen, std::optional<std::string> title = std::nullopt,
                      std::optional<std::string> message = std::nullopt,
                      std::optional<std::string> sub_text = std::nullopt);

  // A quarter of the form's columns wide, or as wide as its framed title
  // where that is wider (up to the form's width), the wrapped lines plus
  // four high, centred. The Popup defaults hold that geometry only while the popup is
  // built and are written back on every way out.
  void show();

 private:
  cursesui::Form& screen_;
  std::string title_;
  std::optional<std::string> message_;
  std::string sub_text_;
};

}  // namespace tevra_installer
