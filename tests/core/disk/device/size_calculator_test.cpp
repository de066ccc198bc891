// Sizes and start offsets of the entries of one disk block, and the blocks
// that cannot be sized.
#include "core/disk/device/size_calculator.h"

#include <gtest/gtest.h>

#include "tests/support/disk_image.h"
#include "tests/support/markup_support.h"

namespace tevra_installer {
namespace {

using tevra_test::new_pairs;

// Turns entries written as configuration text into pairs, sizes them against a disk of a given
// length and compares the sectors and start offset each receives, or the error raised.
// SizeCalculator writes its results into the pairs themselves, so they can be read once it is
// gone. Fixed sizes and percentages are taken first and the max entries share what is left;
// logical entries do the same within the extended partition. The fixture at the end adds existing
// partitions, which cut the disk into runs that are sized separately. All lengths are in sectors
// of 512 bytes, so a mebibyte is 2048.
constexpr std::int64_t kMiB = 2048;
constexpr std::int64_t kGiB = 1024 * kMiB;

// The sizes, and the offsets unless left empty, run parallel to the entries: one value for each,
// in the same order.
struct SizeCase {
  std::string name;
  std::vector<std::string> entries;
  std::int64_t disk_sectors;
  std::vector<std::int64_t> sizes;
  std::vector<std::int64_t> offsets;  // empty: all 0
};

TEST(SizeCalculatorTest, SizesAndOffsets) {
  const std::int64_t L = 10 * kGiB;
  // The file system is what makes a plain entry a partition. Without it, and without a type, the
  // entry only stands for free space.
  const std::string fs = " -filesystem ext4";
  // With 2001 sectors left for two max entries each gets 1000, and one sector stays unused. Half
  // of 999 is 499.5, cut to 499. Free space gets a size of its own and also becomes the start
  // offset of the next partition: two free entries of 1 GiB in a row give that partition 2 GiB and
  // the one after it 0. A logical 10% next to an extended partition of 1000 MiB is 100 MiB,
  // whatever the disk holds.
  const std::vector<SizeCase> cases = {
      {"nothing", {}, L, {}, {}},
      {"fixed and max share the disk",
       {"-size 512 MiB" + fs, "-size 2 GiB" + fs, "-size max" + fs},
       L,
       {512 * kMiB, 2 * kGiB, L - 512 * kMiB - 2 * kGiB},
       {}},
      {"two max split an odd room; the remainder goes to neither",
       {"-size 1 MiB" + fs, "-size max" + fs, "-size max" + fs},
       kMiB + 2001,
       {kMiB, 1000, 1000},
       {}},
      {"fixed sizes that fill the disk to its last sector",
       {"-size 1 MiB" + fs, "-size 1 MiB", "-size 1 MiB" + fs},
       3 * kMiB,
       {kMiB, kMiB, kMiB},
       {0, 0, kMiB}},
      {"percent of the whole disk, the fraction dropped", {"-size 50%" + fs}, 999, {499}, {}},
      {"decimal units are binary ones",
       {"-size 1 GB" + fs, "-size 1 G" + fs, "-size 1 MB" + fs, "-size 1 T" + fs,
        "-size 1.5 TB" + fs},
       3 * 1024 * kGiB,
       {kGiB, kGiB, kMiB, 1024 * kGiB, 1536 * kGiB},
       {}},
      {"free space moves the next partition only",
       {"-size 1 MiB" + fs, "-size 1 GiB", "-size 1 GiB", "-size 1 MiB" + fs, "-size 1 MiB" + fs},
       L,
       {kMiB, kGiB, kGiB, kMiB, kMiB},
       {0, 0, 0, 2 * kGiB, 0}},
      {"free space at the end still takes room from max",
       {"-size max" + fs, "-size 1 MiB"},
       10000,
       {10000 - kMiB, kMiB},
       {}},
      {"free space of size max hands its share on",
       {"-size max", "-size 1 MiB" + fs},
       10000,
       {10000 - kMiB, kMiB},
       {0, 10000 - kMiB}},
      {"free space before two max entries moves the first",
       {"-size 1 MiB", "-size max" + fs, "-size max" + fs},
       kMiB + 2000,
       {kMiB, 1000, 1000},
       {0, kMiB, 0}},
      {"logical partitions share the extended one",
       {"-size 1 GiB" + fs, "-size max -type extended", "-size 1 GiB -type logical" + fs,
        "-size max -type logical" + fs},
       L,
       {kGiB, L - kGiB, kGiB, L - 2 * kGiB},
       {}},
      {"a logical percentage is of the extended partition",
       {"-size 1000 MiB -type extended", "-size 10% -type logical" + fs},
       L,
       {1000 * kMiB, 100 * kMiB},
       {}},
      {"fixed logical partitions need no extended size",
       {"-size 1 GiB -type logical" + fs},
       L,
       {kGiB},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pairs = new_pairs(c.entries);
    SizeCalculator calculator(pairs, Size(512, {.sectors = c.disk_sectors}));
    calculator.calculate_sizes();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(c.entries[i]);
      // The size is empty until it has been calculated, so this has to hold before it is read.
      ASSERT_TRUE(pairs[i]->size());
      EXPECT_EQ(pairs[i]->size()->sectors(), c.sizes[i]);
      EXPECT_EQ(pairs[i]->size()->from_sector(), c.offsets.empty() ? 0 : c.offsets[i]);
    }
  }
}

TEST(SizeCalculatorTest, EntriesShareNoSizeObject) {
  // The free 1 GiB is followed by two max entries of equal length, 4.5 GiB each. Only the first of
  // them is moved by the free space, so their sizes must differ in the offset.
  const auto pairs =
      new_pairs({"-size 1 GiB", "-size max -filesystem ext4", "-size max -filesystem ext4"});
  SizeCalculator calculator(pairs, Size(512, {.sectors = 10 * kGiB}));
  calculator.calculate_sizes();
  EXPECT_EQ(pairs[1]->size()->from_sector(), kGiB);
  EXPECT_EQ(pairs[2]->size()->from_sector(), 0);
  // Writing to one and reading the other shows that the equal shares are separate objects. If they
  // were one, a later change of offset would move both partitions.
  pairs[2]->size()->set_from_sector(7);
  EXPECT_EQ(pairs[1]->size()->from_sector(), kGiB);
}

struct ErrorCase {
  std::string name;
  std::vector<std::string> entries;
  std::int64_t disk_sectors;
  std::string message;
  int block_entry;  // the entry the error names; -1: none
};

TEST(SizeCalculatorTest, BlocksThatCannotBeSized) {
  const std::string fs = " -filesystem ext4";
  // What a layout needs is counted so that its percentages fit too. With 50%, 1 GiB and max, the
  // other half must hold 1 GiB and 1 MiB, 1025 MiB, so the disk needs 2050 MiB. That is 2.002 GiB,
  // and the message rounds up to 2.01. In the same way a disk one sector above 1 MiB is given as
  // 1.01 Mb. A percentage can also come to nothing: 1% of 99 sectors is cut to 0 and refused.
  const std::vector<ErrorCase> cases = {
      // A layout of the whole disk names what it needs: its fixed sizes and
      // a mebibyte for each max entry.
      {"one sector short for max",
       {"-size 1 MiB" + fs, "-size max" + fs},
       kMiB - 1,
       "The layout needs 2.0 Mb, disk /dev/sdx has 1.0 Mb",
       -1},
      // Truncating division would give each of the two a share of 0.
      {"one sector short for two max",
       {"-size 1 MiB" + fs, "-size max" + fs, "-size max" + fs},
       kMiB + 1,
       "The layout needs 3.0 Mb, disk /dev/sdx has 1.01 Mb",
       -1},
      {"nothing left for max",
       {"-size 1 MiB" + fs, "-size max" + fs},
       kMiB,
       "The layout needs 2.0 Mb, disk /dev/sdx has 1.0 Mb",
       -1},
      {"percentages leave less room",
       {"-size 50%" + fs, "-size 1 GiB" + fs, "-size max" + fs},
       kGiB,
       "The layout needs 2.01 Gb, disk /dev/sdx has 1024.0 Mb",
       -1},
      // Without max, the first partition that would end past the disk's end
      // is named, with what it needs and what is left for it.
      {"a root larger than the disk",
       {"-size 12 GiB" + fs, "-size 1 GiB -filesystem swap"},
       8 * kGiB,
       "The partition needs 12.0 Gb, and 8.0 Gb of disk /dev/sdx is left for it",
       0},
      {"the second partition ends past the disk",
       {"-size 6 GiB" + fs, "-size 4 GiB -filesystem swap"},
       8 * kGiB,
       "The partition needs 4.0 Gb, and 2.0 Gb of disk /dev/sdx is left for it",
       1},
      {"free space takes its room",
       {"-size 7 GiB", "-size 2 GiB" + fs},
       8 * kGiB,
       "The partition needs 2.0 Gb, and 1024.0 Mb of disk /dev/sdx is left for it",
       1},
      {"size beyond any disk", {"-size 99999999999999 TiB" + fs}, kGiB, "Maximum size exceeded", 0},
      {"new partition without size",
       {"-size 1 MiB" + fs, "-filesystem ext4"},
       kGiB,
       "New partition must have \"-size\" argument",
       1},
      {"free space without size",
       {"-label x"},
       kGiB,
       "New partition must have \"-size\" argument",
       0},
      {"zero size", {"-size 0 MiB" + fs}, kGiB, "Partition size must be greater than zero", 0},
      {"zero sectors", {"-size 1%" + fs}, 99, "Partition size must be greater than zero", 0},
      {"over 100 %", {"-size 100.5%" + fs}, kGiB, "Partition size can not be more than 100 %", 0},
      {"logical percentage without extended",
       {"-size 1 GiB" + fs, "-size 10% -type logical" + fs},
       kGiB,
       "Extended partition is required for logical partitions",
       1},
      {"logical max without extended",
       {"-size 1 GiB -type logical" + fs, "-size max -type logical" + fs},
       kGiB,
       "Extended partition is required for logical partitions",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pairs = new_pairs(c.entries);
    try {
      // Construction and calculation are both inside the try, so a case need not say which of them
      // raises its error. The last argument is the disk's name as the messages print it.
      SizeCalculator calculator(pairs, Size(512, {.sectors = c.disk_sectors}), "/dev/sdx");
      calculator.calculate_sizes();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ConfigException& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.code(), 1);
      if (c.block_entry < 0) {
        // When the layout as a whole does not fit, no single entry is to blame and the error
        // points at none.
        EXPECT_EQ(e.block_data(), nullptr);
      } else {
        // Compared as pointers: the error must carry the very block of that entry, not an equal
        // one.
        EXPECT_EQ(e.block_data(), pairs.at(c.block_entry)->config_data()->block_data());
      }
    }
  }
}

TEST(SizeCalculatorTest, SizeExpressionsOnlyCodeCanMake) {
  // Builds the entry's data directly instead of parsing text, so that words can be tried which
  // would not come from a configuration.
  auto pair_with = [](std::optional<std::vector<std::string>> words) {
    return std::make_shared<CommonPartitionInfo>(std::make_shared<PartitionData>(
        PartitionDataArgs{.size = SizeData(words), .filesystem = ConfigFilesystem::Ext4}));
  };
  const Size disk(512, {.sectors = kGiB});
  // The last case has a size that is present but holds no words. It must end in the same message
  // as an entry with no size at all.
  for (const auto& [words, message] :
       std::vector<std::pair<std::optional<std::vector<std::string>>, std::string>>{
           {std::vector<std::string>{"-5", "MiB"}, "Partition size must be greater than zero"},
           {std::vector<std::string>{"10", "XB"},
            "Size dimension may be MB, MiB, GB, GiB, G, TB, TiB, T, %"},
           {std::nullopt, "New partition must have \"-size\" argument"},
       }) {
    SCOPED_TRACE(message);
    try {
      // The braces make a list of one pair. A temporary is enough, as only the error matters.
      SizeCalculator({pair_with(words)}, disk).calculate_sizes();
      ADD_FAILURE() << "no error";
    } catch (const ConfigException& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

// A larger disk gives more room to a share of the disk, and to what a fixed
// size leaves, but not to a fixed size; logical partitions follow their
// extended partition.
TEST(SizeCalculatorTest, WhatGrowsWithTheDisk) {
  const std::string fs = " -filesystem ext4";
  // In the second case the extended partition takes the rest of the disk and grows, and its
  // percentage and max entries grow with it. In the third it is fixed at 4 GiB, so even a logical
  // max entry stays as it is: what counts is the space the entry shares, not the word max.
  const std::vector<std::pair<std::vector<std::string>, std::vector<bool>>> cases = {
      {{"-size 512 MiB" + fs, "-size 20%" + fs, "-size max" + fs}, {false, true, true}},
      {{"-size max -type extended", "-size 1 GiB -type logical" + fs,
        "-size 10% -type logical" + fs, "-size max -type logical" + fs},
       {true, false, true, true}},
      {{"-size 4 GiB -type extended", "-size 10% -type logical" + fs,
        "-size max -type logical" + fs},
       {false, false, false}},
  };
  for (const auto& [entries, grows] : cases) {
    SCOPED_TRACE(entries.front());
    const auto pairs = new_pairs(entries);
    // The calculator is gone after this statement. The answer to whether an entry grows stays in
    // its pair.
    SizeCalculator(pairs, Size(512, {.sectors = 10 * kGiB})).calculate_sizes();
    for (std::size_t i = 0; i < pairs.size(); ++i)
      EXPECT_EQ(pairs[i]->grows_with_disk(), grows[i]) << entries[i];
  }
}

// --- Entries that name existing partitions ---------------------------------------------

class SizeCalculatorDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = tevra_test::make_image(dir_, kDisk);
    // p1 primary, p2 extended with the logical p5; free space around.
    tevra_test::lay_out(image_, "msdos",
                        {{PED_PARTITION_NORMAL, 20480, 40959},
                         {PED_PARTITION_EXTENDED, 61440, 102399},
                         {PED_PARTITION_LOGICAL, 63488, 81919}});
    // Made only after the layout is on the image, because it takes its partitions from there.
    device_ = std::make_shared<DeviceState>(image_);
  }

  // Parses the entries as one disk block and joins each with the device's state of the same path.
  // An entry that matches none keeps a null state: it is a new one if it gives no path, and an
  // error for the calculator if it does.
  std::vector<CommonPartitionInfoPtr> pairs(const std::vector<std::string>& entries) const {
    std::vector<CommonPartitionInfoPtr> result;
    const auto disk = tevra_test::parse_disk("-path " + image_, entries);
    for (const auto& data : disk->partitions_data()) {
      PartitionStatePtr state;
      for (const auto& s : device_->partitions_states()) {
        if (data->path() == s->path())
          state = s;
      }
      result.push_back(std::make_shared<CommonPartitionInfo>(data, state));
    }
    return result;
  }
  // Lets a test name a partition by its place on the disk, so that it does not depend on how the
  // paths are numbered.
  std::string path_at(PedSector start) const {
    return tevra_test::state_at(*device_, start)->path();
  }

  // 64 MiB, large enough to leave free space after the extended partition, which ends at sector
  // 102399.
  static constexpr std::int64_t kDisk = 131072;
  tevra_test::TempDir dir_;
  // Declared before the device, so it is in place when SetUp() makes the device and still there
  // when the device is destroyed.
  tevra_test::RecordingTools tools_;
  std::string image_;
  DeviceStatePtr device_;
};

TEST_F(SizeCalculatorDiskTest, ExistingPartitionsCutTheDisk) {
  const std::string fs = " -filesystem ext4";
  // New A, existing p1, new max B: A runs from 0 to p1's start, B shares
  // the rest of the disk with p1.
  auto p = pairs({"-size max" + fs, "-path " + path_at(20480), "-size max" + fs});
  SizeCalculator calculator(p, device_->size());
  // The runs are ready once the calculator is constructed; calculate_sizes() only fills them with
  // sizes.
  const auto& collections = calculator.simple_collections();
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[0].first_sector, 0);
  // The end is the first sector past the run, so this one holds 20480 sectors. The next run begins
  // at the same sector, which is that of the existing partition itself, and so has to give up the
  // partition's size.
  EXPECT_EQ(collections[0].end_sector, 20480);
  EXPECT_EQ(collections[1].first_sector, 20480);
  EXPECT_EQ(collections[1].end_sector, kDisk);
  calculator.calculate_sizes();
  EXPECT_EQ(p[0]->size()->sectors(), 20480);
  EXPECT_EQ(p[1]->size()->sectors(), 20480);
  // The run of 131072 - 20480 sectors holds p1 with 20480 as well, which leaves 90112 for the new
  // partition.
  EXPECT_EQ(p[2]->size()->sectors(), kDisk - 20480 - 20480);
  // A larger disk gives room to the run that ends with it, not to the one
  // the existing partition ends, nor to the existing partition.
  EXPECT_FALSE(p[0]->grows_with_disk());
  EXPECT_FALSE(p[1]->grows_with_disk());
  EXPECT_TRUE(p[2]->grows_with_disk());
}

TEST_F(SizeCalculatorDiskTest, BlockStartingWithExistingPartitionCoversNothingBeforeIt) {
  auto p = pairs({"-path " + path_at(61440), "-size max -type logical -filesystem ext4",
                  "-path " + path_at(63488), "-size max -type logical -filesystem ext4"});
  SizeCalculator calculator(p, device_->size());
  ASSERT_EQ(calculator.simple_collections().size(), 1u);
  // Nothing stands before the extended partition in this block, so the run begins at that
  // partition and the sectors ahead of it are not shared out.
  EXPECT_EQ(calculator.simple_collections()[0].first_sector, 61440);
  // The logical run before the existing logical partition counts from 0.
  const auto& logical = calculator.logical_collections();
  ASSERT_EQ(logical.size(), 2u);
  EXPECT_EQ(logical[0].first_sector, 0);
  EXPECT_EQ(logical[0].end_sector, 63488);
  EXPECT_EQ(logical[1].first_sector, 63488);
  // The last logical run has no end sector of its own; its room comes from the extended
  // partition's size.
  EXPECT_EQ(logical[1].end_sector, std::nullopt);
  calculator.calculate_sizes();
  EXPECT_EQ(p[0]->size()->sectors(), 40960);  // the extended partition
  EXPECT_EQ(p[1]->size()->sectors(), 63488);
  // The last logical run shares the extended partition's size, which stays
  // as it is on a larger disk.
  EXPECT_EQ(p[3]->size()->sectors(), 40960 - 18432);
  EXPECT_FALSE(p[3]->grows_with_disk());
}

TEST_F(SizeCalculatorDiskTest, EntryNamingNoPartition) {
  auto data =
      tevra_test::parse_disk("-path " + image_, {"-path /dev/nowhere1"})->partitions_data().at(0);
  try {
    // No state is handed over with the path, which means the partition was not found. The
    // constructor alone must refuse it, before any size is calculated.
    SizeCalculator({std::make_shared<CommonPartitionInfo>(data)}, device_->size());
    ADD_FAILURE() << "no error";
  } catch (const ConfigException& e) {
    EXPECT_EQ(e.message(), "Partition \"/dev/nowhere1\" not found");
    // The error points at the entry's own block, so that the user can be shown which one names the
    // unknown partition.
    EXPECT_EQ(e.block_data(), data->block_data());
  }
}

}  // namespace
}  // namespace tevra_installer
