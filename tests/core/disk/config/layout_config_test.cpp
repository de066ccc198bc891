/*
 * Covers the way from a layout text to a checked layout. ConfigParser cuts the text into disk and
 * partition blocks and attaches each block to its record and to errors found while parsing it;
 * LayoutConfig::validate() then applies the rules that span several blocks. Parsing failures are
 * thrown, whereas validation failures are returned as false and read from error(). The expected
 * texts are complete, so they also fix which block is blamed and which rule is checked first.
 */
#include <gtest/gtest.h>

#include "core/disk/config/layout_config.h"
#include "core/disk/config/parser.h"

namespace tevra_installer {
namespace {

// A partition line that passes its own rules.
std::string mounted(const std::string& mountpoint, const std::string& extra = "") {
  // A mounted partition needs options, and one without a path needs a size and, to be mounted, a
  // file system. Leaving any of them out would trip the partition's own rules before those across
  // blocks are reached.
  return "-partition -size 1GiB -filesystem ext4 -mountpoint " + mountpoint + " -options defaults" +
         extra + "\n";
}

// Gives no value for a valid layout. Only validation errors are returned; a text that can't be
// parsed throws out of this helper and fails the test.
std::optional<std::string> validation_error(const std::string& text) {
  auto config = ConfigParser().parse_text(text);
  if (config->validate())
    return std::nullopt;
  return config->error()->to_string();
}

TEST(LayoutConfig, RulesAcrossBlocks) {
  // Device paths are compared as written, so /dev/sda and /dev/sda/ count as two disks, while
  // mount points are compared as directories and /home equals /home/. Both partition paths and
  // mount points must be unique over all disks, not just within one. Partitions without a path may
  // repeat.
  const struct {
    std::string text;
    // A repeated partition path is blamed on the partition's block, but a repeated mount point on
    // the block of its disk. The message quotes the second spelling, as in "//home" after
    // "/home//".
    std::optional<std::string> error;
  } cases[] = {
      {"", std::nullopt},
      {"-disk -path /dev/sda\n" + mounted("/") + mounted("/home") + "-disk -path /dev/sdb\n" +
           mounted("/srv"),
       std::nullopt},
      {"-disk -path /dev/sda\n-disk -path /dev/sda -bootable\n",
       "Error in block - \"-disk -path /dev/sda -bootable\". Device \"/dev/sda\" has already "
       "been described"},
      {"-disk -path /dev/sda\n-disk -path /dev/sda/\n", std::nullopt},
      {"-disk -path /dev/sda\n-partition -path /dev/sda1\n-disk -path /dev/sdb\n"
       "-partition -path /dev/sda1 -label x\n",
       "Error in block - \"-partition -path /dev/sda1 -label x\". Partition \"/dev/sda1\" has "
       "already been described"},
      {"-disk -path /dev/sda\n-partition -size 1GiB\n-partition -size 1GiB\n", std::nullopt},
      {"-disk -path /dev/sda\n" + mounted("/home") + "-disk -path /dev/sdb\n" + mounted("/home"),
       "Error in block - \"-disk -path /dev/sdb\". Mountpoint \"/home\" has already been used"},
      // One directory, however it is spelt.
      {"-disk -path /dev/sda\n" + mounted("/home") + mounted("/home/"),
       "Error in block - \"-disk -path /dev/sda\". Mountpoint \"/home/\" has already been used"},
      {"-disk -path /dev/sda\n" + mounted("/home//") + mounted("//home"),
       "Error in block - \"-disk -path /dev/sda\". Mountpoint \"//home\" has already been used"},
      {"-disk -path /dev/sda\n" + mounted("/") + mounted("//"),
       "Error in block - \"-disk -path /dev/sda\". Mountpoint \"//\" has already been used"},
      {"-disk -path /dev/sda\n" + mounted("none") + mounted("none"),
       "Error in block - \"-disk -path /dev/sda\". Mountpoint \"none\" has already been used"},
      // The path rule comes before the mount-point rule.
      {"-disk -path /dev/sda\n-partition -path /dev/sda1 -mountpoint /a -options x\n"
       "-partition -path /dev/sda1 -mountpoint /a -options x\n",
       "Error in block - \"-partition -path /dev/sda1 -mountpoint /a -options x\". Partition "
       "\"/dev/sda1\" has already been described"},
      // A partition's own rules come first.
      {"-disk -path /dev/sda\n-partition -path /dev/sda1\n-partition -path /dev/sda1 -type "
       "primary\n",
       "Error in block - \"-partition -path /dev/sda1 -type primary\". Partition \"/dev/sda1\" "
       "can not have \"-type\" argument"},
      // The disk's own rule comes before its path and its partitions.
      {"-disk -path /dev/sda\n-partition -path /dev/sda1\n-disk -path /dev/sda -table gpt\n"
       "-partition -path /dev/sda1\n",
       "Error in block - \"-partition -path /dev/sda1\". A new partition table will be created "
       "on this disk. Unable to use old partitions with the \"-path\" argument"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validation_error(c.text), c.error) << c.text;
}

TEST(LayoutConfig, KeepsTheFailedItemsErrorObject) {
  // Two rules are broken here: the first disk combines a new table with an old partition, and the
  // second repeats its path. The first disk is reported, and the layout shares that disk's error
  // object instead of making its own.
  auto config = ConfigParser().parse_text(
      "-disk -path /dev/sda -table gpt\n-partition -path /dev/sda1\n-disk -path /dev/sda\n");
  EXPECT_FALSE(config->validate());
  EXPECT_EQ(config->error(), config->devices_data()[0]->error());

  const auto old_error = config->error();
  // Removing the first disk cures both failures, yet the earlier error stays stored after the
  // successful validation.
  config->devices_data().erase(config->devices_data().begin());
  EXPECT_TRUE(config->validate());
  EXPECT_EQ(config->error(), old_error);

  // This disk has no block data, as it was not parsed from a text, and its path must still be
  // recognised as a repeat.
  config->devices_data().push_back(std::make_shared<DeviceData>("/dev/sda"));
  EXPECT_FALSE(config->validate());
}

TEST(ConfigParser, CutsTheTextIntoBlocks) {
  const ConfigParser parser;
  // The text mixes indentation, a tab, a Windows line end, an empty line and a block that goes on
  // in the next line. A hash sign starts a comment only at the beginning of a line.
  auto config = parser.parse_text(
      "# A comment line\n"
      "  -disk -path /dev/sda\t-table gpt\r\n"
      "\n"
      "-partition -size 512 MiB -filesystem fat32 -flags boot\n"
      "   -mountpoint /boot/efi -options umask=0077 # not a comment -label x#y\n"
      "-partition   -size max -filesystem ext4 -mountpoint / -options defaults\n"
      "-disk -path /dev/sdb -partition -path /dev/sdb1\n");
  ASSERT_EQ(config->devices_data().size(), 2u);
  const auto& sda = *config->devices_data()[0];
  // The tab has become a blank and the carriage return is gone. This matters because the argument
  // parsers split at blanks only and would keep a tab inside a token.
  EXPECT_EQ(sda.block_data()->to_string(), "-disk -path /dev/sda -table gpt");
  ASSERT_EQ(sda.partitions_data().size(), 2u);
  const auto& efi = *sda.partitions_data()[0];
  EXPECT_EQ(efi.block_data()->block_type(), BlockType::Partition);
  // The continuation line is joined with a single blank and loses its indentation. More than one
  // blank would give an empty token, which could be taken as a value.
  EXPECT_EQ(efi.block_data()->arguments(),
            "-size 512 MiB -filesystem fat32 -flags boot -mountpoint /boot/efi -options "
            "umask=0077 # not a comment -label x#y");
  // -options takes words up to the next option, so the hash sign and the words after it are
  // collected until -label.
  EXPECT_EQ(efi.options(), (std::vector<std::string>{"umask=0077", "#", "not", "a", "comment"}));
  EXPECT_EQ(efi.label(), "x#y");
  EXPECT_TRUE(sda.partitions_data()[1]->size()->is_max());
  // The word -partition opens a new block even in the middle of a line.
  ASSERT_EQ(config->devices_data()[1]->partitions_data().size(), 1u);
  EXPECT_EQ(config->devices_data()[1]->partitions_data()[0]->path(), "/dev/sdb1");

  // Results of one parser do not depend on earlier texts.
  EXPECT_TRUE(parser.parse_text("")->devices_data().empty());
  EXPECT_TRUE(parser.parse_text("# only a comment\n\n")->devices_data().empty());
}

TEST(ConfigParser, ErrorsNameTheirBlock) {
  // A block is shown as its type, a blank and its arguments, hence the blank after a bare "-disk
  // ". Text before the first block has no block to name and gets no prefix. Placeholders are not
  // filled here, so {x} reaches the size check unchanged.
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"-disk -path /dev/sda\n-partition -size 10 XB\n",
       "Error in block - \"-partition -size 10 XB\". Size dimension may be MB, MiB, GB, GiB, G, "
       "TB, TiB, T, %"},
      {"-disk -path /dev/sda -table GPT\n",
       "Error in block - \"-disk -path /dev/sda -table GPT\". argument -table: invalid choice: "
       "'GPT' (choose from 'msdos', 'gpt', 'mbr')"},
      {"-disk\n", "Error in block - \"-disk \". the following arguments are required: -path"},
      {"-disk -path /dev/sda\n-partition\n",
       "Error in block - \"-partition \". Unknown arguments in \"-partition\" description: "},
      {"-partition -size 1GiB\n",
       "Error in block - \"-partition -size 1GiB\". A layout text must begin with a \"-disk\" "
       "block"},
      {"disk -path /dev/sda\n", "Unexpected text before the first block: disk"},
      {"-disk -path /dev/sda\n-partition -size {x}\n",
       "Error in block - \"-partition -size {x}\". Unknown size expression {x}"},
  };
  for (const auto& c : cases) {
    try {
      ConfigParser().parse_text(c.text);
      ADD_FAILURE() << "no failure: " << c.text;
    } catch (const ConfigException& e) {
      EXPECT_EQ(e.to_string(), c.error);
      // what() has to include the block prefix as well, not just the bare message.
      EXPECT_STREQ(e.what(), c.error.c_str());
    }
  }
}

}  // namespace
}  // namespace tevra_installer
