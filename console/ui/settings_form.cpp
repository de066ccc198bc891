#include "console/ui/settings_form.h"

#include <fmt/format.h>

#include "console/ui/question_dialog.h"
#include "core/logs/logger.h"
#include "core/repositories/check_activity.h"
#include "core/settings/manager.h"
#include "core/setup/common/room.h"
#include "core/setup/repositories_check.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/tui/activity_popup.h"
#include "core/tui/wait_dialog.h"
#include "core/tui/wait_launcher.h"
#include "cursesui/box.h"
#include "cursesui/popup.h"
#include "cursesui/screen.h"
#include "cursesui/text.h"

namespace tevra_installer_console {

using tevra_installer::SettingsManager;
using tevra_installer::translate;

namespace {

BaseMainFormOptions settings_page(BaseMainFormOptions page) {
  page.sub_title = translate("Settings");
  page.next_form_id = "installation";
  return page;
}

// Python's floor division, so that a terminal smaller than the area gives
// the position the same formula gives everywhere else.
int floor_half(int value) {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

SettingsForm::SettingsForm(BaseMainFormOptions page, cursesui::FormOptions options)
    : BaseMainForm(settings_page(std::move(page)), std::move(options)) {
  // The clock on the page goes on while the user reads it.
  keypress_timeout = clock_tick_tenths;
}

void SettingsForm::while_waiting() {
  // Both every tick: the clock goes on whatever the disk line does.
  const bool ticked = datetime_manager && datetime_manager->tick();
  const bool followed = disks_layout_manager && disks_layout_manager->follow_archive_reading();
  if (ticked || followed)
    display();
}

DialogSizes SettingsForm::sizes_for_dialogs() {
  auto [height, width] = useable_space();
  return {{"x", floor_half(width - box_width)},
          {"y", floor_half(height - count_widgets_line)},
          {"height", count_widgets_line},
          {"width", box_width}};
}

// The popup toolkit clamps a negative corner into the screen; the boxes
// are placed the same way.
std::pair<int, int> SettingsForm::area_origin() const {
  auto [height, width] = useable_space();
  return {std::max(floor_half(height - count_widgets_line), 0),
          std::max(floor_half(width - box_width), 0)};
}

void SettingsForm::create_widgets() {
  const int width = box_width;
  const auto [y, x] = area_origin();
  nextrely = y;
  nextrelx = x;

  auto& regional = add<cursesui::BoxBasic>(
      {.name = translate("Regional settings"), .width = width, .height = 7, .editable = false});
  nextrelx += 2;
  nextrely -= 6;
  layout_manager = std::make_unique<LayoutManager>(*this, select_widgets_at, max_widgets_width);
  // The system language chooses the layouts, and with them whether a
  // switch key is needed.
  system_locale_manager = std::make_unique<SystemLocaleManager>(
      *this, select_widgets_at, max_widgets_width, [this] { layout_manager->follow_layouts(); });
  datetime_manager = std::make_unique<DatetimeManager>(*this, select_widgets_at, max_widgets_width);
  swap_widget_on_end(regional);
  nextrelx -= 2;
  nextrely += 1;

  add<cursesui::BoxBasic>({.name = translate("Authorization settings"),
                           .width = width,
                           .height = 6,
                           .editable = false});
  nextrelx += 2;
  nextrely -= 5;
  hostname_manager = std::make_unique<HostnameManager>(*this, select_widgets_at, max_widgets_width);
  user_manager = std::make_unique<UserManager>(*this, select_widgets_at, max_widgets_width);
  set_control_button_name(*next_button, translate("Install"));
  next_button->when_pressed_function = [this] { when_next_pressed(); };
  nextrelx -= 2;
  nextrely += 1;

  add<cursesui::BoxBasic>(
      {.name = translate("Other settings"), .width = width, .height = 6, .editable = false});
  nextrelx += 2;
  nextrely -= 5;
  components_manager =
      std::make_unique<ComponentsManager>(*this, select_widgets_at, max_widgets_width);
  disks_layout_manager =
      std::make_unique<DisksLayoutManager>(*this, select_widgets_at, max_widgets_width);
  reboot_manager = std::make_unique<RebootManager>(*this, max_widgets_width);
  for (const auto& widget : widgets) {
    if (widget.get() != help_label && widget.get() != back_button && widget.get() != next_button)
      area_widgets_.emplace_back(widget.get(), widget->rely - y, widget->relx - x);
  }
}

void SettingsForm::pre_edit_loop() {
  BaseMainForm::pre_edit_loop();
  disks_layout_manager->show_current_state();
}

void SettingsForm::resize() {
  BaseMainForm::resize();
  const auto [y, x] = area_origin();
  // Placed again from the new corner: a box cut at the old place gets its
  // width back.
  for (const auto& [widget, dy, dx] : area_widgets_) {
    widget->set_relyx(y + dy, x + dx);
    widget->place_again();
  }
}

void SettingsForm::when_next_pressed() {
  wait_for_archive_reading();
  auto [valid, message] = settings_is_valid();
  if (!valid) {
    display_validation_failed_message(message.value_or(""));
    display();
    return;
  }
  const RepositoriesCheck check = check_repositories();
  if (check.stopped_by) {
    // Stopped by the person: the page stays as it was, and F10 opens the
    // menu it opens on the page.
    if (*check.stopped_by == cursesui::keys::F10)
      shutdown_pressed();
    return;
  }
  if (check.problem) {
    // The box may show only its start; the log keeps it whole.
    tevra_installer::Logger::log("The check of the repositories refused the installation: " +
                                 tevra_installer::filled(*check.problem));
    display_validation_failed_message(translate(*check.problem));
    display();
    return;
  }
  show_confirmation_dialog();
}

void SettingsForm::wait_for_archive_reading() {
  if (!tevra_installer::chosen_archive_being_read())
    return;
  tevra_installer::WaitLauncher<> launcher(
      1.0, [] { tevra_installer::wait_for_chosen_archive(); },
      [this] {
        tevra_installer::WaitDialog(*this, std::nullopt, translate("Reading the system archive..."))
            .show();
      });
  launcher.run();
  disks_layout_manager->follow_archive_reading();
}

SettingsForm::RepositoriesCheck SettingsForm::check_repositories() {
  RepositoriesCheck check;
  // The popup names what apt or debootstrap is at as it goes: a slow server
  // that keeps sending is waited for, a silent one may be given up.
  tevra_installer::ActivityPopup popup(*this, translate("Please wait"),
                                       translate("Checking the package repositories..."));
  const std::string keys =
      fmt::format("ESC - {stop} | F10 - {shutdown}", fmt::arg("stop", translate("Stop the check")),
                  fmt::arg("shutdown", translate("Shutdown")));
  check.stopped_by = tevra_installer::run_stoppable_with_wait_task(
      1.0, [&check] { check.problem = tevra_installer::repositories_problem(); },
      [&popup, &keys](bool stopping) {
        const auto fits = [&popup](const std::string& line) { return popup.fits(line); };
        popup.show(tevra_installer::repositories_check_activity().text(fits),
                   stopping ? translate("Stopping the check...") : keys);
      });
  return check;
}

Validation SettingsForm::settings_is_valid() {
  // The installed zone is the one on screen, chosen or not.
  datetime_manager->setup_backend();
  const Validation checks[] = {hostname_manager->validate(), user_manager->validate(),
                               validate_disks_settings()};
  for (const Validation& check : checks)
    if (!check.first)
      return check;
  return {true, std::string()};
}

Validation SettingsForm::validate_disks_settings() {
  if (const auto error = SettingsManager::disk_layout->validate())
    return {false, translate(*error)};
  return {true, std::nullopt};
}

void SettingsForm::show_confirmation_dialog() {
  std::string text = translate("Do you really want to start installing the operating system?");
  text += fmt::format("\n{changes}",
                      fmt::arg("changes", tevra_installer::join(
                                              SettingsManager::disk_layout->get_changes(), "\n")));
  auto dialog = cursesui::make_action_popup<QuestionDialog>(translate("Install confirmation"), text,
                                                            translate("Install"), translate("Back"),
                                                            [this] { switch_next_form(); });
  // Only keys typed once the question is on the screen answer it: Enter
  // pressed twice on Install must not write the disks unasked.
  {
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    cursesui::Screen::active().flush_input();
  }
  dialog->edit();
  display();
}

void SettingsForm::display_validation_failed_message(const std::string& message) {
  std::string shown = cursesui::upper_first(message);
  if (!shown.empty() && shown.back() != '.')
    shown += '.';
  cursesui::notify_confirm(shown, translate("Validation failed"), false);
}

}  // namespace tevra_installer_console
