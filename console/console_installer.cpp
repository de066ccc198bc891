#include "console/console_installer.h"

#include <fmt/format.h>

#include <csignal>
#include <iostream>
#include <stdexcept>

#include "console/ui/disks_layout_config_editor_form.h"
#include "console/ui/installation_form.h"
#include "console/ui/license_form.h"
#include "console/ui/settings_form.h"
#include "core/commands.h"
#include "core/globvars.h"
#include "core/logs/logger.h"
#include "core/settings/archives.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "core/tui/overrides_fixes_methods.h"
#include "core/tui/theme.h"
#include "core/utils.h"
#include "cursesui/multi_line.h"
#include "cursesui/popup.h"

namespace tevra_installer_console {

using tevra_installer::translate;

ConsoleInstaller::ConsoleInstaller(std::string locale) : locale(std::move(locale)) {
  // The OEM configuration of an installed system is the graphical
  // installer's: the console has no OEM pages and would offer the disks.
  if (tevra_installer::oem_mode)
    throw std::runtime_error(
        "OEM mode is on: the graphical installer configures this system at boot. "
        "Switch OEM mode off with tevra-installer-qt-oem-integration to install from the console.");
  STARTING_FORM = "license";
  minimum_size = cursesui::MinimumSizeScreen::Size{
      .rows = kLeastRows, .cols = kLeastColumns, .too_small_text = &too_small_text};
}

std::string ConsoleInstaller::too_small_text(int rows, int cols) {
  return tevra_installer::translate_format(
      "The terminal is too small: {columns}×{rows}. The installer needs at least "
      "{least_columns}×{least_rows}; make the window larger.",
      fmt::arg("columns", cols), fmt::arg("rows", rows), fmt::arg("least_columns", kLeastColumns),
      fmt::arg("least_rows", kLeastRows));
}

void ConsoleInstaller::onStart() {
  tevra_installer::Utils::override_system_signals();
  setup_backend();
  set_core_messages_level(1);
  tevra_installer::SettingsManager::installer_locale->change_locale(locale);
  translate_global_variables();
  override_base_methods();
  setTheme<tevra_installer::DefaultTheme>();
  register_forms();
  // Building the pages may have drawn over the licence (the message about
  // the disk layout, say): the archive's message comes over the page as the
  // user will then read it, and a resize meanwhile draws the page again.
  cursesui::Form& first = getForm(STARTING_FORM);
  first.display();
  const cursesui::Form::Backdrop backdrop(first);
  report_archive_problem();
}

// The licence is drawn as soon as it is built: the settings page after it
// lists every time zone by name and checks the disk layout, which takes
// longer than everything before it, and its message about the layout then
// comes over the licence rather than over an empty screen.
void ConsoleInstaller::register_forms() {
  cursesui::Form& licence = addForm<LicenseForm>("license");
  licence.display();
  const cursesui::Form::Backdrop backdrop(licence);
  addForm<SettingsForm>("regional_settings");
  addForm<InstallationForm>("installation");
  addForm<DisksLayoutConfigEditorForm>("partition_config");
}

void ConsoleInstaller::switch_form(const std::optional<std::string>& form_id) {
  setNextForm(form_id);
  switchFormNow();
}

void ConsoleInstaller::exit(std::function<void()> command) {
  last_command = std::move(command);
  switch_form(std::nullopt);
}

void ConsoleInstaller::end_by_signal() const {
  if (!ending_notice.empty())
    std::cerr << "tevra-installer-console: " << ending_notice << std::endl;
  ::raise(ending_signal);
}

std::string ConsoleInstaller::failure_notice() {
  return tevra_installer::translate_format(
      "the installation failed (log: {log})",
      fmt::arg("log", tevra_installer::Logger::log_file().string()));
}

void ConsoleInstaller::run_last_command() {
  if (last_command)
    last_command();
}

void ConsoleInstaller::set_core_messages_level(int level) {
  const std::vector<std::string> command = {"dmesg", "-n", std::to_string(level)};
  if (tevra_installer::Utils::is_test_environment()) {
    tevra_installer::Logger::log("test environment: skipped " +
                                 tevra_installer::shell_join(command));
    return;
  }
  tevra_installer::run_command(command);
}

void ConsoleInstaller::translate_global_variables() {
  cursesui::MultiLineBase::MORE_LABEL =
      fmt::format("- {more} -", fmt::arg("more", translate("more")));
  cursesui::ActionFormV2::OK_BUTTON_TEXT = translate("OK");
  cursesui::ActionFormV2::CANCEL_BUTTON_TEXT = translate("Cancel");
}

void ConsoleInstaller::setup_backend() {
  auto [config, tasks] = tevra_installer::ConfigLoader::load();
  tevra_installer::SettingsManager::create_settings(config, tasks);
}

void ConsoleInstaller::report_archive_problem() {
  const auto archives = std::dynamic_pointer_cast<tevra_installer::ArchivesSetting>(
      tevra_installer::SettingsManager::components.shared());
  if (!archives)
    return;
  if (const auto problem = archives->start_verification())
    cursesui::notify_confirm(translate(*problem), translate("System archive error"), false);
}

void ConsoleInstaller::override_base_methods() {
  using namespace tevra_installer;
  cursesui::Widget::set_up_handlers_hook = &WidgetOverride::set_up_handlers;
  cursesui::Widget::get_and_use_key_press_hook = &WidgetOverride::get_and_use_key_press;
  cursesui::MiniButton::set_up_handlers_hook = &MiniButtonOverride::set_up_handlers;
  cursesui::Pager::scroll_line_down_hook = &PagerOverride::h_scroll_line_down;
}

}  // namespace tevra_installer_console
