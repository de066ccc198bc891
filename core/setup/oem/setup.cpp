#include "core/setup/oem/setup.h"

#include "core/setup/oem/hostname.h"
#include "core/setup/oem/user.h"
#include "core/translator.h"

namespace tevra_installer {

SetupOEM::SetupOEM()
    : Setup(make_steps<DiskInstall, TasksInstall, SecurityInstall, DateTimeInstall, TimezoneInstall,
                       HostnameInstallOEM, LayoutInstall, LocaleInstall, UserInstallOEM>()) {
  chroot = Chroot("/");
}

void SetupOEM::setup() {
  run_and_report([this] {
    ProgressManager::change_progress(0, 50, translate("Setting hostname"));
    hostname->install();
    ProgressManager::change_progress(50, 100, translate("Creating users"));
    user->install();
  });
}

}  // namespace tevra_installer
