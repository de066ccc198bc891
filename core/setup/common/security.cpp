/*
 * Installs the packages of the selected security features together, then runs each feature's own
 * tool with "enable". The settings check and the question whether package sources are read use the
 * same selection and package list as install(), each reading the selection afresh from the
 * settings.
 */
#include "core/setup/common/security.h"

#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/settings/security.h"
#include "core/settings/user.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

std::vector<SecurityFeaturePtr> chosen_features() {
  std::vector<SecurityFeaturePtr> chosen;
  for (const auto& feature : SettingsManager::security->features) {
    if (feature->selected)
      chosen.push_back(feature);
  }
  return chosen;
}

// Keeps the features' order, and a package that two features name appears twice.
std::vector<std::string> packages_of(const std::vector<SecurityFeaturePtr>& features) {
  std::vector<std::string> packages;
  for (const auto& feature : features)
    packages.insert(packages.end(), feature->packages.begin(), feature->packages.end());
  return packages;
}

}  // namespace

void SecurityInstall::check_settings() {
  check_package_names(packages_of(chosen_features()));
}

bool SecurityInstall::reads_package_sources() const {
  return !packages_of(chosen_features()).empty();
}

void SecurityInstall::install() {
  const std::vector<SecurityFeaturePtr> chosen = chosen_features();
  const std::vector<std::string> packages = packages_of(chosen);
  // Tests the features, not the packages: one that brings no package must still be enabled below.
  if (chosen.empty()) {
    Logger::log("No security features chosen");
    return;
  }
  const std::string work = deferredtr("Applying the additional OS settings");
  report_work(work);
  install_packages(packages);
  // apt-get's progress reports have named the stage again.
  if (!packages.empty())
    report_work(work);
  // Runs after the packages are in, in the order of the settings' list; the arguments are the
  // tool's path, "enable" and, where asked for, the user's name.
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
