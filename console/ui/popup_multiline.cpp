#include "console/ui/popup_multiline.h"

#include "core/translator.h"

namespace tevra_installer_console {

PopupMultiline::MultilineText::MultilineText(cursesui::Form& form, cursesui::WidgetOptions options,
                                             Options list)
    : MultiLine(form, std::move(options), std::move(list)),
      popup_(static_cast<PopupMultiline&>(form)) {}

void PopupMultiline::MultilineText::move_cursor_to_value() {
  cursor_line = value ? static_cast<int>(*value) : 0;
  int start = cursor_line - rows_shown() + 1;
  start_display_at = start > 0 ? start : 0;
}

void PopupMultiline::MultilineText::update(bool) {
  MultiLine::update();
  popup_.above_text->hidden = !(start_display_at > 0);
  popup_.above_text->update();
}

PopupMultiline::PopupMultiline(std::vector<std::string> values, int current_index,
                               cursesui::FormOptions options)
    : Popup(std::move(options)), values_(std::move(values)), current_index_(current_index) {}

void PopupMultiline::create() {
  create_widgets(values_, current_index_);
}

void PopupMultiline::create_widgets(const std::vector<std::string>& values, int current_index) {
  nextrely = 1;
  above_text = &add<cursesui::FixedText>(
      {.editable = false, .hidden = true},
      tevra_installer::translate_format("- {text} -",
                                        fmt::arg("text", tevra_installer::translate("above"))));
  above_text->color = "CONTROL";
  std::optional<size_t> start;
  if (current_index >= 0)
    start = static_cast<size_t>(current_index);
  multiline = &add<MultilineText>({}, MultilineText::Options{.values = values,
                                                             .value = start,
                                                             .return_exit = true,
                                                             .select_exit = true,
                                                             .slow_scroll = true});
}

void PopupMultiline::edit() {
  editing = true;
  display();
  multiline->edit();
  editing = false;
  value = multiline->value;
}

}  // namespace tevra_installer_console
