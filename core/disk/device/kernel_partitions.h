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
// "partx -u" does, in two steps with the table write between them.
//
// First the partitions that go or move are removed; unchanged ones are left
// alone, so one in use that the table keeps stays usable. Returns the removed
// ones. When the kernel refuses one (it is in use, as a rule), the ones
// already removed are added back and std::runtime_error names it.
std::vector<KernelPartition> remove_kernel_partitions(const std::string& disk_path,
                                                      const KernelDisk& now,
                                                      const std::vector<KernelPartition>& wanted);
// Then the new and moved ones are added: those of `wanted` that `before`,
// the view before the removal, does not hold exactly so. Throws
// std::runtime_error naming the partitions the kernel refused.
void add_kernel_partitions(const std::string& disk_path, const KernelDisk& before,
                           const std::vector<KernelPartition>& wanted);

}  // namespace tevra_installer
