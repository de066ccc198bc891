#include "core/setup/archive/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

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

namespace {

// Refuses a set-up the copy for apt would lack a file of: apt would read it.
void check_whole(const AptSetup& apt, const std::string& archive) {
  if (apt.too_many())
    throw TranslatableError(
        {deferredtr("The installed system's apt cannot be tried before the disks: system "
                    "archive \"{archive}\" holds more than {count} files in /etc/apt and the "
                    "folders of its keys, more than the installer keeps"),
         {{"archive", archive}, {"count", std::to_string(AptSetup::kMostMembers)}}});
  if (!apt.missing().empty()) {
    const std::string& file = *apt.missing().begin();
    throw TranslatableError(
        {deferredtr("The installed system's apt cannot be tried before the disks: it reads "
                    "{file} of system archive \"{archive}\", which the installer cannot keep "
                    "(a file larger than {size} MiB, or one that links lead to through other "
                    "links too many times)"),
         {{"file", "/" + file},
          {"archive", archive},
          {"size", std::to_string(apt.largest_file(file) >> 20)}}});
  }
}

}  // namespace

void DiskInstallArchive::check_repositories(bool sources_read) const {
  if (!sources_read)
    return;
  const ArchivePtr archive = chosen_archive();
  const auto verification = ArchiveVerification::of(archive->path);
  const AptSetup& apt = verification->apt_setup();
  check_whole(apt, archive->path);
  // Where the archive's configuration names places of keys or sources
  // outside what the reading of the archive keeps, the archive is read once
  // more for them.
  AptRootSetup setup{.archive = &apt, .sources_list = sources_list()};
  with_local_repositories(setup);
  auto root = std::make_shared<PrivateAptRoot>(setup);
  const AptPlaces places = root->configured_places();
  std::set<std::string> more, sources;
  for (const auto& place : places.files) {
    if (!apt.keeps(place))
      more.insert(place);
  }
  for (const auto& place : places.sources) {
    if (place != "etc/apt/sources.list" && place != "etc/apt/sources.list.d")
      sources.insert(place);
  }
  if (more.empty() && sources.empty()) {
    check_with_apt(std::move(root), SettingsManager::disk->sources);
    return;
  }
  const AptSetup wider = verification->apt_setup_with(more, sources);
  check_whole(wider, archive->path);
  setup.archive = &wider;
  check_with_apt(std::make_shared<PrivateAptRoot>(setup), SettingsManager::disk->sources);
}

std::string DiskInstallArchive::repositories_read(bool sources_read) const {
  // The archive is told as its check tells it: a few gigabytes are not read
  // again to learn that they are the same.
  const std::string path = chosen_archive()->path;
  return DiskInstall::repositories_read(sources_read) + "\narchive " + path + " " +
         file_identity(path).text();
}

void DiskInstallArchive::debootstrap() {
  Archive archive = *chosen_archive();
  if (unpacked_size_)
    archive.size = unpacked_size_;
  extract_archive(archive, chroot.chroot());
}

}  // namespace tevra_installer
