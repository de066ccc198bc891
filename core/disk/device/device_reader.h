#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/device/structures.h"
#include "core/settings/structures.h"

namespace tevra_installer {

// A disk or partition as the installer shows and names it.
struct BlockDevice {
  // The device path, e.g. "/dev/sda"; the path as given when no such device
  // exists (a partition that so far lives only in memory).
  std::string device_node;
  // The maker's model text, blanks trimmed; empty when the kernel knows none.
  std::string model;
  // 0 when unknown.
  std::uint64_t size_bytes = 0;

  bool operator==(const BlockDevice&) const = default;
};

// The machine's disks, read from sysfs through libudev (which needs no udev
// daemon for this), and file-system identities probed with libblkid.
class DeviceReader {
 public:
  DeviceReader() = delete;

  // Whole disks that can take an installation, ordered by device path with
  // numbers compared as numbers (sda < sdb < sdaa, nvme0n2 < nvme0n10).
  // Left out: loop, RAM, zram, device-mapper, software-RAID, network-block,
  // floppy and optical devices, read-only and hidden devices, empty drives.
  // In the test environment the list is exactly the loop devices named in
  // TEVRA_INSTALLER_DEVICES (separated by ':' or ','), in that order; a name
  // that is not an attached whole loop device throws std::runtime_error.
  static std::vector<BlockDevice> all_physical_devices();

  // The device at a path (a symbolic link leads to its device). A path that is
  // no block device gives a device with that path alone, so that a partition
  // that exists only in memory can still be named.
  static BlockDevice path_to_device(const std::string& path);

  // One line: path, model and size, e.g. "/dev/sda QEMU HARDDISK (20.00 Gb)".
  static std::string device_string(const BlockDevice& device);

  // The console's one-line summary of the disk choice: the installing type
  // and the target disk, or the text shown when there is no disk to install on.
  static std::string type_device_string(InstallingType type,
                                        const std::optional<BlockDevice>& device);

  // The UUID of the file system on a partition, probed afresh from the disk.
  // Throws std::runtime_error when the partition cannot be read or carries no
  // file system with a UUID: a table entry without one would not mount.
  static std::string get_device_uuid(const std::string& partition_path);
};

namespace detail {

// What libblkid finds on a device, probed afresh (no cache).
struct ProbedFilesystem {
  // Nothing found, or signatures of more than one file system.
  bool identified = false;
  std::optional<std::string> type;
  std::optional<std::string> label;
  std::optional<std::string> uuid;
};

// Which signatures a probe looks at.
enum class ProbeScope {
  // Every signature libblkid knows.
  All,
  // For the label of a file system libparted found: all but ZFS pool
  // members and XFS external logs, which libparted never reports as file
  // systems. Their probes read 1 MiB and 256 KiB, most of a probe's time.
  FileSystemLabel,
};

// std::runtime_error when the device cannot be opened or read. With
// `found`, the file system libparted found there, FileSystemLabel looks
// for the signatures of that kind alone; Filesystem::Unknown has none.
ProbedFilesystem probe_filesystem(const std::string& path, ProbeScope scope = ProbeScope::All,
                                  std::optional<Filesystem> found = std::nullopt);

// As probe_filesystem, on `length` bytes from `offset` of the device open
// as `fd` (the rest of it with 0): a partition read through its disk, without
// an open of its own node. `path` names the device in errors.
ProbedFilesystem probe_filesystem_at(int fd, long long offset, long long length,
                                     const std::string& path, ProbeScope scope = ProbeScope::All,
                                     std::optional<Filesystem> found = std::nullopt);

// Erases every file-system, RAID and partition-table signature libblkid
// finds on the device, as "wipefs --all" does, and writes the erasure
// through. std::runtime_error when the device cannot be opened or written.
void wipe_signatures(const std::string& path);

}  // namespace detail

}  // namespace tevra_installer
