#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cursesui/form.h"

namespace tevra_installer {

// The wait popup of a work that says what it is at, as the check of the
// repositories does with the line apt or debootstrap wrote last: the message,
// the work's line under it in up to kLineRows rows (cut at the end where it
// is longer), and a note on the last row (the keys that stop the work, or
// that it stops). It is as wide as the form allows, up to kWidest columns,
// centred over the form, and keeps one size for the whole wait: a new line
// is drawn in the same frame, over the same cells, and only a terminal of
// another size builds it anew at that size.
//   ActivityPopup popup(form, "Please wait", "Checking...");
//   popup.show(line, note);  // on each turn of the wait
// Draws under the screen lock.
class ActivityPopup {
 public:
  static constexpr int kWidest = 76;
  static constexpr int kLineRows = 2;

  ActivityPopup(cursesui::Form& screen, std::string title, std::string message);
  ~ActivityPopup();
  ActivityPopup(const ActivityPopup&) = delete;
  ActivityPopup& operator=(const ActivityPopup&) = delete;

  // Draws the popup with the line and the note; nothing when it shows them
  // already, drawn at the terminal's size of now.
  void show(const std::string& line, const std::string& note);
  // Whether the line shows whole in the popup at the form's size of now,
  // not cut.
  bool fits(const std::string& line) const;

 private:
  int width() const;
  // The rows inside the frame at `width` columns of text: the message, a
  // blank row, the line's rows, a blank row and the note.
  std::vector<std::string> rows(const std::string& line, const std::string& note, int width) const;
  void build();

  cursesui::Form& screen_;
  std::string title_;
  std::string message_;
  std::unique_ptr<cursesui::Form> popup_;
  // What was drawn last, and at which terminal size.
  std::pair<int, int> drawn_for_{0, 0};
  std::string drawn_line_;
  std::string drawn_note_;
};

}  // namespace tevra_installer
