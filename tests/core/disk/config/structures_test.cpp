/*
 * Pins down the basic types of the disk configuration: enums with their text values and disk layer
 * counterparts, the block of keyword and arguments, the errors that point at such a block, and the
 * item that holds one. Blocks are passed by shared pointer, so an error or item refers to the
 * caller's block, and a later change to the block shows in the error's text.
 */
#include "core/disk/config/structures.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/disk/config/item_data.h"

namespace tevra_installer {
namespace {

// Compares the number of rows with the number of Config members, so a member added without a row
// fails here. The count does not notice repeated rows, so give each member exactly one.
template <typename Config, typename Backend>
void expect_backend_by_name(std::initializer_list<std::pair<Config, Backend>> pairs) {
  EXPECT_EQ(pairs.size(), enum_members<Config>().size());
  for (const auto& [config, backend] : pairs)
    EXPECT_EQ(backend_value(config), backend);
}

TEST(ConfigEnums, MapToTheDiskLayerMemberOfTheSameName) {
  // The template arguments are written out because the compiler cannot deduce them from nested
  // braces.
  expect_backend_by_name<ConfigDeviceTable, DevicePartitionTable>(
      {{ConfigDeviceTable::Msdos, DevicePartitionTable::Msdos},
       {ConfigDeviceTable::Gpt, DevicePartitionTable::Gpt},
       {ConfigDeviceTable::Mbr, DevicePartitionTable::Mbr}});
  expect_backend_by_name<ConfigFilesystem, Filesystem>(
      {{ConfigFilesystem::Btrfs, Filesystem::Btrfs},
       {ConfigFilesystem::Fat16, Filesystem::Fat16},
       {ConfigFilesystem::Fat32, Filesystem::Fat32},
       {ConfigFilesystem::Ext2, Filesystem::Ext2},
       {ConfigFilesystem::Ext3, Filesystem::Ext3},
       {ConfigFilesystem::Ext4, Filesystem::Ext4},
       {ConfigFilesystem::Jfs, Filesystem::Jfs},
       {ConfigFilesystem::Xfs, Filesystem::Xfs},
       {ConfigFilesystem::Swap, Filesystem::Swap}});
  expect_backend_by_name<ConfigPartitionType, PartitionType>(
      {{ConfigPartitionType::Primary, PartitionType::Primary},
       {ConfigPartitionType::Extended, PartitionType::Extended},
       {ConfigPartitionType::Logical, PartitionType::Logical}});
  expect_backend_by_name<ConfigPartitionFlag, PartitionFlag>(
      {{ConfigPartitionFlag::Boot, PartitionFlag::Boot},
       {ConfigPartitionFlag::Diag, PartitionFlag::Diag},
       {ConfigPartitionFlag::Hidden, PartitionFlag::Hidden},
       {ConfigPartitionFlag::Lba, PartitionFlag::Lba},
       {ConfigPartitionFlag::Lvm, PartitionFlag::Lvm},
       {ConfigPartitionFlag::Palo, PartitionFlag::Palo},
       {ConfigPartitionFlag::Prep, PartitionFlag::Prep},
       {ConfigPartitionFlag::Raid, PartitionFlag::Raid}});
  // "mbr" is a table libparted creates as "msdos".
  EXPECT_EQ(value(backend_value(ConfigDeviceTable::Mbr)), "msdos");
}

// The expected lists fix both order and spelling. Lookup goes by the text value and respects case,
// so "%" finds Percent, but the member name "Percent" and the upper-case "MSDOS" both throw
// std::invalid_argument.
TEST(ConfigEnums, ListInDeclarationOrderAndLookUpExactly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(enum_values<ConfigDeviceTable>(), (V{"msdos", "gpt", "mbr"}));
  EXPECT_EQ(enum_values<SizeDimension>(),
            (V{"MB", "MiB", "GB", "GiB", "G", "TB", "TiB", "T", "%"}));
  EXPECT_EQ(enum_values<ConfigFilesystem>(),
            (V{"btrfs", "fat16", "fat32", "ext2", "ext3", "ext4", "jfs", "xfs", "swap"}));
  EXPECT_EQ(enum_values<BlockType>(), (V{"-disk", "-partition"}));
  EXPECT_EQ(from_value<ConfigDeviceTable>("msdos"), ConfigDeviceTable::Msdos);
  EXPECT_EQ(from_value<SizeDimension>("%"), SizeDimension::Percent);
  EXPECT_THROW(from_value<ConfigDeviceTable>("MSDOS"), std::invalid_argument);
  EXPECT_THROW(from_value<SizeDimension>("Percent"), std::invalid_argument);
}

// The blank after the keyword stays even when the arguments are empty, giving "-partition ".
// Arguments are kept exactly as set, including double blanks, quotes and a trailing blank.
TEST(BlockData, TextFormIsKeywordBlankArguments) {
  const BlockData empty;
  EXPECT_FALSE(empty.block_type());
  EXPECT_FALSE(empty.arguments());

  BlockData block(BlockType::Partition, "");
  EXPECT_EQ(block.to_string(), "-partition ");
  block.set_arguments("-size  \"max\" ");
  EXPECT_EQ(block.to_string(), "-partition -size  \"max\" ");
}

// The text is put together on each call from the current block and message, not stored when the
// error is made. Without a block the prefix is left out.
TEST(ConfigError, TextNamesTheSharedBlock) {
  const ConfigError plain({"Something is wrong"});
  EXPECT_EQ(plain.to_string(), "Something is wrong");
  EXPECT_EQ(plain.code(), 1);
  EXPECT_FALSE(plain.block_data());
  // A code of 0 is turned into 1, the same as the default, while 5 is kept.
  EXPECT_EQ(ConfigError({"m"}, nullptr, 0).code(), 1);
  EXPECT_EQ(ConfigError({"m"}, nullptr, 5).code(), 5);

  auto block = std::make_shared<BlockData>(BlockType::Disk, "-path /dev/sda");
  // No argument is supplied for the placeholder, so "{thing}" stays in the text as written.
  ConfigError error({"Bad {thing}"}, block);
  EXPECT_EQ(error.to_string(), "Error in block - \"-disk -path /dev/sda\". Bad {thing}");
  // Replacing the message leaves the block in place, and the changed path then shows through the
  // shared pointer: the text now names /dev/sdb.
  error.set_message({"Wrapped: {what}", {{"what", "Bad"}}});
  block->set_arguments("-path /dev/sdb");
  EXPECT_EQ(error.to_string(), "Error in block - \"-disk -path /dev/sdb\". Wrapped: Bad");
  EXPECT_EQ(error.block_data(), block);
}

// Throws the derived type and catches it by the base reference, which keeps the message, block and
// code available to handlers that know ConfigError alone.
TEST(ConfigException, IsCaughtAsConfigErrorWithTheSameText) {
  auto block = std::make_shared<BlockData>(BlockType::Partition, "-size 1 XB");
  try {
    throw ConfigException({"Size dimension may be {units}", {{"units", "MB, GB"}}}, block);
  } catch (const ConfigError& error) {
    EXPECT_EQ(error.message(), "Size dimension may be MB, GB");
    EXPECT_EQ(error.block_data(), block);
    EXPECT_EQ(error.code(), 1);
    // The cast reaches the std::exception side of the caught object. On a reference it would throw
    // std::bad_cast if that side were absent.
    EXPECT_STREQ(dynamic_cast<const std::exception&>(error).what(), error.to_string().c_str());
  }
}

TEST(ItemData, StartsEmptyAndKeepsItsBlock) {
  ItemData item;
  EXPECT_FALSE(item.block_data());
  EXPECT_FALSE(item.error());
  auto block = std::make_shared<BlockData>(BlockType::Disk, "-path /dev/sda");
  item.set_block_data(block);
  EXPECT_EQ(item.block_data(), block);
  // Setting a null block empties the item again. validate() then returns false without recording
  // an error, so a false result alone does not mean that an error text exists.
  item.set_block_data(nullptr);
  EXPECT_FALSE(item.block_data());
  EXPECT_FALSE(item.validate());
  EXPECT_FALSE(item.error());
}

}  // namespace
}  // namespace tevra_installer
