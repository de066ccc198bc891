#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/device/parted_objects.h"

namespace tevra_installer {

// One disk as it was read: its label and the file-system labels of its
// partitions. States made from a reading edit copies of the label, so one
// reading serves any number of states.
struct DiskReading {
  DeviceHandle device;
  // Null when the disk holds no label libparted can read.
  DiskHandle disk;
  // The file-system label of every partition that has a file system, by
  // device path; none for a file system without a label.
  std::map<std::string, std::optional<std::string>> labels;

  // Opens the disk once and reads its label, then probes the file systems of
  // its partitions. The partitions' device nodes are awaited once for the
  // whole disk, for a bounded time. Throws PartedError when libparted has no
  // such device, std::runtime_error when the partitions cannot be read (the
  // system shows no nodes for them, or a probe fails).
  static DiskReading read(const std::string& path);
};

// A disk left out of a reading, and why.
struct UnavailableDevice {
  std::string path;
  // The error that kept the disk from being read.
  std::string reason;

  bool operator==(const UnavailableDevice&) const = default;
};

// Every disk of the machine read once. A disk that cannot be read is left
// out, logged and listed with the reason; it keeps no other disk from being
// used.
struct DisksReading {
  std::vector<DiskReading> disks;
  std::vector<UnavailableDevice> unavailable;

  static DisksReading read();
};

}  // namespace tevra_installer
