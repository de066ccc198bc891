/*
 * Gives the installation steps their shared means of acting on the target: programs go through the
 * replaceable runner behind a chroot prefix, while package work goes through apt_get of the Chroot
 * object. Refusals leave as exceptions, translatable ones for a bad package name or an unsupported
 * machine, a plain logic_error for work that is not available.
 */
#include "core/setup/common/step.h"

#include <stdexcept>

#include "core/package.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"

namespace tevra_installer {

// The step goes in as a DeferredText because it is itself a text to translate; the machine name is
// inserted as it stands.
StepNotAvailable::StepNotAvailable(const std::string& step, const std::string& machine)
    : TranslatableError({deferredtr("The installation step \"{step}\" is not available for "
                                    "{machine} machines in this version of the installer; "
                                    "nothing was written to the disks"),
                         {{"machine", machine}},
                         {{"step", DeferredText{step}}}}) {}

CommandRunner system_runner() {
  return [](const std::vector<std::string>& argv, const RunOptions& options) {
    return run_command(argv, options);
  };
}

// The target path is read here, so SettingsManager::disk must be set before a step is made.
InstallStep::InstallStep() : chroot(SettingsManager::disk->target_path), runner(system_runner()) {}

CommandResult InstallStep::run_in_target(const std::vector<std::string>& argv,
                                         const RunOptions& options) const {
  std::vector<std::string> full{"chroot", chroot.chroot()};
  // {"ls", "/"} becomes {"chroot", root, "ls", "/"}: each argument stays a word of its own and
  // needs no quoting.
  full.insert(full.end(), argv.begin(), argv.end());
  RunOptions in_target = options;
  in_target.spargs = target_start(options.spargs);
  return runner(full, in_target);
}

void InstallStep::install_packages(const std::vector<std::string>& packages) const {
  if (packages.empty())
    return;
  // Comes before the first apt-get call, so a bad name stops the step before the package lists are
  // even updated.
  check_package_names(packages);
  const StartSettings no_initramfs{.env = {{"INITRD", "No"}}};
  chroot.apt_get({"update"}, {}, no_initramfs);
  std::vector<std::string> arguments{"--show-progress", "install"};
  arguments.insert(arguments.end(), packages.begin(), packages.end());
  chroot.apt_get(arguments, {}, no_initramfs);
}

void InstallStep::check_package_names(const std::vector<std::string>& packages) {
  for (const auto& package : packages) {
    if (!is_package_name(package))
      throw TranslatableError(
          {deferredtr("Not a package name: {package}"), {{"package", package}}});
  }
}

void InstallStep::report_work(const std::string& text) {
  // The current value is handed straight back, so only the text changes.
  ProgressManager::report(ProgressManager::value(), translate(text));
}

void InstallStep::not_available(const std::string& operation) {
  throw std::logic_error("The installation step \"" + operation +
                         "\" is not available in this version of the installer");
}

}  // namespace tevra_installer
