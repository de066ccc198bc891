/*
 * Puts a question with two buttons on a popup and records the answer. create() adds the question,
 * create_control_buttons() adds OK and then Cancel and puts the focus on the latter. Either
 * handler stores the answer in `confirmed` and clears `editing`, and the caller reads `confirmed`
 * once editing is over.
 */
#include "console/ui/question_dialog.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/translator.h"
#include "cursesui/pager.h"
#include "cursesui/text.h"

namespace tevra_installer_console {
namespace {

cursesui::FormOptions dialog_options(std::string title, cursesui::FormOptions options) {
  // A colour equal to the default cannot be told from one left unset, so it passes here and is
  // replaced below.
  if (!options.name.empty() || options.color != cursesui::FormOptions{}.color)
    throw std::invalid_argument("QuestionDialog sets its own name and color");
  options.name = std::move(title);
  options.color = "STANDOUT";
  return options;
}

// An empty label counts as absent, so the button gets its translated default.
bool is_set(const std::optional<std::string>& label) {
  return label && !label->empty();
}

// The question. A text shown whole has nothing to scroll and takes no focus;
// one longer than its rows does, and shows it while it has it, as a focused
// button does.
class QuestionText : public cursesui::Pager {
 public:
  using Pager::Pager;

  // Decided again at each resize: five lines take the focus in four rows, but not in five.
  void resize() override { editable = line_count() > height; }
  void update(bool clear_first) override {
    if (hidden)
      return;
    if (!editing) {
      Pager::update(clear_first);
      return;
    }
    if (clear_first)
      clear();
    const std::vector<std::string> lines = display_lines();
    const cursesui::Attr focused = role_attr("CURSOR_INVERSE");
    for (int row = 0; row < height; ++row) {
      const size_t index = static_cast<size_t>(std::max(start_display_at, 0) + row);
      if (index >= lines.size())
        break;
      add_line(row, 0, lines[index], focused);
    }
  }

 protected:
  void create() override { resize(); }
};

}  // namespace

QuestionDialog::QuestionDialog(std::string title, std::string question,
                               std::optional<std::string> ok_text,
                               std::optional<std::string> cancel_text,
                               std::function<void()> callback, cursesui::FormOptions options)
    : ConfirmCancelPopup(dialog_options(std::move(title), std::move(options))),
      text(std::move(question)),
      ok_button_text(std::move(ok_text)),
      cancel_button_text(std::move(cancel_text)),
      confirmed_callback(std::move(callback)) {}

void QuestionDialog::create() {
  preserve_selected_widget = true;
  cycle_widgets = true;
  add<QuestionText>({.scroll_exit = true}, cursesui::split_at_newlines(text), true);
}

void QuestionDialog::create_control_buttons() {
  auto [height, width] = useable_space();
  (void)height;
  const std::string ok =
      is_set(ok_button_text) ? *ok_button_text : tevra_installer::translate("Ok");
  // At width 60 "Ok" stands at 60 - 2 - 4 = 54 and "Cancel" at 54 - 6 - 3 = 45, so a longer OK
  // label moves both to the left.
  const int ok_x = width - cursesui::text_length(ok) - 4;
  add<cursesui::ButtonPress>({.name = ok, .rely = -2, .relx = ok_x, .use_max_space = true},
                             cursesui::ButtonPressOptions{[this] { dialog_confirmed(); }});
  const std::string cancel =
      is_set(cancel_button_text) ? *cancel_button_text : tevra_installer::translate("Cancel");
  // Has to be the last widget added, because the focus is set to the last index below.
  add<cursesui::ButtonPress>({.name = cancel,
                              .rely = -2,
                              .relx = ok_x - cursesui::text_length(cancel) - 3,
                              .use_max_space = true},
                             cursesui::ButtonPressOptions{[this] { cancel_pressed(); }});
  // Enter before the question is read answers as Cancel: nothing happens.
  editw = widgets.size() - 1;
}

void QuestionDialog::dialog_confirmed() {
  // Both flags are set before the callback runs, so it already finds the question answered.
  confirmed = true;
  editing = false;
  if (confirmed_callback)
    confirmed_callback();
}

void QuestionDialog::cancel_pressed() {
  confirmed = false;
  editing = false;
}

}  // namespace tevra_installer_console
