#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "console/console_installer.h"
#include "console/ui/base_main_form.h"
#include "console/ui/selection_dialog.h"
#include "core/file_io.h"
#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"
#include "cursesui/popup.h"
#include "cursesui/screen.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

using tevra_installer::translate;

namespace {

// The first `count` code points of the text.
std::string first_characters(const std::string& text, int count) {
  std::u32string points = tevra_installer::decode_utf8(text);
  if (static_cast<int>(points.size()) > count)
    points.resize(static_cast<size_t>(std::max(count, 0)));
  return tevra_installer::encode_utf8(points);
}

}  // namespace

void BaseMainForm::draw_title_and_help() {
  _draw_title_line();
}

void BaseMainForm::_draw_title_line() {
  _draw_title();
  _draw_help();
}

void BaseMainForm::_draw_title() {
  if (name.empty())
    return;
  const int n = columns - 4;
  if (n <= 0)
    return;
  // The pad clips at the form's edge; a title that does not fit is cut.
  curses_pad().addstr(0, 1, first_characters(" " + first_characters(name, n) + " ", n),
                      cursesui::attr::Normal);
}

void BaseMainForm::_draw_help() {
  if (!help || help->empty() || !editing)
    return;
  _draw_help_text(fmt::format("{help_text}: F1", fmt::arg("help_text", translate("Help"))));
}

void BaseMainForm::_draw_help_text(const std::string& text) {
  const std::string framed = " " + text + " ";
  const int length = cursesui::text_length(framed);
  const int x = columns - length - 2;
  if (x < 0)
    return;
  curses_pad().addstr(0, x, framed, cursesui::attr::Normal, length);
}

void BaseMainForm::h_display_help(cursesui::Key) {
  if (!help)
    return;
  std::optional<std::string> title;
  if (!name.empty())
    title = fmt::format("{name_text} - {help_text}", fmt::arg("name_text", name),
                        fmt::arg("help_text", translate("Help")));
  _display_form_with_text(title, help);
}

void BaseMainForm::_display_form_with_text(const std::optional<std::string>& title,
                                           const std::optional<std::string>& text) {
  {
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    cursesui::Screen::active().flush_input();
  }
  cursesui::view_help(text.value_or(""), title, WRAP_HELP);
  display();
}

std::string BaseMainForm::_read_main_help() {
  return read_help_file("main_help.txt");
}

std::string BaseMainForm::read_help_file(const std::string& name) {
  const std::filesystem::path file = tevra_installer::Utils::file_path({"resources", "help", name});
  const std::string& locale = tevra_installer::SettingsManager::installer_locale
                                  ? tevra_installer::SettingsManager::installer_locale->selected
                                  : std::string();
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  if (!language.empty()) {
    std::filesystem::path translated = file;
    translated.replace_filename(file.stem().string() + "_" + language + file.extension().string());
    if (std::filesystem::is_regular_file(translated))
      return tevra_installer::read_whole_file(translated.string());
  }
  return tevra_installer::read_whole_file(file.string());
}

void BaseMainForm::shutdown_pressed(cursesui::Key) {
  if (power_menu_shown_)
    return;
  using Action = std::function<void()>;
  std::vector<std::pair<std::string, Action>> items = {
      {translate("Shutdown computer"), &tevra_installer::Utils::poweroff},
      {translate("Reboot computer"), &tevra_installer::Utils::reboot}};
  auto dialog = cursesui::make_action_popup<SelectionDialog<Action>>(
      items, cursesui::FormOptions{.name = translate("Select action:")});
  {
    power_menu_shown_ = true;
    std::unique_ptr<bool, void (*)(bool*)> shown(&power_menu_shown_, [](bool* b) { *b = false; });
    dialog->edit();
  }
  display();
  // A popup the menu was opened from comes back over the page.
  cursesui::Form::repaint_edited_forms();
  if (!dialog->value)
    return;
  if (dialog->value->second)
    console_app().exit(dialog->value->second);
}

}  // namespace tevra_installer_console
