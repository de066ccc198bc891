#include "core/setup/common/step.h"

#include <stdexcept>

#include "core/settings/disk.h"
#include "core/settings/manager.h"

namespace tevra_installer {

CommandRunner system_runner() {
  return [](const std::vector<std::string>& argv, const RunOptions& options) {
    return run_command(argv, options);
  };
}

InstallStep::InstallStep() : chroot(SettingsManager::disk->target_path), runner(system_runner()) {}

void InstallStep::not_available(const std::string& operation) {
  throw std::logic_error("The installation step \"" + operation +
                         "\" is not available in this version of the installer");
}

}  // namespace tevra_installer
