/*
 * Checks how the arguments of one disk block become a DeviceData, and the rule that a disk getting
 * a new partition table can't list existing partitions. The parser is given the text after the
 * "-disk" word, and splits it at single blanks. The validation test builds disks by hand, fills
 * them with partitions from PartitionParser, and reads error() after validate() has returned
 * false.
 */
#include <gtest/gtest.h>

#include "core/disk/config/device_data.h"
#include "core/disk/config/device_parser.h"
#include "core/disk/config/partition_parser.h"

namespace tevra_installer {
namespace {

const std::string kUnknown = "Unknown arguments in \"-disk\" description: ";
const std::string kNewTable =
    "A new partition table will be created on this disk. Unable to use old partitions with the "
    "\"-path\" argument";

std::string parse_failure(std::string_view text) {
  try {
    DeviceParser().string_to_device_data(text);
  } catch (const ConfigException& e) {
    return e.message();
  }
  return "(no failure)";
}

TEST(DeviceParser, TurnsArgumentsIntoARecord) {
  const DeviceParser parser;
  // Only -path is required. The parser leaves block data, partitions and error unset, so attaching
  // a block is up to its caller.
  auto disk = parser.string_to_device_data("-path /dev/sda");
  EXPECT_EQ(disk->path(), "/dev/sda");
  EXPECT_FALSE(disk->table());
  EXPECT_FALSE(disk->bootable());
  EXPECT_TRUE(disk->partitions_data().empty());
  EXPECT_FALSE(disk->block_data());
  EXPECT_FALSE(disk->error());
  EXPECT_EQ(disk->to_string(), "/dev/sda");

  // Order, shortened names and the equals form make no difference to the record.
  for (const char* text :
       {"-path /dev/sda -table gpt -bootable", "-bootable -table gpt -path /dev/sda",
        "-b -t gpt -p /dev/sda", "-path=/dev/sda -table=gpt -bootable"}) {
    disk = parser.string_to_device_data(text);
    EXPECT_EQ(disk->path(), "/dev/sda") << text;
    EXPECT_EQ(disk->table(), ConfigDeviceTable::Gpt) << text;
    EXPECT_TRUE(disk->bootable()) << text;
  }
  disk =
      parser.string_to_device_data("-path a -path b -table mbr -table msdos -bootable -bootable");
  EXPECT_EQ(disk->path(), "b");
  EXPECT_EQ(disk->table(), ConfigDeviceTable::Msdos);
  EXPECT_EQ(parser.string_to_device_data("-path x -table mbr")->table(), ConfigDeviceTable::Mbr);
  // The blank after -path is followed by an empty token, and that token becomes the path.
  EXPECT_EQ(parser.string_to_device_data("-path ")->path(), "");
  EXPECT_EQ(parser.string_to_device_data("-path a\tb")->path(), "a\tb");
}

TEST(DeviceParser, FailsOnMalformedBlocks) {
  const std::string choices = "(choose from 'msdos', 'gpt', 'mbr')";
  // Two blanks in "-path  /dev/sda" enclose an empty token, which is taken as the path and leaves
  // /dev/sda over. In "-p=/dev/sda" the short name is not matched, so the missing path is reported
  // before the leftover token.
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"-path /dev/sda -table GPT", "argument -table: invalid choice: 'GPT' " + choices},
      {"-path /dev/sda -table dos", "argument -table: invalid choice: 'dos' " + choices},
      {"-path /dev/sda -table=", "argument -table: invalid choice: '' " + choices},
      {"-bootable extra", "the following arguments are required: -path"},
      {"-path  /dev/sda", kUnknown + "/dev/sda"},
      {"-path /dev/sda ", kUnknown},
      {"-path /dev/sda -bootable yes", kUnknown + "yes"},
      {"-disk -path /dev/sda", kUnknown + "-disk"},
      {"-path", "argument -path: expected one argument"},
      {"-p=/dev/sda", "the following arguments are required: -path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_failure(c.text), c.message) << c.text;
}

// Gives the partition its own block data, so that a test can tell which partition an error refers
// to.
std::shared_ptr<PartitionData> partition(const char* text) {
  auto data = PartitionParser().string_to_partition_data(text);
  data->set_block_data(std::make_shared<BlockData>(BlockType::Partition, text));
  return data;
}

TEST(DeviceData, NewTableRefusesOldPartitions) {
  DeviceData keeps("/dev/sda");
  keeps.partitions_data().push_back(partition("-path /dev/sda1"));
  EXPECT_TRUE(keeps.validate());
  EXPECT_FALSE(keeps.error());

  DeviceData empty("/dev/sda", ConfigDeviceTable::Gpt);
  EXPECT_TRUE(empty.validate());

  DeviceData disk("/dev/sda", ConfigDeviceTable::Msdos);
  disk.partitions_data().push_back(partition("-size 1GiB"));
  disk.partitions_data().push_back(partition("-path /dev/sda2"));
  disk.partitions_data().push_back(partition("-path /dev/sda3"));
  EXPECT_FALSE(disk.validate());
  // The error names the first partition with a path, at index 1. The new one before it is allowed,
  // and /dev/sda3 is not reached.
  EXPECT_EQ(disk.error()->message(), kNewTable);
  EXPECT_EQ(disk.error()->block_data(), disk.partitions_data()[1]->block_data());

  // An empty path still counts as one.
  DeviceData empty_path("/dev/sda", ConfigDeviceTable::Gpt);
  empty_path.partitions_data().push_back(partition("-path "));
  EXPECT_FALSE(empty_path.validate());

  // A later success does not clear the stored error, so error() describes the latest validation
  // only when validate() returned false.
  const auto old_error = disk.error();
  disk.set_partitions_data({partition("-size 1GiB")});
  EXPECT_TRUE(disk.validate());
  EXPECT_EQ(disk.error(), old_error);
}

}  // namespace
}  // namespace tevra_installer
