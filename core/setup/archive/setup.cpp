#include "core/setup/archive/setup.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "core/disk/disks_layouts_manager.h"
#include "core/settings/archives.h"
#include "core/settings/manager.h"

namespace tevra_installer {

namespace {

ArchivePtr chosen_archive() {
  return SettingsManager::components->trycast<ArchivesSetting>().selected_archive();
}

constexpr std::int64_t kMiB = 1 << 20;

// What the unpacked system takes on its file systems beyond its own bytes: a
// tenth of them for the file systems' tables and journal and for files
// rounded up to whole blocks, and 256 MiB for what the steps after the
// unpacking add before any package (initramfs, package lists, logs).
std::int64_t margin(std::int64_t unpacked) {
  return unpacked / 10 + 256 * kMiB;
}

// The bytes of the chosen layout's partitions that take what the archive
// holds below /, /usr and /var; none without a layout with a root, which
// the layout's own check refuses.
std::optional<std::int64_t> room_for_the_system() {
  const auto& layout = SettingsManager::disk_layout.shared();
  if (!layout || !layout->current_system_state())
    return std::nullopt;
  std::int64_t room = 0;
  bool root = false;
  for (const auto& device : layout->current_system_state()->devices_states()) {
    for (const auto& partition : device->partitions_states()) {
      const auto& mountpoint = partition->mountpoint();
      if (!mountpoint || mountpoint->is_swap())
        continue;
      std::string folder = std::filesystem::path(mountpoint->string()).lexically_normal().string();
      while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
      if (folder != "/" && folder != "/usr" && folder != "/var")
        continue;
      root = root || folder == "/";
      const Size size = partition->size();
      room += size.sectors() * size.sector_size();
    }
  }
  return root ? std::optional(room) : std::nullopt;
}

}  // namespace

void DiskInstallArchive::check_settings() {
  check_before_disks();
  const ArchivePtr archive = chosen_archive();
  unpacked_size_ = check_archive(*archive);
  // A root too small is otherwise found by tar, with the disks written and
  // nothing installed. Taken together, the partitions at /, /usr and /var
  // are a simple rule that never refuses a layout that would do.
  const auto room = room_for_the_system();
  const std::int64_t needed = *unpacked_size_ + margin(*unpacked_size_);
  if (room && *room < needed)
    throw std::runtime_error(fmt::format(
        "The root file system, with /usr and /var where they are separate, has {} MiB; system "
        "archive \"{}\" needs {} MiB: {} MiB unpacked and {} MiB to spare",
        *room / kMiB, archive->path, (needed + kMiB - 1) / kMiB,
        (*unpacked_size_ + kMiB - 1) / kMiB, (margin(*unpacked_size_) + kMiB - 1) / kMiB));
}

void DiskInstallArchive::debootstrap() {
  Archive archive = *chosen_archive();
  if (unpacked_size_)
    archive.size = unpacked_size_;
  extract_archive(archive, chroot.chroot());
}

}  // namespace tevra_installer
