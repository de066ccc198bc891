#pragma once

#include <optional>
#include <string>

#include "console/ui/base_main_form.h"
#include "cursesui/multi_line_edit.h"

// A page that shows one text in a full-page editor, with "Cancel" and
// "Apply" on the button row. Cancel leaves the page and keeps what was
// typed for the next opening; Apply hands the text to text_changed() and
// leaves. Escape in the editor moves the focus to Cancel. The page neither
// loads nor stores the text: a page built on it does, in set_text() before
// it is shown and in text_changed().
namespace tevra_installer_console {

class TextEditorForm : public BaseMainForm {
 public:
  explicit TextEditorForm(std::optional<std::string> text = std::nullopt,
                          BaseMainFormOptions page = {}, cursesui::FormOptions options = {});

  void set_up_exit_condition_handlers() override;
  // Focus on Cancel; nothing is pressed.
  void exit_escape();
  void create_widgets() override;
  // The editor keeps ending above the hot-key line.
  void resize() override;
  // Replaces the editor's text; `text` keeps the first one.
  void set_text(const std::string& value);
  std::string get_text() const;
  // Apply: text_changed() with the editor's text, then back.
  virtual void ok_pressed();
  virtual void text_changed(const std::string&) {}

  cursesui::MultiLineEdit* text_edit_widget = nullptr;
  // The text the page was made with.
  std::optional<std::string> text;
};

}  // namespace tevra_installer_console
