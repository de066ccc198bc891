#pragma once

#include <array>
#include <string_view>

namespace tevra_installer {

// Enumerations of the disk layer with their libparted counterparts.

enum class DevicePartitionTable { Msdos, Gpt, Mbr, Unknown };
inline constexpr std::array kDevicePartitionTables = {
    DevicePartitionTable::Msdos, DevicePartitionTable::Gpt, DevicePartitionTable::Mbr,
    DevicePartitionTable::Unknown};
// The libparted disk-type name; Mbr is libparted's "msdos" as well.
std::string_view value(DevicePartitionTable table);
DevicePartitionTable device_partition_table_from_parted_type(std::string_view name);

enum class PartitionType { Primary, Extended, Logical, Primary_free_space, Logical_free_space };
inline constexpr std::array kPartitionTypes = {
    PartitionType::Primary, PartitionType::Extended, PartitionType::Logical,
    PartitionType::Primary_free_space, PartitionType::Logical_free_space};
// The libparted partition-type code (PED_PARTITION_*).
int value(PartitionType type);
bool is_free_space(PartitionType type);
// Display text (untranslated; translate where shown).
std::string_view string(PartitionType type);
// Metadata and protected bits are ignored.
PartitionType partition_type_from_parted_type(int code);

enum class Filesystem { Btrfs, Ext2, Ext3, Ext4, Fat16, Fat32, Jfs, Xfs, Swap, Unknown };
inline constexpr std::array kFilesystems = {
    Filesystem::Btrfs, Filesystem::Ext2, Filesystem::Ext3, Filesystem::Ext4, Filesystem::Fat16,
    Filesystem::Fat32, Filesystem::Jfs,  Filesystem::Xfs,  Filesystem::Swap, Filesystem::Unknown};
// The libparted file-system type name, also shown to the user.
std::string_view string(Filesystem filesystem);
Filesystem filesystem_from_parted_type(std::string_view name);

enum class PartitionFlag { Boot, Diag, Hidden, Lba, Lvm, Palo, Prep, Raid, Unknown };
inline constexpr std::array kPartitionFlags = {
    PartitionFlag::Boot, PartitionFlag::Diag, PartitionFlag::Hidden,
    PartitionFlag::Lba,  PartitionFlag::Lvm,  PartitionFlag::Palo,
    PartitionFlag::Prep, PartitionFlag::Raid, PartitionFlag::Unknown};
// The libparted partition-flag code (PED_PARTITION_*); 0 for Unknown.
int value(PartitionFlag flag);

}  // namespace tevra_installer
