#include "console/ui/hostname_manager.h"

#include "core/settings/manager.h"
#include "core/translator.h"

namespace tevra_installer_console {

HostnameManager::HostnameManager(cursesui::Form& form, int select_widgets_at, int max_width)
    : form(form), backend(*tevra_installer::SettingsManager::hostname) {
  hostname = &form.add<cursesui::TitleText<cursesui::Textfield>>(
      {.name = tevra_installer::translate("Hostname:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at, .value = backend.hostname});
}

Validation HostnameManager::validate() {
  const std::string name = hostname->value();
  if (!tevra_installer::HostnameSetting::is_valid_hostname(name))
    return {false, tevra_installer::translate("invalid hostname")};
  backend.hostname = name;
  return {true, std::nullopt};
}

}  // namespace tevra_installer_console
