/*
 * Shows the reboot choice as a check box that starts from the disk setting and writes each toggle
 * back to it.
 */
#include "console/ui/reboot_manager.h"

#include "core/settings/manager.h"
#include "core/translator.h"

namespace tevra_installer_console {

// The disk setting is held by reference, so it must exist before this object and outlive it.
RebootManager::RebootManager(cursesui::Form& form, int max_widgets_width)
    : form(form), backend(*tevra_installer::SettingsManager::disk) {
  setup(max_widgets_width);
}

void RebootManager::setup(int max_widgets_width) {
  reboot_checkbox = &form.add<CheckBoxCallback>(
      {.name = tevra_installer::translate("Reboot after installation is complete"),
       .max_width = max_widgets_width - 1},
      [this](bool value) { reboot_toggled(value); },
      cursesui::CheckBoxOptions{.value = backend.reboot_after_install});
}

void RebootManager::reboot_toggled(bool value) {
  backend.reboot_after_install = value;
}

}  // namespace tevra_installer_console
