#include "boot_menu/ui/main_form.h"

#include <cstdio>
#include <memory>

#include "boot_menu/launcher.h"
#include "boot_menu/ui/select_form.h"
#include "boot_menu/ui/select_language_form.h"
#include "core/number_text.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "core/utils.h"
#include "cursesui/popup.h"

namespace tevra_installer_launcher {

namespace tv = tevra_installer;
using cursesui::Key;

namespace {

constexpr int kPopupRow = 2;
constexpr int kPopupColumn = 2;

// Centres a widget on the form's width, keeping its row.
template <typename W>
void centre(W& widget, int form_width) {
  const Area area = widget.calculate_area_needed();
  widget.set_relyx(widget.rely, static_cast<int>(tv::floor_div(form_width - area.cols, 2)));
  widget.width = area.cols;
  widget.height = area.rows;
  widget.resize();
}

}  // namespace

MainForm::MainForm(cursesui::FormOptions options) : FormBaseNew(std::move(options)) {
  setup();
}

void MainForm::setup() {
  auto [config, tasks] = tv::ConfigLoader::load();
  tv::SettingsManager::create_settings(config, tasks);
}

int MainForm::content_offset(int height, int items) {
  return static_cast<int>(tv::floor_div(height - items - 10, 2));
}

int MainForm::popup_lines(size_t items, int hotkeys_row) {
  int lines = static_cast<int>(items) + 5;
  if (lines + kPopupRow > hotkeys_row)
    lines = hotkeys_row - kPopupRow;
  return lines;
}

void MainForm::create() {
  const int height = useable_space().first;
  std::vector<MenuLine> lines;
  for (const auto& record : Config::parse_main_menu_data())
    lines.emplace_back(Config::menu_data_text(*record),
                       [this, record] { h_line_toggled(*record); });
  const int n = static_cast<int>(lines.size());
  // The toolkit reads a negative row as counted from the bottom; a menu too
  // tall for the screen starts right under the frame instead.
  nextrely = std::max(nextrely + content_offset(height, n), 1);
  welcome = &add<TranslatableText>({.editable = false});
  nextrely += 1;
  main_actions_box =
      &add<MainBoxTitle>({.max_height = n + 2}, ItemLine::Options{.values = std::move(lines)});
  hotkeys = &add<HotkeysWidget>();
  add_handlers({{Key::f(2), [this](Key k) { h_select_language(k); }},
                {cursesui::keys::F10, [this](Key k) { h_shutdown(k); }}});
  retranslate();
}

void MainForm::resize() {
  const auto [height, width] = useable_space();
  centre(*welcome, width);
  centre(*main_actions_box, width);
  const Area keys_area = hotkeys->calculate_area_needed();
  hotkeys->set_relyx(height - keys_area.rows - 2, hotkeys->relx);
  hotkeys->width = keys_area.cols + 1;
  hotkeys->height = keys_area.rows;
  hotkeys->resize();
  fit_menu_above_hotkeys(height);
  display();
  welcome->display();
  main_actions_box->display();
  hotkeys->display();
}

// On a low screen the menu scrolls in a shorter box above the key help;
// when not even a box of one line fits there, the key help gives way.
void MainForm::fit_menu_above_hotkeys(int height) {
  constexpr int kSmallestBox = 3;
  MainBoxTitle& box = *main_actions_box;
  const int above_keys = hotkeys->rely - box.rely;
  hotkeys->hidden = above_keys < kSmallestBox;
  const int room = hotkeys->hidden ? height - 1 - box.rely : above_keys;
  if (box.height > room) {
    box.height = std::max(room, 1);
    box.resize();
  }
}

void MainForm::retranslate() {
  welcome->retranslate(tv::translate("TevraLinux installer"));
  const std::string title = tv::translate("Select an action");
  main_actions_box->retranslate(title, Config::get_main_menu_texts());
  hotkeys->retranslate();
}

void MainForm::h_line_toggled(const MenuItem& data) {
  main_actions_box->set_value(std::nullopt);
  perform_function(data);
}

void MainForm::perform_function(const MenuItem& data) {
  const std::function<void()> execute = data.execute;
  const bool exit_and_execute = data.exit_and_execute;
  const std::string action_text = Config::menu_data_text(data);
  if (!execute) {
    const std::string title = tv::translate("Error");
    cursesui::notify_confirm(tv::translate("Menu item is not callable"), title);
    return;
  }
  if (exit_and_execute) {
    exit_program([action_text, execute] { execute_function(action_text, execute); });
    return;
  }
  // The program gets the terminal in its normal modes, not the menu's raw
  // ones, and the menu is drawn again once it has ended.
  cursesui::Screen::active().suspend();
  std::string error;
  try {
    clear_console();
    execute_function(action_text, execute);
  } catch (const std::exception& e) {
    error = e.what();
  }
  cursesui::Screen::active().resume();
  display();
  if (!error.empty())
    cursesui::notify_confirm(error, tv::translate("Error"));
}

void MainForm::execute_function(const std::string& action_text, const std::function<void()>& fn) {
  const std::string line = tv::translate_format("\"{action}\" is running...",
                                                fmt::arg("action", printable_text(action_text)));
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  fn();
}

void MainForm::exit_program(std::function<void()> last_command) {
  editing = false;
  if (auto* launcher = dynamic_cast<Launcher*>(parentApp))
    launcher->exit(std::move(last_command));
}

void MainForm::h_shutdown(Key) {
  using PowerPopup = SelectForm<std::function<void()>>;
  std::vector<PowerPopup::Item> items = {
      {tv::translate("Shutdown computer"), [] { tv::Utils::poweroff(); }},
      {tv::translate("Reboot computer"), [] { tv::Utils::reboot(); }},
  };
  const std::string title = tv::translate("Shutdown");
  const std::string cancel_text = tv::translate("Cancel");
  const std::string apply_text = tv::translate("Apply");
  const std::string footer =
      fmt::format("F10, ESC - {cancel_text} | ENTER, SPACE - {apply_text}",
                  fmt::arg("cancel_text", cancel_text), fmt::arg("apply_text", apply_text));
  std::vector<std::string> texts = {footer, title};
  for (const auto& item : items)
    texts.push_back(item.first);
  auto popup =
      cursesui::make_form<PowerPopup>(std::move(items), footer,
                                      cursesui::FormOptions{.name = title,
                                                            .lines = popup_lines(2, hotkeys->rely),
                                                            .columns = popup_columns(texts),
                                                            .show_atx = kPopupColumn,
                                                            .show_aty = kPopupRow});
  popup->add_handlers({{cursesui::keys::F10, [&popup](Key k) { popup->h_cancel(k); }}});
  popup->edit();
  if (const auto* chosen = popup->value())
    exit_program(chosen->second);
}

void MainForm::h_select_language(Key) {
  auto& setting = *tv::SettingsManager::installer_locale;
  auto popup = cursesui::make_form<SelectLanguage>(
      setting.locales, setting.selected,
      cursesui::FormOptions{.lines = popup_lines(setting.locales.size(), hotkeys->rely),
                            .show_atx = kPopupColumn,
                            .show_aty = kPopupRow});
  popup->edit();
  if (auto locale = popup->locale()) {
    setting.change_locale(*locale);
    retranslate();
    resize();
  }
}

}  // namespace tevra_installer_launcher
