#include "core/setup/common/room.h"

#include <filesystem>
#include <stdexcept>

#include "core/archive_verification.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/archives.h"
#include "core/settings/manager.h"

namespace tevra_installer {
namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kRootReserve = 256 * kMiB, kBootReserve = 32 * kMiB,
                       kOtherReserve = 32 * kMiB, kDebootstrapBoot = 32 * kMiB;

// "/var/" and "/var" are one mount point.
std::string normal_mountpoint(const std::string& mountpoint) {
  std::string folder = std::filesystem::path(mountpoint).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

// What the installation writes on the file system after the archive: none
// where the archive puts nothing and it holds neither the root nor /boot.
std::int64_t reserve(const std::string& mountpoint, std::int64_t landing) {
  if (mountpoint == "/")
    return kRootReserve;
  if (mountpoint == "/boot")
    return kBootReserve;
  return landing > 0 ? kOtherReserve : 0;
}

// The mount point of the file system that holds the folder: the deepest at
// or above it.
std::string holder_of(const std::string& folder, const std::vector<FileSystemRoom>& file_systems) {
  std::string holder;
  for (const auto& file_system : file_systems) {
    const std::string& mountpoint = file_system.mountpoint;
    const bool above = mountpoint == "/" || folder == mountpoint ||
                       (folder.starts_with(mountpoint) && folder[mountpoint.size()] == '/');
    if (above && mountpoint.size() > holder.size())
      holder = mountpoint;
  }
  return holder;
}

// What building the initramfs takes on the file system at the mount point:
// its scratch space on the one that holds /var/tmp, the images on the one
// that holds /boot, both at once where one holds both.
std::int64_t initramfs_bytes(const std::string& mountpoint,
                             const std::vector<FileSystemRoom>& file_systems,
                             const InitramfsRoom& initramfs) {
  std::int64_t bytes = 0;
  if (holder_of("/var/tmp", file_systems) == mountpoint)
    bytes += initramfs.scratch;
  if (holder_of("/boot", file_systems) == mountpoint)
    bytes += initramfs.images;
  return bytes;
}

// The refusal of a file system short of room where the initramfs takes a
// part, with what would give it that room: a larger disk only where the
// partition grows with the disk, and, since the initramfs is built where
// /var/tmp lies, a /var of its own, which takes that off the root.
std::string initramfs_refusal(const FileSystemRoom& file_system,
                              const std::vector<FileSystemRoom>& file_systems) {
  const bool var_of_its_own =
      file_system.mountpoint == "/" && holder_of("/var/tmp", file_systems) == "/";
  if (var_of_its_own && file_system.grows_with_disk)
    return deferredtr(
        "The file system at {mountpoint} ({partition}) has {room} MiB, too little for the system "
        "archive \"{archive}\": it needs {needed} MiB, {files} MiB of files from the archive, "
        "{initramfs} MiB to build the initramfs and {spare} MiB to spare. A larger partition or "
        "disk gives it that room, or a partition of its own for /var, where the initramfs is "
        "built");
  if (var_of_its_own)
    return deferredtr(
        "The file system at {mountpoint} ({partition}) has {room} MiB, too little for the system "
        "archive \"{archive}\": it needs {needed} MiB, {files} MiB of files from the archive, "
        "{initramfs} MiB to build the initramfs and {spare} MiB to spare. A larger partition "
        "gives it that room, or a partition of its own for /var, where the initramfs is built");
  if (file_system.grows_with_disk)
    return deferredtr(
        "The file system at {mountpoint} ({partition}) has {room} MiB, too little for the system "
        "archive \"{archive}\": it needs {needed} MiB, {files} MiB of files from the archive, "
        "{initramfs} MiB to build the initramfs and {spare} MiB to spare. A larger partition or "
        "disk gives it that room");
  return deferredtr(
      "The file system at {mountpoint} ({partition}) has {room} MiB, too little for the system "
      "archive \"{archive}\": it needs {needed} MiB, {files} MiB of files from the archive, "
      "{initramfs} MiB to build the initramfs and {spare} MiB to spare. A larger partition gives "
      "it that room");
}

std::string mib_up(std::int64_t bytes) {
  return std::to_string((bytes + kMiB - 1) / kMiB);
}

std::string mib_down(std::int64_t bytes) {
  return std::to_string(bytes / kMiB);
}

}  // namespace

std::vector<FileSystemRoom> file_systems_of(const SystemState& state) {
  std::vector<FileSystemRoom> file_systems;
  for (const auto& device : state.devices_states()) {
    for (const auto& partition : device->partitions_states()) {
      const auto& mountpoint = partition->mountpoint();
      if (!mountpoint || mountpoint->is_swap() || mountpoint->string().empty())
        continue;
      const Size size = partition->size();
      file_systems.push_back({.mountpoint = normal_mountpoint(mountpoint->string()),
                              .partition = partition->path(),
                              .bytes = size.sectors() * size.sector_size(),
                              .grows_with_disk = partition->grows_with_disk()});
    }
  }
  return file_systems;
}

std::vector<FileSystemRoom> layout_file_systems() {
  const auto& layout = SettingsManager::disk_layout.shared();
  if (!layout || !layout->current_system_state())
    return {};
  return file_systems_of(*layout->current_system_state());
}

void check_room_for_archive(const std::vector<FileSystemRoom>& file_systems,
                            const FolderBytes& folders, const InitramfsRoom& initramfs,
                            const std::string& archive) {
  std::vector<std::string> mountpoints;
  for (const auto& file_system : file_systems)
    mountpoints.push_back(file_system.mountpoint);
  const auto landing = folders.on_mountpoints(mountpoints);
  for (const auto& file_system : file_systems) {
    const std::int64_t files = landing.at(file_system.mountpoint);
    const std::int64_t building = initramfs_bytes(file_system.mountpoint, file_systems, initramfs);
    // The file system's own tables (its journal, its inodes) grow with it:
    // a tenth of what is written there, the initramfs as much as the files.
    const std::int64_t needed =
        files + building + (files + building) / 10 + reserve(file_system.mountpoint, files);
    if (file_system.bytes >= needed)
      continue;
    // The parts shown add up to the whole.
    const std::int64_t needed_mib = (needed + kMiB - 1) / kMiB;
    const std::int64_t files_mib = (files + kMiB - 1) / kMiB;
    const std::int64_t building_mib = (building + kMiB - 1) / kMiB;
    std::vector<std::pair<std::string, std::string>> values{
        {"mountpoint", file_system.mountpoint},
        {"partition", file_system.partition},
        {"room", mib_down(file_system.bytes)},
        {"archive", archive},
        {"needed", std::to_string(needed_mib)},
        {"files", std::to_string(files_mib)},
        {"spare", std::to_string(needed_mib - files_mib - building_mib)}};
    if (building == 0)
      throw RoomRefused(
          {deferredtr("The file system at {mountpoint} ({partition}) has {room} MiB, too little "
                      "for the system archive \"{archive}\": it needs {needed} MiB, {files} MiB of "
                      "files from the archive and {spare} MiB to spare"),
           std::move(values)});
    values.emplace_back("initramfs", std::to_string(building_mib));
    throw RoomRefused({initramfs_refusal(file_system, file_systems), std::move(values)});
  }
}

std::shared_ptr<ArchiveVerification> chosen_archive_reading() {
  const auto archives =
      std::dynamic_pointer_cast<ArchivesSetting>(SettingsManager::components.shared());
  if (!archives)
    return nullptr;
  try {
    return ArchiveVerification::of(archives->selected_archive()->path);
  } catch (const std::out_of_range&) {
    return nullptr;  // none chosen: the check before the disks says so
  }
}

bool chosen_archive_being_read() {
  const auto reading = chosen_archive_reading();
  return reading && !reading->done();
}

void wait_for_chosen_archive() {
  const auto reading = chosen_archive_reading();
  if (!reading)
    return;
  try {
    reading->unpacked_size();
  } catch (const ArchiveRefused&) {
  }
}

std::optional<DeferredText> archive_room_problem(const std::vector<FileSystemRoom>& file_systems) {
  const auto reading = chosen_archive_reading();
  if (!reading || !reading->done())
    return std::nullopt;
  try {
    check_room_for_archive(file_systems, reading->folders(), reading->initramfs_room(),
                           reading->path());
  } catch (const ArchiveRefused&) {
  } catch (const RoomRefused& e) {
    return e.text();
  }
  return std::nullopt;
}

bool ArchiveReadingWatch::changed() {
  const auto reading = chosen_archive_reading();
  std::pair<std::string, bool> now;
  if (reading)
    now = {reading->path(), reading->done()};
  if (seen_ == now)
    return false;
  seen_ = std::move(now);
  return true;
}

void check_room_for_debootstrap(const std::vector<FileSystemRoom>& file_systems) {
  for (const auto& file_system : file_systems) {
    if (file_system.mountpoint != "/boot" || file_system.bytes >= kDebootstrapBoot)
      continue;
    throw RoomRefused(
        {deferredtr("The file system at {mountpoint} ({partition}) has {room} MiB; the kernel, "
                    "its initramfs and the boot loader need at least {needed} MiB"),
         {{"mountpoint", file_system.mountpoint},
          {"partition", file_system.partition},
          {"room", mib_down(file_system.bytes)},
          {"needed", mib_up(kDebootstrapBoot)}}});
  }
}

}  // namespace tevra_installer
