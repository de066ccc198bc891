#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/disk/device/structures.h"
#include "core/file_io.h"

namespace tevra_installer {

// Content that libblkid names where libparted sees no file system it knows
// (NTFS, exFAT, FAT12) or nothing at all (an encrypted volume, an LVM or
// RAID member on the whole disk).
struct FoundContent {
  // libblkid's TYPE and VERSION: "crypto_LUKS" and "2", "vfat" and "FAT12".
  std::string type;
  std::optional<std::string> version;
  std::optional<std::string> label;

  bool operator==(const FoundContent&) const = default;
};

// A member of a software or firmware RAID: content that only the array
// reads, whatever file system its data area shows.
bool is_raid_member(const FoundContent& content);

// The name the user reads, in the installer language: "LUKS2 encrypted
// volume", "LVM physical volume", "fat12", "ntfs".
std::string content_name(const FoundContent& content);

// A partition of a table that libparted refuses to read, as libblkid reads it.
struct FoundPartition {
  // The path the kernel gives the partition's node, which may not exist.
  std::string path;
  int number = 0;
  // In bytes from the start of the disk.
  long long start = 0;
  long long length = 0;
  std::optional<FoundContent> content;

  bool operator==(const FoundPartition&) const = default;
};

// A partition table libblkid reads although libparted does not: a GPT with a
// damaged header, msdos entries that overlap.
struct UnreadableTable {
  // libblkid's PTTYPE: "gpt", "dos".
  std::string type;
  std::vector<FoundPartition> partitions;

  bool operator==(const UnreadableTable&) const = default;
};

// What a disk without a usable label holds as a whole: content on the
// disk itself or a table libparted could not read; neither for a blank disk.
struct WholeDiskContent {
  std::optional<FoundContent> content;
  std::optional<UnreadableTable> table;

  bool empty() const { return !content && !table; }
  // One line for the user: the content's name, or "unreadable gpt partition
  // table"; none for a blank disk.
  std::optional<std::string> text() const;

  bool operator==(const WholeDiskContent&) const = default;
};

// The path of partition `number` of the disk, as the kernel names its node:
// "/dev/sda1", "/dev/nvme0n1p1", "/dev/loop0p1".
std::string partition_node_path(const std::string& disk_path, int number);

// Probes the whole disk with libblkid: a signature on the disk itself wins
// over a partition table (an exFAT boot sector reads as an empty msdos one).
// With `with_table` false only signatures are looked for. Throws
// std::runtime_error when the disk cannot be read.
WholeDiskContent probe_whole_disk(const std::string& path, bool with_table = true);

// What a probe of a region looks for.
enum class RegionProbe {
  // Every signature: libparted names no file system there.
  Everything,
  // A RAID member alone, where libparted names a file system: a member
  // whose superblock lies at its end (metadata 0.90 and 1.0) starts with
  // the file system of the array. On a partition only a member of a
  // software RAID: firmware RAID keeps its metadata at a whole disk's end.
  PartitionRaidMember,
  WholeDiskRaidMember,
};

// A region of a disk to probe, in bytes from the disk's start.
struct ProbedRegion {
  long long start = 0;
  long long length = 0;
  RegionProbe probe = RegionProbe::Everything;
};

// The probes of a disk's regions, through one open of the disk itself, so
// that partition nodes need not exist. Made as soon as the regions are
// known, it asks the kernel at once for every place its RAID member check
// reads: probe() then finds them read, however much else was read
// meanwhile (other disks among it), instead of waiting for them in turn.
// A partition is handed to libblkid's RAID probes only when the md
// superblock magic lies at one of the places of the md metadata versions.
//   RegionProber prober(disk, regions);  // ... other work ...
//   auto found = prober.probe();
class RegionProber {
 public:
  // Throws std::runtime_error when the disk cannot be opened; no region,
  // no open.
  RegionProber(std::string disk_path, std::vector<ProbedRegion> regions);

  // What libblkid names on each region; none where it names nothing.
  // Throws std::runtime_error when the disk cannot be read.
  std::vector<std::optional<FoundContent>> probe() const;

  // The label of the file system libparted names `found` on region `index`,
  // read as PartitionUtils::read_label reads it from the partition's node;
  // none when it has none. Throws std::runtime_error when the disk cannot be
  // read.
  std::optional<std::string> label(std::size_t index, Filesystem found) const;

 private:
  std::optional<FoundContent> probe_raid_member(const ProbedRegion& region) const;

  std::string disk_path_;
  std::vector<ProbedRegion> regions_;
  FileDescriptor fd_;
};

}  // namespace tevra_installer
