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
  handlers.erase(cursesui::keys::CtrlO);
}

void BaseMainForm::create() {
  set_default_sizes();
  help_label = &add<cursesui::FixedText>(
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
  button.width = button.label_width;
  if (&button == next_button) {
    const int width = useable_space().second;
    next_button->set_relyx(next_button->rely, width - next_button->label_width - 2);
  }
  back_button->width = back_button->label_width;
  back_button->set_relyx(back_button->rely, next_button->relx - back_button->label_width - 1);
  fit_hot_key_line();
}

void BaseMainForm::fit_hot_key_line() {
  // The line is longer than a terminal is wide; it ends before the buttons
  // rather than showing its last letters between and behind them.
  help_label->width = std::max(back_button->relx - 1 - help_label->relx, 1);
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
