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

namespace {

// Why the archive's apt would check the source with no key, for a person.
DeferredText keys_problem(const AptKeys::SourceKeys& keys, const std::string& archive) {
  using Problem = AptKeys::SourceKeys::Problem;
  const std::vector<std::pair<std::string, std::string>> values{
      {"entry", keys.entry}, {"file", keys.problem_file}, {"archive", archive}};
  switch (keys.problem) {
    case Problem::InvalidSignedBy:
      return {deferredtr("{entry} of system archive \"{archive}\" gives a Signed-By that is "
                         "neither key files nor fingerprints, and apt then reads no package "
                         "source"),
              values};
    case Problem::Conflicting:
      return {deferredtr("{entry} and {file} of system archive \"{archive}\" give it different "
                         "keys (Signed-By), and apt then reads no package source"),
              values};
    case Problem::NotKept:
      return {deferredtr("{file}, the key file {entry} of system archive \"{archive}\" names, "
                         "comes before that entry in the archive and lies outside /etc/apt and "
                         "/usr/share/keyrings, so it could not be checked: keep it in one of "
                         "these folders"),
              values};
    case Problem::Missing:
    case Problem::None:
      break;
  }
  return {deferredtr("{file}, the key file {entry} of system archive \"{archive}\" names, is "
                     "not in the archive"),
          values};
}

}  // namespace

ReleaseKeys DiskInstallArchive::package_source_keys(const Repository& source) const {
  const ArchivePtr archive = chosen_archive();
  const auto keys = ArchiveVerification::of(archive->path)
                        ->apt_keys()
                        .source_keys(repository_address(source), suite());
  ReleaseKeys release_keys{.keyrings = keys.keyrings, .fingerprints = keys.fingerprints};
  if (keys.entry.empty())
    release_keys.holder = {deferredtr("the keys apt trusts in system archive \"{archive}\""),
                           {{"archive", archive->path}}};
  else
    release_keys.holder = {
        deferredtr("the keys {entry} of system archive \"{archive}\" names (Signed-By)"),
        {{"entry", keys.entry}, {"archive", archive->path}}};
  if (keys.problem != AptKeys::SourceKeys::Problem::None)
    release_keys.missing = keys_problem(keys, archive->path);
  return release_keys;
}

AptDateChecks DiskInstallArchive::apt_date_checks() const {
  return ArchiveVerification::of(chosen_archive()->path)->apt_keys().date_checks();
}

void DiskInstallArchive::debootstrap() {
  Archive archive = *chosen_archive();
  if (unpacked_size_)
    archive.size = unpacked_size_;
  extract_archive(archive, chroot.chroot());
}

}  // namespace tevra_installer
