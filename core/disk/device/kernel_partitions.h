#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {

// A partition as the kernel knows it, in bytes from the start of the disk.
struct KernelPartition {
  int number = 0;
  long long start = 0;
  long long length = 0;

  bool operator==(const KernelPartition&) const = default;
};

// The kernel's view of a whole disk, read from sysfs.
struct KernelDisk {
  std::vector<KernelPartition> partitions;
  // The highest partition number the kernel takes for the disk; 0 when the
  // disk takes none (a loop device attached without partition scanning).
  int max_number = 0;
};

// None when the path is not a whole-disk block device that sysfs shows.
std::optional<KernelDisk> read_kernel_disk(const std::string& disk_path);

// Tells the kernel that the disk's partitions are now `wanted`, as
// "partx -u" does: partitions that went or moved are removed first, then the
// new and moved ones are added; unchanged ones are left alone, so one in use
// that the table keeps stays usable. Throws std::runtime_error naming the
// partitions the kernel refused (one in use that had to go, as a rule).
void update_kernel_partitions(const std::string& disk_path, const KernelDisk& now,
                              const std::vector<KernelPartition>& wanted);

}  // namespace tevra_installer
