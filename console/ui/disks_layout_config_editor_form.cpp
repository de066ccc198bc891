#include "console/ui/disks_layout_config_editor_form.h"

#include "core/commands.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "cursesui/popup.h"

namespace tevra_installer_console {

using tevra_installer::SettingsManager;
using tevra_installer::translate;

DisksLayoutConfigEditorForm::DisksLayoutConfigEditorForm()
    : TextEditorForm(std::nullopt, {.sub_title = translate("Partition device config editor"),
                                    .help = _get_help_text()}),
      backend_(SettingsManager::disk_layout->old_disks_setting()) {}

std::string DisksLayoutConfigEditorForm::_get_help_text() {
  return read_help_file("parted_config_help.txt");
}

void DisksLayoutConfigEditorForm::pre_edit_loop() {
  const auto& selected = backend_.selected_disk_layout_config();
  set_text(selected ? tevra_installer::translate_comments(selected->text) : std::string());
}

void DisksLayoutConfigEditorForm::set_up_handlers() {
  TextEditorForm::set_up_handlers();
  handlers[cursesui::Key::f(2)] = [this](cursesui::Key k) { _h_current_layout_pressed(k); };
}

// An empty text would have the stored one checked in its place and then
// replace it: the layout would be lost although the check passed.
void DisksLayoutConfigEditorForm::ok_pressed() {
  const std::string typed = get_text();
  if (typed.empty()) {
    cursesui::notify_confirm(translate("Disk partitioning config is empty"),
                             translate("Configuration error"), false);
    return;
  }
  const auto [ok, error] = backend_.set_and_check_config(typed);
  if (!ok) {
    cursesui::notify_confirm(error ? translate(*error) : std::string(),
                             translate("Configuration error"), false);
    return;
  }
  if (const auto invalid = SettingsManager::disk_layout->validate()) {
    refuse(translate(*invalid));
    return;
  }
  text_changed(typed);
  switch_previous_form();
}

// The typed text's state is the chosen one by now; left so, it would be
// installed once its partitions were unmounted, although the user saw it
// refused and the stored text says otherwise.
void DisksLayoutConfigEditorForm::refuse(const std::string& error) {
  SettingsManager::disk_layout->set_current_system_state(nullptr);
  backend_.set_and_check_config();
  cursesui::notify_confirm(error, translate("Configuration error"), false);
}

void DisksLayoutConfigEditorForm::text_changed(const std::string& value) {
  if (const auto& selected = backend_.selected_disk_layout_config())
    selected->text = value;
}

void DisksLayoutConfigEditorForm::create_widgets() {
  help_label->value += " | F2 - " + translate("Current disks layout");
  TextEditorForm::create_widgets();
}

namespace {

// The output whatever the exit status: "parted -l" fails on a disk without a
// partition table, and what it printed about the others is still wanted.
std::vector<std::string> command_output(const std::string& command) {
  return tevra_installer::run_command(command, {.expect_success = false}).stdout;
}

}  // namespace

void DisksLayoutConfigEditorForm::_h_current_layout_pressed(cursesui::Key) {
  std::string text = translate("parted output:") + "\n";
  for (const auto& line : command_output("parted -l"))
    text += "\n" + line;
  text += "\n" + translate("fdisk output:") + "\n";
  for (const auto& line : command_output("fdisk -l"))
    text += "\n" + line;
  _display_form_with_text(
      translate("TevraLinux Installer") + " - " + translate("Current disks layout"), text);
}

}  // namespace tevra_installer_console
