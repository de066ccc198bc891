#pragma once

#include "console/ui/validation.h"
#include "core/settings/hostname.h"
#include "cursesui/form.h"
#include "cursesui/textfield.h"
#include "cursesui/title_text.h"

namespace tevra_installer_console {

// The host name line of the settings page. The host-name setting takes the
// typed name when validate() finds it valid.
//   HostnameManager screen(form, 31, 68);  // adds one row
class HostnameManager {
 public:
  HostnameManager(cursesui::Form& form, int select_widgets_at, int max_width);

  Validation validate();

  cursesui::Form& form;
  tevra_installer::HostnameSetting& backend;
  cursesui::TitleText<cursesui::Textfield>* hostname = nullptr;
};

}  // namespace tevra_installer_console
