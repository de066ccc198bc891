#include "core/setup/archive/setup.h"

#include "core/settings/archives.h"
#include "core/settings/manager.h"

namespace tevra_installer {

namespace {

ArchivePtr chosen_archive() {
  return SettingsManager::components->trycast<ArchivesSetting>().selected_archive();
}

}  // namespace

void DiskInstallArchive::check_settings() {
  check_before_disks();
  unpacked_size_ = check_archive(*chosen_archive());
}

void DiskInstallArchive::debootstrap() {
  Archive archive = *chosen_archive();
  if (unpacked_size_)
    archive.size = unpacked_size_;
  extract_archive(archive, chroot.chroot());
}

}  // namespace tevra_installer
