#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/initramfs_sources.h"
#include "core/disk/device/system_state.h"
#include "core/tar_walk.h"
#include "core/translator.h"

namespace tevra_installer {

class ArchiveVerification;

// A file system of the chosen layout that the installation writes to.
struct FileSystemRoom {
  std::string mountpoint;  // "/", "/var"
  std::string partition;   // the partition's device path
  std::int64_t bytes = 0;  // the partition's size
  // Whether a larger disk would give it more room (PartitionState::grows_with_disk).
  bool grows_with_disk = false;
};

// A file system too small for what the installation puts on it.
class RoomRefused : public TranslatableError {
 public:
  using TranslatableError::TranslatableError;
};

// The partitions of the state that get a mount point (swap aside).
std::vector<FileSystemRoom> file_systems_of(const SystemState& state);
// The same of the chosen layout; none without a layout.
std::vector<FileSystemRoom> layout_file_systems();

// Each file system must hold what the archive puts on it (the files below
// its mount point and not below a deeper one, in whole 4 KiB blocks), what
// building the initramfs takes there (its scratch space where /var/tmp lies,
// its images where /boot lies), a tenth of both more for the file system's
// own tables, and room for what the installation writes there afterwards: 256 MiB
// on the root (package lists and logs), 32 MiB on a separate /boot (the boot
// loader's files) and 32 MiB on any other the archive puts files on. One the
// archive puts nothing on and the initramfs does not use is not measured.
// Throws RoomRefused naming the first file system, in the layout's order,
// without that room; where the initramfs takes a part, it says what would
// give the room: a larger partition, or disk where the partition grows with
// the disk, or, for a root that holds /var/tmp, a partition of its own for
// /var.
void check_room_for_archive(const std::vector<FileSystemRoom>& file_systems,
                            const FolderBytes& folders, const InitramfsRoom& initramfs,
                            const std::string& archive);

// The reading of the chosen system archive (ArchiveVerification::of),
// started by the first call; null for an installation without system
// archives.
std::shared_ptr<ArchiveVerification> chosen_archive_reading();
// Whether the chosen system archive is still being read.
bool chosen_archive_being_read();
// Returns once the chosen archive's reading has ended. An archive it refuses
// is not refused here: the check before the disks refuses it.
void wait_for_chosen_archive();

// What check_room_for_archive says of the file systems and the chosen
// archive, known without waiting: none while the archive is being read,
// without system archives, and for an archive its reading refused, whose
// refusal is the archive's own and shown as such.
std::optional<DeferredText> archive_room_problem(const std::vector<FileSystemRoom>& file_systems);

// What a front end polls on its UI thread to show a layout's room refusal
// when the archive's reading ends while the layout is on screen: the chosen
// archive and whether its reading is done. The reading thread is only asked,
// under its lock, whether it is done.
//   if (watch.changed()) show_layout_again();
class ArchiveReadingWatch {
 public:
  // True when the chosen archive, or whether its reading is done, is other
  // than the last call saw (the first call saw nothing).
  bool changed();

 private:
  std::optional<std::pair<std::string, bool>> seen_;
};

// What debootstrap installs is not known beforehand; what is: a separate
// /boot gets the kernel, the initramfs built with Debian's standard
// modules and the boot loader's files, which never fit in less than 32 MiB.
// Throws RoomRefused for a smaller one.
void check_room_for_debootstrap(const std::vector<FileSystemRoom>& file_systems);

}  // namespace tevra_installer
