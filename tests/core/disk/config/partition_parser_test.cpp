/*
 * Checks the two stages a partition block passes through. PartitionParser splits the arguments at
 * blanks and converts them into a PartitionData, throwing when a value is malformed;
 * PartitionData::validate() then decides whether the values fit together and stores the first
 * broken rule as its error. A value can therefore parse well and still be refused later, as with a
 * relative mount point. The last tests cover how an error refers to its block and what text stands
 * for a partition.
 */
#include <gtest/gtest.h>

#include "core/disk/config/partition_data.h"
#include "core/disk/config/partition_parser.h"

namespace tevra_installer {
namespace {

using Words = std::vector<std::string>;

constexpr const char* kUnitError = "Size dimension may be MB, MiB, GB, GiB, G, TB, TiB, T, %";
const std::string kUnknown = "Unknown arguments in \"-partition\" description: ";

// Returns the message of a failed parse, and checks that the exception has no block data: the
// parser is given only the arguments and can't know their block.
std::string parse_failure(std::string_view text) {
  try {
    PartitionParser().string_to_partition_data(text);
  } catch (const ConfigException& e) {
    EXPECT_FALSE(e.block_data());
    return e.message();
  }
  return "(no failure)";
}

TEST(PartitionParser, TurnsArgumentsIntoARecord) {
  const PartitionParser parser;
  // The size is written as two tokens, and its text form always shows a decimal place here: 10 GiB
  // is printed as 10.0 GiB.
  auto data = parser.string_to_partition_data(
      "-size 10 GiB -mountpoint / -filesystem ext4 -format -options defaults");
  ASSERT_TRUE(data->size());
  EXPECT_EQ(data->size()->to_string(), "10.0 GiB");
  EXPECT_EQ(data->mountpoint()->string(), "/");
  EXPECT_EQ(data->filesystem(), ConfigFilesystem::Ext4);
  EXPECT_TRUE(data->to_format());
  EXPECT_EQ(data->options(), Words{"defaults"});
  // Options that were not written stay absent, so that validation can tell them from values such
  // as 0 or an empty text.
  EXPECT_FALSE(data->path());
  EXPECT_FALSE(data->label());
  EXPECT_FALSE(data->dump_value());
  EXPECT_FALSE(data->pass_value());
  EXPECT_FALSE(data->partition_type());
  EXPECT_FALSE(data->flags());
  EXPECT_FALSE(data->block_data());
  EXPECT_FALSE(data->error());

  data = parser.string_to_partition_data("-path /dev/sda1 -mountpoint /home");
  EXPECT_EQ(data->path(), "/dev/sda1");
  EXPECT_FALSE(data->size());
  EXPECT_FALSE(data->to_format());

  EXPECT_TRUE(parser.string_to_partition_data("-size max")->size()->is_max());
  // The number and the unit may also be written together, with the same result as two tokens.
  EXPECT_EQ(parser.string_to_partition_data("-size 10GiB")->size()->value(), 10.0);
  // The blank at the end adds an empty token, which a list option keeps as a word of its own.
  EXPECT_EQ(parser.string_to_partition_data("-options defaults ")->options(),
            (Words{"defaults", ""}));
  // The two blanks enclose an empty token. It is taken as the value of -mountpoint, and an empty
  // mount point is stored as none.
  EXPECT_FALSE(parser.string_to_partition_data("-mountpoint  -format")->mountpoint());
  // Repeated words within one list are kept, but a second -flags replaces the first list.
  EXPECT_EQ(parser.string_to_partition_data("-flags boot boot")->flags(),
            (std::vector{ConfigPartitionFlag::Boot, ConfigPartitionFlag::Boot}));
  EXPECT_EQ(parser.string_to_partition_data("-flags boot -flags lvm")->flags(),
            std::vector{ConfigPartitionFlag::Lvm});
  EXPECT_EQ(parser.string_to_partition_data("-type logical")->partition_type(),
            ConfigPartitionType::Logical);
  // Zero is a value that was given. Validation relies on this, as it refuses even a zero for a
  // partition that is not mounted.
  data = parser.string_to_partition_data("-dump_value 0 -pass_value 0");
  EXPECT_EQ(data->dump_value(), 0);
  EXPECT_EQ(data->pass_value(), 0);
  // The parser takes a relative mount point without complaint; validate() is what rejects it.
  EXPECT_EQ(parser.string_to_partition_data("-mountpoint home")->mountpoint()->string(), "home");
  // Uses short prefixes that are still unique. -path and -pass_value share their first letters and
  // need -pat and -pas, and the three options that begin with -f need two letters each.
  EXPECT_EQ(parser
                .string_to_partition_data("-l a -s 1 G -fo -m / -o x -d 1 -t primary -fl lba "
                                          "-fi xfs -pat /p -pas 2")
                ->pass_value(),
            2);
}

TEST(PartitionParser, FailsOnMalformedBlocks) {
  // The words of a size are joined again with blanks before they are read. "10  GiB" thus keeps
  // both blanks and is not understood, and "max " with its trailing blank is no longer the word
  // max. An empty text still counts as one empty token, so it is reported as an unknown argument
  // and not as an empty block.
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"-size 10 XB", kUnitError},
      {"-size 10 XB -mountpoint home", kUnitError},
      {"-size 10 GiB extra", "Unknown size expression 10 GiB extra"},
      {"-size 10  GiB", "Unknown size expression 10  GiB"},
      {"-size max ", kUnitError},
      {"-format ", kUnknown},
      {"-label root ", kUnknown},
      {" -format", kUnknown},
      {"", kUnknown},
      {"-label  root", kUnknown + "root"},
      {"-flags boot foo",
       "argument -flags: invalid choice: 'foo' (choose from 'boot', 'diag', 'hidden', 'lba', "
       "'lvm', 'palo', 'prep', 'raid')"},
      {"-type Logical",
       "argument -type: invalid choice: 'Logical' (choose from 'primary', 'extended', "
       "'logical')"},
      {"-dump_value 1.5", "argument -dump_value: invalid int value: '1.5'"},
      {"-filesystem vfat",
       "argument -filesystem: invalid choice: 'vfat' (choose from 'btrfs', 'fat16', 'fat32', "
       "'ext2', 'ext3', 'ext4', 'jfs', 'xfs', 'swap')"},
      {"-pa x", "ambiguous option: -pa could match -path, -pass_value"},
      {"-size\t10GiB", kUnknown + "-size\t10GiB"},  // only blanks separate tokens
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_failure(c.text), c.message) << c.text;
}

// Takes the arguments by value, since they are moved into the record; the table's own entry stays
// unchanged. No value means that the record is valid.
std::optional<std::string> validation_error(PartitionDataArgs args) {
  PartitionData data(std::move(args));
  if (data.validate())
    return std::nullopt;
  return data.error()->message();
}

SizeData size(const char* word) {
  return SizeData(Words{word});
}

// Several rows break more than one rule, and the expected message shows which is checked first. A
// bad mount point comes before a missing size, the rules for unmounted partitions come before
// those for empty space, and for an existing partition -type is refused before -size.
TEST(PartitionData, RulesRunInOrder) {
  const Words defaults{"defaults"};
  // A partition is new when it has no path, and an empty path counts as none. The missing size is
  // reported before the rules for empty space, so a label, a format flag and partition flags
  // without a size end here.
  const std::string new_needs_size = "New partition must have \"-size\" argument";
  // Applies to existing partitions as well as new ones: a path does not excuse a mounted partition
  // from having options.
  const std::string needs_options = "Mounting partition must have \"-options\" argument";
  const struct {
    // Leaving a field out means that the option was not written. An options list with one empty
    // word still counts as written, whereas an empty label is treated as no label. A record with a
    // size but neither path nor file system is empty space, which may have a type but no label,
    // flags, format or mount point.
    PartitionDataArgs args;
    // The dump and pass values may use the whole range of a 32-bit int: 2147483647 and -2147483648
    // pass, and -2147483649 is refused. The row with 4294967296 matters because that number cut to
    // 32 bits would be 0, an acceptable value.
    std::optional<std::string> error;
  } cases[] = {
      {{}, new_needs_size},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/home"),
        .options = defaults,
        .filesystem = ConfigFilesystem::Ext4},
       std::nullopt},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/home"),
        .filesystem = ConfigFilesystem::Ext4},
       needs_options},
      {{.mountpoint = Mountpoint("home")}, "Invalid mountpoint \"home\""},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("none"),
        .options = {"sw"},
        .filesystem = ConfigFilesystem::Swap},
       std::nullopt},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/"),
        .options = defaults,
        .pass_value = 1,
        .filesystem = ConfigFilesystem::Ext4},
       "If partition has \"-pass_value\" argument, then it should have \"-dump_value\" argument"},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/"),
        .options = defaults,
        .dump_value = 0,
        .pass_value = 2,
        .filesystem = ConfigFilesystem::Ext4},
       std::nullopt},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/"),
        .options = defaults,
        .dump_value = 0,
        .filesystem = ConfigFilesystem::Ext4},
       std::nullopt},
      // The file-system table holds int values: a longer number is refused,
      // not cut.
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/"),
        .options = defaults,
        .dump_value = 2147483647,
        .pass_value = -2147483648,
        .filesystem = ConfigFilesystem::Ext4},
       std::nullopt},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/"),
        .options = defaults,
        .dump_value = 4294967296,
        .pass_value = 1,
        .filesystem = ConfigFilesystem::Ext4},
       "Value of \"-dump_value\" argument is out of range"},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/"),
        .options = defaults,
        .dump_value = 0,
        .pass_value = -2147483649,
        .filesystem = ConfigFilesystem::Ext4},
       "Value of \"-pass_value\" argument is out of range"},
      {{.size = size("1GiB"), .options = defaults, .filesystem = ConfigFilesystem::Ext4},
       "Not mounted partition can not have \"-options\" argument"},
      {{.size = size("1GiB"), .options = {""}, .filesystem = ConfigFilesystem::Ext4},
       "Not mounted partition can not have \"-options\" argument"},
      {{.size = size("1GiB"), .dump_value = 0, .filesystem = ConfigFilesystem::Ext4},
       "Not mounted partition can not have \"-dump_value\" argument"},
      {{.size = size("1GiB"), .dump_value = 0, .pass_value = 0},
       "Not mounted partition can not have \"-dump_value\" argument"},
      {{.size = size("1GiB"), .pass_value = 0},
       "Not mounted partition can not have \"-pass_value\" argument"},
      {{.size = size("1GiB"), .options = defaults, .dump_value = 0},
       "Not mounted partition can not have \"-options\" argument"},
      {{.path = "/dev/sda1", .size = size("1GiB"), .partition_type = ConfigPartitionType::Primary},
       "Partition \"/dev/sda1\" can not have \"-type\" argument"},
      {{.path = "/dev/sda1", .size = size("1GiB")},
       "Partition \"/dev/sda1\" can not have \"-size\" argument"},
      {{.path = "/dev/sda1",
        .label = "root",
        .to_format = true,
        .filesystem = ConfigFilesystem::Ext4,
        .flags = std::vector{ConfigPartitionFlag::Boot}},
       std::nullopt},
      {{.path = "/dev/sda1", .mountpoint = Mountpoint("/")}, needs_options},
      {{.path = "", .filesystem = ConfigFilesystem::Ext4}, new_needs_size},
      {{.label = "x",
        .size = size("1GiB"),
        .to_format = true,
        .partition_type = ConfigPartitionType::Logical,
        .filesystem = ConfigFilesystem::Xfs,
        .flags = std::vector{ConfigPartitionFlag::Lvm}},
       std::nullopt},
      {{.size = size("1GiB")}, std::nullopt},
      {{.size = size("1GiB"), .partition_type = ConfigPartitionType::Extended}, std::nullopt},
      {{.label = "x", .to_format = true, .flags = std::vector{ConfigPartitionFlag::Boot}},
       new_needs_size},
      {{.label = "x", .size = size("1GiB")}, "Empty space can not have \"-label\" argument"},
      {{.label = "", .size = size("1GiB")}, std::nullopt},
      {{.size = size("1GiB"), .to_format = true, .flags = std::vector{ConfigPartitionFlag::Boot}},
       "Empty space can not have \"-flags\" argument"},
      {{.size = size("1GiB"), .to_format = true}, "Empty space can not have \"-format\" argument"},
      {{.size = size("1GiB"), .mountpoint = Mountpoint("/data"), .options = defaults},
       "Empty space can not have \"-mountpoint\" argument"},
      {{.size = size("1GiB"),
        .mountpoint = Mountpoint("/data"),
        .options = defaults,
        .flags = std::vector{ConfigPartitionFlag::Boot}},
       "Empty space can not have \"-flags\" argument"},
  };
  int row = 0;
  for (const auto& c : cases)
    EXPECT_EQ(validation_error(c.args), c.error) << "row " << row++;
}

TEST(PartitionData, ErrorNamesTheBlockAndOutlivesLaterSuccess) {
  PartitionData data;
  EXPECT_TRUE(data.options().empty());
  EXPECT_FALSE(data.validate());
  // Without block data the full text is just the message. Once a block is attached, the next
  // validation makes an error that begins with that block.
  EXPECT_EQ(data.error()->to_string(), "New partition must have \"-size\" argument");

  auto block = std::make_shared<BlockData>(BlockType::Partition, "-format");
  data.set_block_data(block);
  EXPECT_FALSE(data.validate());
  // The error refers to the very block object that was set, not to a copy of it.
  EXPECT_EQ(data.error()->block_data(), block);
  EXPECT_EQ(data.error()->to_string(),
            "Error in block - \"-partition -format\". New partition must have \"-size\" argument");

  // A size alone is enough for a valid record, as it describes empty space. The block has no
  // influence on the result: its text says -format, but only the record's own fields are checked.
  PartitionData valid({.size = size("max")});
  valid.set_block_data(block);
  EXPECT_TRUE(valid.validate());
  EXPECT_FALSE(valid.error());
}

// The first of these that is present is used: the path, the label, the file system. An empty path
// is passed over, so the second record is shown by its label, and a record with none of them is
// called empty space.
TEST(PartitionData, TextForm) {
  EXPECT_EQ(PartitionData({.path = "/dev/sda1", .label = "x"}).to_string(), "/dev/sda1");
  EXPECT_EQ(PartitionData({.path = "", .label = "root"}).to_string(), "root");
  EXPECT_EQ(PartitionData({.filesystem = ConfigFilesystem::Ext4}).to_string(),
            "partition \"ext4\"");
  EXPECT_EQ(PartitionData().to_string(), "empty space");
}

}  // namespace
}  // namespace tevra_installer
