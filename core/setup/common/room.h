#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive/initramfs_sources.h"
#include "core/disk/device/system_state.h"
#include "core/tar_walk.h"
#include "core/translator.h"

namespace tevra_installer {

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
// its mount point and not below a deeper one, in whole 4 KiB blocks), a
// tenth more for the file system's own tables, what building the initramfs
// takes there (its scratch space where /var/tmp lies, its images where /boot
// lies) and room for what the installation writes there afterwards: 256 MiB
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

// What debootstrap installs is not known beforehand; what is: a separate
// /boot gets the kernel, the initramfs built with Debian's standard
// modules and the boot loader's files, which never fit in less than 32 MiB.
// Throws RoomRefused for a smaller one.
void check_room_for_debootstrap(const std::vector<FileSystemRoom>& file_systems);

}  // namespace tevra_installer
