#include "console/ui/text_editor_form.h"

#include "core/translator.h"

namespace tevra_installer_console {

TextEditorForm::TextEditorForm(std::optional<std::string> first_text, BaseMainFormOptions page,
                               cursesui::FormOptions options)
    : BaseMainForm(std::move(page), std::move(options)), text(std::move(first_text)) {}

void TextEditorForm::set_up_exit_condition_handlers() {
  BaseMainForm::set_up_exit_condition_handlers();
  how_exited_handers[cursesui::Exit::Escape] = [this] { exit_escape(); };
}

void TextEditorForm::exit_escape() {
  if (widgets.size() >= 2)
    editw = widgets.size() - 2;
}

// The editor stops above the hot-key line, whatever the height of the
// screen; the line's rows depend on the buttons' labels.
void TextEditorForm::create_widgets() {
  set_control_button_name(*back_button, tevra_installer::translate("Cancel"));
  set_control_button_name(*next_button, tevra_installer::translate("Apply"));
  next_button->when_pressed_function = [this] { ok_pressed(); };
  text_edit_widget = &add<cursesui::MultiLineEdit>({.max_height = help_label->rely - 2},
                                                   {.value = text.value_or("")});
}

void TextEditorForm::resize() {
  BaseMainForm::resize();
  text_edit_widget->height = std::max(help_label->rely - text_edit_widget->rely, 1);
}

void TextEditorForm::set_text(const std::string& value) {
  text_edit_widget->value = value;
  text_edit_widget->cursor_position = 0;
}

std::string TextEditorForm::get_text() const {
  return text_edit_widget->value;
}

void TextEditorForm::ok_pressed() {
  text_changed(get_text());
  switch_previous_form();
}

}  // namespace tevra_installer_console
