// Pairs of a "-partition" entry and the partition it names: what the entry
// asks for, and the record that creating or editing gets from it.
#include "core/disk/device/common_partition_info.h"

#include <gtest/gtest.h>

#include "tests/support/disk_image.h"
#include "tests/support/markup_support.h"

namespace tevra_installer {
namespace {

using tevra_test::new_pairs;

// One entry text with the answers expected for it. The first four answers come from the pair
// itself, the last three from the record it produces. boot has three states: empty when the entry
// has no flags, false when it lists flags without boot, and true when boot is among them.
struct PairCase {
  std::string entry;
  bool need_create;
  bool need_edit;
  bool is_empty_space;
  PartitionType type;
  bool extended;
  std::optional<bool> boot;
  bool to_format;
};

// An entry without a path is either created or treated as free space. An entry with a path is
// never created here, and needs editing only if it asks for a change: options, a label, formatting
// or flags count, while -size and -type do not.
TEST(CommonPartitionInfoTest, WhatAnEntryAsksFor) {
  const std::vector<PairCase> cases = {
      // Free space: no path, no file system, not extended, whatever else it says.
      {"-size 1 GiB", false, false, true, PartitionType::Primary, false, std::nullopt, false},
      {"-size 1 GiB -mountpoint /x -options defaults", false, false, true, PartitionType::Primary,
       false, std::nullopt, false},
      {"-size max -type extended", true, false, false, PartitionType::Extended, true, std::nullopt,
       false},
      {"-size 1 GiB -type logical -filesystem ext4", true, false, false, PartitionType::Logical,
       false, std::nullopt, false},
      {"-size 1 GiB -filesystem ext4 -format -flags boot lvm", true, false, false,
       PartitionType::Primary, false, true, true},
      {"-size 1 GiB -filesystem ext4 -flags lvm", true, false, false, PartitionType::Primary, false,
       false, false},
      // Entries that name a partition (there is none here, which the pair
      // does not check).
      {"-path /dev/sdz1", false, false, false, PartitionType::Primary, false, std::nullopt, false},
      {"-path /dev/sdz1 -size 1 GiB", false, false, false, PartitionType::Primary, false,
       std::nullopt, false},
      {"-path /dev/sdz1 -type logical", false, false, false, PartitionType::Logical, false,
       std::nullopt, false},
      {"-path /dev/sdz1 -options noatime", false, true, false, PartitionType::Primary, false,
       std::nullopt, false},
      {"-path /dev/sdz1 -label data", false, true, false, PartitionType::Primary, false,
       std::nullopt, false},
      // Formatting an existing partition is a change of it.
      {"-path /dev/sdz1 -format", false, true, false, PartitionType::Primary, false, std::nullopt,
       true},
      {"-path /dev/sdz1 -flags boot", false, true, false, PartitionType::Primary, false, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each row is parsed by itself, so the list of pairs holds one element and the rows cannot
    // influence each other.
    const auto pair = new_pairs({c.entry}).at(0);
    EXPECT_EQ(pair->need_create(), c.need_create);
    EXPECT_EQ(pair->need_edit(), c.need_edit);
    EXPECT_EQ(pair->is_empty_space(), c.is_empty_space);
    EXPECT_EQ(pair->partition_type(), c.type);
    const PartitionInfo info = pair->partition_data_to_info();
    EXPECT_EQ(info.extended, c.extended);
    EXPECT_EQ(info.boot, c.boot);
    EXPECT_EQ(info.to_format, c.to_format);
    // Even an entry with "-size 1 GiB" gives a record without a size. The record takes its size
    // from set_size(), which is not called here.
    EXPECT_FALSE(info.size) << "no size was stored";
  }
}

// An empty flag list is not the same as no list. It asks for the flags to be cleared, so the pair
// needs editing and boot is false instead of empty. The data is built directly, which makes the
// empty list explicit.
TEST(CommonPartitionInfoTest, EmptyFlagListClearsBootAndCountsAsChange) {
  auto data = std::make_shared<PartitionData>(
      PartitionDataArgs{.path = "/dev/sdz1", .flags = std::vector<ConfigPartitionFlag>{}});
  CommonPartitionInfo pair(data);
  EXPECT_TRUE(pair.need_edit());
  EXPECT_EQ(pair.partition_data_to_info().boot, false);
}

TEST(CommonPartitionInfoTest, RecordCarriesEntryValuesAndStoredSize) {
  const auto pair = new_pairs({"-size 1 GiB -filesystem fat32 -mountpoint /boot/efi -options "
                               "umask=0077 noatime -dump_value 0 -pass_value 2 -label ESP"})
                        .at(0);
  // The stored size differs from the entry on purpose: 4096 sectors of 512 bytes are 2 MiB, while
  // the entry says 1 GiB. The record must therefore show the stored size, along with its start
  // sector 2048.
  Size size(512, {.sectors = 4096});
  size.set_from_sector(2048);
  pair->set_size(size);
  const PartitionInfo info = pair->partition_data_to_info();
  // The assertion guards the dereference on the next line, as the one for the size does further
  // down.
  ASSERT_TRUE(info.mountpoint);
  EXPECT_EQ(info.mountpoint->string(), "/boot/efi");
  EXPECT_EQ(info.options, (std::vector<std::string>{"umask=0077", "noatime"}));
  EXPECT_EQ(info.dump_value, 0);
  EXPECT_EQ(info.pass_value, 2);
  EXPECT_EQ(info.label, "ESP");
  EXPECT_EQ(info.filesystem, Filesystem::Fat32);
  ASSERT_TRUE(info.size);
  EXPECT_EQ(info.size->sectors(), 4096);
  EXPECT_EQ(info.size->from_sector(), 2048);
  // With a label given, the pair's text is that label and not the mountpoint or the file system.
  EXPECT_EQ(pair->to_string(), "ESP");
}

// The entry claims to be primary, but it names a logical partition that exists on the image. The
// pair must report the type found on the disk, since an entry cannot turn an existing partition
// into another type.
TEST(CommonPartitionInfoTest, ExistingPartitionGivesItsOwnType) {
  tevra_test::TempDir dir;
  tevra_test::RecordingTools tools;
  const auto image = tevra_test::make_image(dir, 65536);
  // The logical partition, sectors 4096 to 20479, lies inside the extended one, 2048 to 40959, as
  // an msdos table requires.
  tevra_test::lay_out(
      image, "msdos",
      {{PED_PARTITION_EXTENDED, 2048, 40959}, {PED_PARTITION_LOGICAL, 4096, 20479}});
  DeviceState device(image);
  // The partition is looked up by its start sector, and its path is then written into the entry,
  // so that both halves of the pair name the same partition.
  const auto logical = tevra_test::state_at(device, 4096);
  auto data = tevra_test::parse_disk("-path " + image, {"-path " + logical->path() +
                                                        " -type primary -filesystem ext4"})
                  ->partitions_data()
                  .at(0);
  CommonPartitionInfo pair(data, logical);
  EXPECT_EQ(pair.state(), logical);
  EXPECT_EQ(pair.partition_type(), PartitionType::Logical);
  EXPECT_FALSE(pair.is_empty_space());
  EXPECT_FALSE(pair.need_create());
  // The requested file system is what makes this an edit, as the wrong type alone would not:
  // "-path" with just "-type" needs no edit in the table above.
  EXPECT_TRUE(pair.need_edit());
  // The record's type comes from the entry alone.
  EXPECT_FALSE(pair.partition_data_to_info().extended);
}

}  // namespace
}  // namespace tevra_installer
