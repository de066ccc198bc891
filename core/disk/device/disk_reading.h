#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/device/device_reader.h"
#include "core/disk/device/disk_content.h"
#include "core/disk/device/parted_objects.h"

namespace tevra_installer {

// One disk as it was read: its label, the file-system labels of its
// partitions and what libblkid names where libparted names nothing. States
// made from a reading edit copies of the label, so one reading serves any
// number of states.
struct DiskReading {
  DeviceHandle device;
  // Null when the disk holds no label libparted can read, and when the
  // label it reads holds no partition while libblkid names a signature on
  // the whole disk (an exFAT boot sector reads as an empty msdos table).
  DiskHandle disk;
  // The file-system label of every partition that has a file system, by
  // device path; none for a file system without a label.
  std::map<std::string, std::optional<std::string>> labels;
  // What libblkid names on the partitions for which libparted knows no file
  // system (NTFS, exFAT, an encrypted volume) or FAT16, which may be FAT12,
  // by device path.
  std::map<std::string, FoundContent> contents;
  // Without a label: what the disk holds as a whole.
  WholeDiskContent whole_disk;

  // Opens the disk once and reads its label, then probes the file systems of
  // its partitions. The partitions' device nodes are awaited once for the
  // whole disk, for a bounded time. Throws PartedError when libparted has no
  // such device, std::runtime_error when the partitions cannot be read (the
  // system shows no nodes for them, or a probe fails).
  static DiskReading read(const std::string& path);

  // The name the user reads for the file system of a partition of the
  // label at `path`: what libblkid named there, else libparted's name; none
  // when neither names one.
  std::optional<std::string> filesystem_name(const PedPartition& entry,
                                             const std::string& path) const;

  // What the disk holds as a whole, as one line for the user: content
  // without a table, an unreadable table, or a file system on the whole disk
  // ("ext4"); none for a disk with a partition table, or a blank one.
  std::optional<std::string> whole_disk_text() const;
};

// A disk chooser's line for the disk: DeviceReader::device_string, then what
// the disk holds as a whole, when it holds something there ("/dev/sdb
// (20.00 Gb): LUKS2 encrypted volume"). A disk that cannot be read gets the
// first part alone.
std::string disk_choice_text(const BlockDevice& device);

// A disk left out of a reading, and why.
struct UnavailableDevice {
  std::string path;
  // The error that kept the disk from being read.
  std::string reason;

  bool operator==(const UnavailableDevice&) const = default;
};

// Every disk of the machine read once: every label first, then the probes
// of each disk, whose reads were asked for with its label. A disk that
// cannot be read is left out, logged and listed with the reason; it keeps
// no other disk from being used.
struct DisksReading {
  std::vector<DiskReading> disks;
  std::vector<UnavailableDevice> unavailable;

  static DisksReading read();
};

}  // namespace tevra_installer
