/*
 * Translates the disk layer's enumerations into libparted's names and codes and back, and supplies
 * their display texts. The functions are plain mappings that share no state. The switches have no
 * default branch, so a compiler that warns about unhandled enumerators can point out a new one;
 * the return after each switch serves Unknown or a value outside the enumeration. The reverse
 * lookups do not fail: a name they don't know gives Unknown, and a code without a known bit gives
 * Primary.
 */
#include "core/disk/device/structures.h"

#include <parted/parted.h>

namespace tevra_installer {

std::string_view value(DevicePartitionTable table) {
  switch (table) {
    case DevicePartitionTable::Msdos:
    case DevicePartitionTable::Mbr:
      return "msdos";
    case DevicePartitionTable::Gpt:
      return "gpt";
    case DevicePartitionTable::Unknown:
      break;
  }
  return "unknown";
}

// Mbr does not survive a round trip: value() turns it into "msdos", which comes back as Msdos.
DevicePartitionTable device_partition_table_from_parted_type(std::string_view name) {
  if (name == "msdos")
    return DevicePartitionTable::Msdos;
  if (name == "gpt")
    return DevicePartitionTable::Gpt;
  return DevicePartitionTable::Unknown;
}

int value(PartitionType type) {
  switch (type) {
    case PartitionType::Primary:
      return PED_PARTITION_NORMAL;
    case PartitionType::Extended:
      return PED_PARTITION_EXTENDED;
    case PartitionType::Logical:
      return PED_PARTITION_LOGICAL;
    case PartitionType::Primary_free_space:
      return PED_PARTITION_FREESPACE;
    case PartitionType::Logical_free_space:
      return PED_PARTITION_LOGICAL | PED_PARTITION_FREESPACE;
  }
  return PED_PARTITION_NORMAL;
}

bool is_free_space(PartitionType type) {
  return type == PartitionType::Primary_free_space || type == PartitionType::Logical_free_space;
}

std::string_view string(PartitionType type) {
  switch (type) {
    case PartitionType::Primary:
      return "Primary";
    case PartitionType::Extended:
      return "Extended";
    case PartitionType::Logical:
      return "Logical";
    case PartitionType::Primary_free_space:
    case PartitionType::Logical_free_space:
      return "Free space";
  }
  return "";
}

PartitionType partition_type_from_parted_type(int code) {
  // Cleared first because the next test compares the whole code: logical free space that also
  // carries the metadata bit would otherwise miss it.
  code &= ~(PED_PARTITION_METADATA | PED_PARTITION_PROTECTED);
  // Has to come before the single-bit tests, since this code also contains the free-space bit and
  // would come out as Primary_free_space.
  if (code == (PED_PARTITION_LOGICAL | PED_PARTITION_FREESPACE)) {
    return PartitionType::Logical_free_space;
  }
  if (code & PED_PARTITION_FREESPACE)
    return PartitionType::Primary_free_space;
  if (code & PED_PARTITION_EXTENDED)
    return PartitionType::Extended;
  if (code & PED_PARTITION_LOGICAL)
    return PartitionType::Logical;
  return PartitionType::Primary;
}

std::string_view string(Filesystem filesystem) {
  switch (filesystem) {
    case Filesystem::Btrfs:
      return "btrfs";
    case Filesystem::Ext2:
      return "ext2";
    case Filesystem::Ext3:
      return "ext3";
    case Filesystem::Ext4:
      return "ext4";
    case Filesystem::Fat16:
      return "fat16";
    case Filesystem::Fat32:
      return "fat32";
    case Filesystem::Jfs:
      return "jfs";
    case Filesystem::Xfs:
      return "xfs";
    case Filesystem::Swap:
      return "linux-swap";
    case Filesystem::Unknown:
      break;
  }
  return "unknown";
}

Filesystem filesystem_from_parted_type(std::string_view name) {
  // A prefix match, because libparted has several swap names, such as "linux-swap(v1)", while
  // string() gives only "linux-swap".
  if (name.rfind("linux-swap", 0) == 0)
    return Filesystem::Swap;
  // Searching through string() keeps both directions on one list of names.
  for (auto fs : kFilesystems) {
    if (fs != Filesystem::Unknown && string(fs) == name)
      return fs;
  }
  return Filesystem::Unknown;
}

int value(PartitionFlag flag) {
  switch (flag) {
    case PartitionFlag::Boot:
      return PED_PARTITION_BOOT;
    case PartitionFlag::Diag:
      return PED_PARTITION_DIAG;
    case PartitionFlag::Hidden:
      return PED_PARTITION_HIDDEN;
    case PartitionFlag::Lba:
      return PED_PARTITION_LBA;
    case PartitionFlag::Lvm:
      return PED_PARTITION_LVM;
    case PartitionFlag::Palo:
      return PED_PARTITION_PALO;
    case PartitionFlag::Prep:
      return PED_PARTITION_PREP;
    case PartitionFlag::Raid:
      return PED_PARTITION_RAID;
    case PartitionFlag::Unknown:
      break;
  }
  return 0;
}

}  // namespace tevra_installer
