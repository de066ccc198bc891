#pragma once

#include "console/ui/checkbox_callback.h"
#include "core/settings/disk.h"
#include "cursesui/form.h"

namespace tevra_installer_console {

// The "Reboot after installation is complete" check box of the settings
// page; every toggle is written to the disk setting at once.
//   RebootManager screen(form, 68);  // adds one row
class RebootManager {
 public:
  RebootManager(cursesui::Form& form, int max_widgets_width);

  void setup(int max_widgets_width);
  void reboot_toggled(bool value);

  cursesui::Form& form;
  CheckBoxCallback* reboot_checkbox = nullptr;
  tevra_installer::DiskSetting& backend;
};

}  // namespace tevra_installer_console
