#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cursesui/popup.h"

namespace tevra_installer_console {

// A modal yes-or-no question: the title, the question in a scrolling pager,
// OK at the right and Cancel to its left on the second line from the bottom.
//   auto dialog = cursesui::make_action_popup<QuestionDialog>(title, text);
//   dialog->edit();   // then dialog->confirmed
// or give confirmed_callback, which OK runs after it ended the editing.
// The focus order is pager, OK, Cancel, and wraps round; the focus opens on
// Cancel, a button that shows it has the focus. The pager is a stop only
// while the question is longer than its rows, and is then marked while it
// has the focus. The buttons answer; Escape answers as Cancel does.
class QuestionDialog : public cursesui::ConfirmCancelPopup {
 public:
  // `options` carries the geometry; a name or colour of its own clashes with
  // the dialog's and throws std::invalid_argument.
  QuestionDialog(std::string title, std::string text,
                 std::optional<std::string> ok_button_text = std::nullopt,
                 std::optional<std::string> cancel_button_text = std::nullopt,
                 std::function<void()> confirmed_callback = {}, cursesui::FormOptions options = {});

  void create() override;
  void create_control_buttons() override;
  void dialog_confirmed();
  void cancel_pressed();
  // Escape.
  void on_cancel() override { cancel_pressed(); }

  std::string text;
  std::optional<std::string> ok_button_text;
  std::optional<std::string> cancel_button_text;
  std::function<void()> confirmed_callback;
  bool confirmed = false;
};

}  // namespace tevra_installer_console
