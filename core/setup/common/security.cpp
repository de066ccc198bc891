#include "core/setup/common/security.h"

#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/settings/security.h"
#include "core/settings/user.h"

namespace tevra_installer {

void SecurityInstall::install() {
  std::vector<SecurityFeaturePtr> chosen;
  std::vector<std::string> packages;
  for (const auto& feature : SettingsManager::security->features) {
    if (!feature->selected)
      continue;
    chosen.push_back(feature);
    packages.insert(packages.end(), feature->packages.begin(), feature->packages.end());
  }
  if (chosen.empty()) {
    Logger::log("No security features chosen");
    return;
  }
  install_packages(packages);
  for (const auto& feature : chosen) {
    Logger::log("Enabling the security feature " + feature->ident.value());
    std::vector<std::string> argv{feature->executable.path, "enable"};
    if (feature->executable.use_username)
      argv.push_back(SettingsManager::user->username);
    if (feature->executable.chrooted) {
      run_in_target(argv);
    } else {
      // The distribution's own tools act on the target named to them.
      runner(argv, {.spargs = StartSettings{.env = {{"TEVRA_TARGET", chroot.chroot()}}}});
    }
  }
}

}  // namespace tevra_installer
