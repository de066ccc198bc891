#include "console/ui/base_main_form.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "console/console_installer.h"
#include "core/translator.h"
#include "cursesui/popup.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

using tevra_installer::translate;

namespace {

std::string page_title(const BaseMainFormOptions& page) {
  std::string title = page.title ? page.name.value_or("") : translate("TevraLinux Installer");
  if (page.sub_title)
    title += " - " + *page.sub_title;
  return title;
}

cursesui::FormOptions page_options(const BaseMainFormOptions& page, cursesui::FormOptions options) {
  options.name = page_title(page);
  options.help = page.help ? *page.help : BaseMainForm::_read_main_help();
  options.cycle_widgets = true;
  return options;
}

// A label as a button can show it: control characters become blanks.
std::string safe_string(const std::string& text) {
  std::string safe = text;
  std::replace_if(
      safe.begin(), safe.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return safe;
}

std::vector<std::string> hints_of(const std::string& line) {
  static constexpr std::string_view separator = " | ";
  std::vector<std::string> hints;
  size_t start = 0;
  for (size_t at = line.find(separator); at != std::string::npos;
       at = line.find(separator, start)) {
    hints.push_back(line.substr(start, at - start));
    start = at + separator.size();
  }
  hints.push_back(line.substr(start));
  return hints;
}

}  // namespace

BaseMainForm::BaseMainForm(BaseMainFormOptions page, cursesui::FormOptions options)
    : FormBaseNew(page_options(page, std::move(options))),
      previous_form_id(std::move(page.previous_form_id)),
      next_form_id(std::move(page.next_form_id)) {}

ConsoleInstaller& BaseMainForm::console_app() const {
  auto* app = dynamic_cast<ConsoleInstaller*>(parentApp);
  if (!app)
    throw std::logic_error("a console installer page needs the console installer as parentApp");
  return *app;
}

void BaseMainForm::set_up_handlers() {
  FormBaseNew::set_up_handlers();
  handlers[cursesui::keys::F1] = [this](cursesui::Key k) { h_display_help(k); };
  handlers[cursesui::keys::F10] = [this](cursesui::Key k) { shutdown_pressed(k); };
  lent_handlers[cursesui::keys::F10] = handlers[cursesui::keys::F10];
  handlers.erase(cursesui::keys::CtrlO);
}

void BaseMainForm::create() {
  set_default_sizes();
  help_label = &add<HotKeyLine>(
      {.rely = -2, .relx = 2, .use_max_space = true, .editable = false},
      fmt::format("←, →, ↑, ↓, TAB - {navigation_text} | SPACE - {change_text} | ESC - "
                  "{cancel_text} | F10 - {shutdown_text}",
                  fmt::arg("navigation_text", translate("Navigation")),
                  fmt::arg("change_text", translate("To change")),
                  fmt::arg("cancel_text", translate("Cancel")),
                  fmt::arg("shutdown_text", translate("Shutdown"))));
  const int width = useable_space().second;
  const std::string next_label = translate("Next");
  next_button =
      &add<cursesui::ButtonPress>({.name = next_label,
                                   .rely = -2,
                                   .relx = width - cursesui::text_length(next_label) - 4,
                                   .use_max_space = true},
                                  cursesui::ButtonPressOptions{[this] { switch_next_form(); }});
  const std::string back_label = translate("Back");
  back_button = &add<cursesui::ButtonPress>(
      {.name = back_label,
       .rely = -2,
       .relx = next_button->relx - cursesui::text_length(back_label) - 3,
       .use_max_space = true},
      cursesui::ButtonPressOptions{[this] { switch_previous_form(); }});
  fit_hot_key_line();
  nextrelx = 2;
  nextrely = 2;
  create_widgets();
  // The page may have hidden a button, leaving the line more room.
  fit_hot_key_line();
  swap_widget_on_end(*help_label);
  swap_widget_on_end(*back_button);
  swap_widget_on_end(*next_button);
}

void BaseMainForm::switch_form(const std::optional<std::string>& form_id) {
  console_app().switch_form(form_id);
}

void BaseMainForm::switch_next_form() {
  switch_form(next_form_id);
}

void BaseMainForm::switch_previous_form() {
  if (!previous_form_id) {
    console_app().switchFormPrevious();
    return;
  }
  switch_form(previous_form_id);
}

void BaseMainForm::pre_edit_loop() {
  set_default_sizes();
}

void BaseMainForm::post_edit_loop() {
  set_default_sizes(DialogSizes{});
}

void BaseMainForm::swap_widget_on_end(cursesui::Widget& widget) {
  auto it = std::find_if(widgets.begin(), widgets.end(),
                         [&widget](const auto& w) { return w.get() == &widget; });
  if (it == widgets.end())
    throw std::invalid_argument("the widget is not on this page");
  std::rotate(it, it + 1, widgets.end());
}

void BaseMainForm::set_control_button_name(cursesui::ButtonPress& button, const std::string& name) {
  button.name = safe_string(name);
  button.label_width = cursesui::text_length(button.name) + 2;
  anchor_buttons();
  fit_hot_key_line();
}

void BaseMainForm::resize() {
  set_default_sizes();
  anchor_buttons();
  fit_hot_key_line();
}

// Next at the right edge, Back before it, each as wide as its label.
void BaseMainForm::anchor_buttons() {
  const int width = useable_space().second;
  next_button->width = next_button->label_width;
  next_button->set_relyx(-2, width - next_button->label_width - 2);
  back_button->width = back_button->label_width;
  back_button->set_relyx(-2, next_button->relx - back_button->label_width - 1);
}

void BaseMainForm::fit_hot_key_line() {
  int end = columns - 1;
  for (const cursesui::ButtonPress* button : {next_button, back_button})
    if (!button->hidden)
      end = button->relx - 1;
  help_label->fit(next_button->rely, end);
}

void HotKeyLine::fit(int row, int end) {
  const std::vector<std::string> hints = hints_of(value);
  const int full = std::max(parent->columns_left(relx), 1);
  auto joined = [](const std::string& left, const std::string& right) {
    if (left.empty() || right.empty())
      return left + right;
    return left + " | " + right;
  };
  // From the last hint back, as many as fit beside the buttons.
  size_t beside_from = hints.size();
  std::string beside;
  while (beside_from > 0) {
    const std::string wider = joined(hints[beside_from - 1], beside);
    if (cursesui::display_width(wider) > end - relx)
      break;
    beside = wider;
    --beside_from;
  }
  rows.clear();
  std::string line;
  for (size_t i = 0; i < beside_from; ++i) {
    const std::string wider = joined(line, hints[i]);
    if (!line.empty() && cursesui::display_width(wider) > full) {
      rows.push_back(line);
      line = hints[i];
    } else {
      line = wider;
    }
  }
  if (!line.empty())
    rows.push_back(line);
  rows.push_back(beside);
  set_relyx(row - static_cast<int>(rows.size()) + 1, relx);
  height = static_cast<int>(rows.size());
  width = full;
}

void HotKeyLine::update(bool clear_first) {
  if (clear_first)
    clear();
  if (hidden)
    return;
  for (size_t i = 0; i < rows.size(); ++i)
    add_line(static_cast<int>(i), 0, rows[i], role_attr("DEFAULT"));
}

void BaseMainForm::set_default_sizes(const std::optional<DialogSizes>& new_sizes) {
  const DialogSizes sizes = new_sizes ? *new_sizes : sizes_for_dialogs();
  auto value = [&sizes](const char* key, int fallback) {
    auto it = sizes.find(key);
    return it != sizes.end() && it->second ? *it->second : fallback;
  };
  cursesui::Popup::SHOW_ATX = value("x", 10);
  cursesui::Popup::SHOW_ATY = value("y", 2);
  cursesui::Popup::DEFAULT_LINES = value("height", 12);
  cursesui::Popup::DEFAULT_COLUMNS = value("width", 60);
  cursesui::ActionPopup::SHOW_ATX = cursesui::Popup::SHOW_ATX;
  cursesui::ActionPopup::SHOW_ATY = cursesui::Popup::SHOW_ATY;
  cursesui::ActionPopup::DEFAULT_LINES = cursesui::Popup::DEFAULT_LINES;
  cursesui::ActionPopup::DEFAULT_COLUMNS = cursesui::Popup::DEFAULT_COLUMNS;
}

}  // namespace tevra_installer_console
