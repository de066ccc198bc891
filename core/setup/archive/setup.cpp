#include "core/setup/archive/setup.h"

#include <algorithm>

#include "core/archive_verification.h"
#include "core/settings/archives.h"
#include "core/settings/disk.h"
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
  if (!sources_read)
    return;
  const ArchivePtr archive = chosen_archive();
  const AptSetup& apt = ArchiveVerification::of(archive->path)->apt_setup();
  // A file apt reads that could not be kept: apt would read it, its copy
  // here would lack it.
  if (!apt.missing().empty())
    throw TranslatableError(
        {deferredtr("The installed system's apt cannot be tried before the disks: it reads "
                    "{file} of system archive \"{archive}\", which the installer cannot keep "
                    "(a file larger than {size} MiB, or one that links lead to through other "
                    "links too many times)"),
         {{"file", "/" + *apt.missing().begin()},
          {"archive", archive->path},
          {"size", std::to_string(AptSetup::kLargestFile >> 20)}}});
  std::vector<std::string> architectures{deb_arch()};
  for (const auto& foreign : apt.foreign_architectures()) {
    if (std::find(architectures.begin(), architectures.end(), foreign) == architectures.end())
      architectures.push_back(foreign);
  }
  check_with_apt({.archive = &apt, .sources_list = sources_list(), .architectures = architectures},
                 SettingsManager::disk->sources);
}

void DiskInstallArchive::debootstrap() {
  Archive archive = *chosen_archive();
  if (unpacked_size_)
    archive.size = unpacked_size_;
  extract_archive(archive, chroot.chroot());
}

}  // namespace tevra_installer
