#include "core/setup/archive/setup.h"

#include "core/settings/archives.h"
#include "core/settings/manager.h"

namespace tevra_installer {

void DiskInstallArchive::debootstrap() {
  const auto archive = SettingsManager::components->trycast<ArchivesSetting>().selected_archive();
  extract_archive(*archive, chroot.chroot());
}

}  // namespace tevra_installer
