#include "core/setup/archive/setup.h"

#include "core/archive_verification.h"
#include "core/settings/archives.h"
#include "core/settings/manager.h"
#include "core/setup/common/room.h"

namespace tevra_installer {

namespace {

ArchivePtr chosen_archive() {
  return SettingsManager::components->trycast<ArchivesSetting>().selected_archive();
}

}  // namespace

void DiskInstallArchive::check_settings() {
  check_before_disks();
  const ArchivePtr archive = chosen_archive();
  unpacked_size_ = check_archive(*archive);
  // A file system too small is otherwise found by tar, or by the boot
  // loader, with the disks written and the system half installed.
  const auto verification = ArchiveVerification::of(archive->path);
  check_room_for_archive(layout_file_systems(), verification->folders(),
                         verification->initramfs_room(), archive->path);
}

bool DiskInstallArchive::reads_package_sources() const {
  const auto& installed = ArchiveVerification::of(chosen_archive()->path)->installed_packages();
  return lacks_kernel_or_boot_loader(
      [&](const std::string& package) { return installed.contains(package); });
}

void DiskInstallArchive::check_repositories(bool sources_read) const {
  if (sources_read)
    check_package_sources({});
}

ReleaseKeys DiskInstallArchive::package_source_keys() const {
  const ArchivePtr archive = chosen_archive();
  return {.keyrings = ArchiveVerification::of(archive->path)->apt_keys(),
          .holder = {deferredtr("the keys apt trusts in system archive \"{archive}\""),
                     {{"archive", archive->path}}}};
}

void DiskInstallArchive::debootstrap() {
  Archive archive = *chosen_archive();
  if (unpacked_size_)
    archive.size = unpacked_size_;
  extract_archive(archive, chroot.chroot());
}

}  // namespace tevra_installer
