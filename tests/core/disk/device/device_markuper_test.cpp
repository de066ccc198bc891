// The markup plan of one disk block and the markuper that carries it out on
// a device state over an image file: what is kept, deleted, created where,
// and which blocks become the disk's configuration error.
#include "core/disk/device/device_markuper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/disk/device/common_device_info.h"
#include "tests/support/disk_image.h"
#include "tests/support/markup_support.h"

namespace tevra_installer {
namespace {

using tevra_test::state_at;

std::vector<PedSector> starts(const std::vector<PartitionStatePtr>& states) {
  std::vector<PedSector> result;
  for (const auto& state : states)
    result.push_back(state->parted_partition()->geometry().start);
  return result;
}

bool has_action(const ObjectState& state, ActionCode code) {
  return state.there_is_action(code);
}

// A 64 MiB msdos disk: p1 primary (boot), p2 extended holding p5 and p6,
// free logical space after p6 and free primary space after p2.
class MarkupTest : public ::testing::Test {
 protected:
  static constexpr PedSector kP1 = 2048, kP2 = 24576, kP5 = 26624, kP6 = 49152;

  void SetUp() override {
    image_ = tevra_test::make_image(dir_, 131072);
    tevra_test::lay_out(image_, "msdos",
                        {{PED_PARTITION_NORMAL, kP1, 22527, "ext4", true},
                         {PED_PARTITION_EXTENDED, kP2, 104447},
                         {PED_PARTITION_LOGICAL, kP5, 47103},
                         {PED_PARTITION_LOGICAL, kP6, 69631}});
    device_ = std::make_shared<DeviceState>(image_);
  }

  std::string path(PedSector start) const { return state_at(*device_, start)->path(); }
  std::shared_ptr<DeviceData> block(const std::vector<std::string>& entries,
                                    const std::string& options = "") const {
    return tevra_test::parse_disk("-path " + image_ + options, entries);
  }
  std::vector<PedSector> used_starts() const {
    std::vector<PartitionStatePtr> used;
    for (const auto& state : device_->partitions_states()) {
      if (!state->is_free_space())
        used.push_back(state);
    }
    return starts(used);
  }

  tevra_test::TempDir dir_;
  tevra_test::RecordingTools tools_;
  std::string image_;
  DeviceStatePtr device_;
};

// --- The plan ---------------------------------------------------------------------

TEST_F(MarkupTest, PartitionsToDeleteFollowTheKeptPaths) {
  struct Case {
    std::string name;
    std::vector<PedSector> named;
    std::vector<PedSector> deleted;
  };
  const std::vector<Case> cases = {
      {"nothing kept", {}, {kP1, kP2, kP5, kP6}},
      {"a kept logical partition keeps its extended one", {kP5}, {kP1, kP6}},
      {"a named extended partition alone", {kP2}, {kP1, kP5, kP6}},
      {"one partition named twice", {kP1, kP1}, {kP2, kP5, kP6}},
      {"everything", {kP1, kP2, kP5, kP6}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> entries = {"-size 1 MiB"};
    for (PedSector start : c.named)
      entries.push_back("-path " + path(start));
    CommonDeviceInfo plan(device_, block(entries));
    EXPECT_EQ(starts(plan.partitions_to_delete()), c.deleted);
    EXPECT_TRUE(plan.partitions_to_create().empty());
    EXPECT_TRUE(plan.partitions_to_change().empty());
  }
}

TEST_F(MarkupTest, PlanListsInBlockOrder) {
  CommonDeviceInfo plan(device_, block({"-path " + path(kP6) + " -mountpoint /b -options x",
                                        "-size 1 MiB -filesystem ext4 -label new1",
                                        "-path " + path(kP1), "-path " + path(kP5) + " -label a",
                                        "-size 1 MiB -filesystem ext4 -label new2"}));
  EXPECT_EQ(plan.state(), device_);
  EXPECT_FALSE(plan.need_new_table());
  EXPECT_EQ(plan.device_table(), std::nullopt);
  const auto& pairs = plan.common_partitions_info();
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[2]->state(), state_at(*device_, kP1));
  EXPECT_EQ(plan.partitions_to_create(), (std::vector{pairs[1], pairs[4]}));
  EXPECT_EQ(plan.partitions_to_change(), (std::vector{pairs[0], pairs[3]}));
  // p2 stays for the logical partitions kept in it.
  EXPECT_TRUE(plan.partitions_to_delete().empty());
}

TEST_F(MarkupTest, TableOfTheBlock) {
  for (const auto& [text, table] : std::vector<std::pair<std::string, DevicePartitionTable>>{
           {"msdos", DevicePartitionTable::Msdos},
           {"gpt", DevicePartitionTable::Gpt},
           {"mbr", DevicePartitionTable::Mbr}}) {
    CommonDeviceInfo plan(device_, block({"-size max -filesystem ext4"}, " -table " + text));
    EXPECT_TRUE(plan.need_new_table());
    EXPECT_EQ(plan.device_table(), table);
  }
}

TEST_F(MarkupTest, BlocksTheDiskCannotTake) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    std::string options;
    std::string message;
    int block_entry;  // -1: the error names no block
  };
  const std::string fs = " -filesystem ext4";
  const std::vector<Case> cases = {
      {"a partition the disk does not have",
       {"-size 1 MiB" + fs, "-path " + image_ + "9"},
       "",
       "Partition \"" + image_ + "9\" not found",
       1},
      {"a free region is no partition",
       {"-path " + device_->partitions_states().back()->path()},
       "",
       "Partition \"" + device_->partitions_states().back()->path() + "\" not found",
       0},
      {"old partitions on a new table",
       {"-path " + path(kP1)},
       " -table gpt",
       "A new partition table will be created on this disk. Unable to use old partitions "
       "with the \"-path\" argument",
       0},
      {"logical partitions without an extended one",
       {"-path " + path(kP1), "-size 1 MiB -type logical" + fs},
       "",
       "Extended partition is required for logical partitions",
       1},
      {"new partition without size",
       {"-filesystem ext4"},
       "",
       "New partition must have \"-size\" argument",
       0},
      {"fixed sizes beyond the disk",
       {"-size 1 GiB" + fs, "-size max" + fs},
       " -table msdos",
       "The layout needs 1.01 Gb, disk " + device_->path() + " has 64.0 Mb",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = block(c.entries, c.options);
    EXPECT_THROW(CommonDeviceInfo(device_, data), ConfigException);
    DeviceMarkuper markuper(device_, data);
    ASSERT_TRUE(markuper.error());
    EXPECT_EQ(markuper.error()->message(), c.message);
    EXPECT_EQ(markuper.error()->code(), 1);
    EXPECT_EQ(
        markuper.error()->block_data(),
        c.block_entry < 0 ? nullptr : data->partitions_data().at(c.block_entry)->block_data());
    EXPECT_FALSE(markuper.apply());
    EXPECT_FALSE(device_->has_changes());
  }
}

TEST_F(MarkupTest, NewLogicalPartitionsMayGoIntoAKeptExtendedOne) {
  CommonDeviceInfo plan(
      device_, block({"-path " + path(kP5), "-size 5 MiB -type logical -filesystem ext4"}));
  EXPECT_EQ(plan.partitions_to_create().size(), 1u);
}

// --- Applying ----------------------------------------------------------------------

TEST_F(MarkupTest, NewTableWithPrimaryExtendedAndLogicalPartitions) {
  device_->set_bootable(false);
  const auto data =
      block({"-size 8 MiB -filesystem fat32 -flags boot -mountpoint /boot -options defaults",
             "-size 1 MiB", "-size max -type extended",
             "-size 10 MiB -type logical -filesystem ext4 -mountpoint / -options defaults",
             "-size max -type logical -filesystem swap -mountpoint none -options sw"},
            " -table msdos -bootable");
  DeviceMarkuper markuper(device_, data);
  ASSERT_FALSE(markuper.error()) << markuper.error()->to_string();
  ASSERT_TRUE(markuper.apply()) << markuper.error()->to_string();
  EXPECT_FALSE(markuper.error());
  EXPECT_TRUE(device_->bootable());
  EXPECT_TRUE(has_action(*device_, ActionCode::Device_table_changed));
  EXPECT_TRUE(device_->deleted_partitions().empty());

  std::vector<PartitionStatePtr> used;
  for (const auto& state : device_->partitions_states()) {
    if (!state->is_free_space())
      used.push_back(state);
  }
  ASSERT_EQ(used.size(), 4u);
  const auto& boot = used[0];
  EXPECT_EQ(boot->type(), PartitionType::Primary);
  EXPECT_EQ(boot->parted_partition()->geometry().start, 2048);
  EXPECT_EQ(boot->size().sectors(), 8 * 2048);
  EXPECT_EQ(boot->flags(), std::vector{PartitionFlag::Boot});
  // The free megabyte stays in front of the extended partition.
  EXPECT_EQ(used[1]->type(), PartitionType::Extended);
  EXPECT_EQ(used[1]->parted_partition()->geometry().start, 2048 + 8 * 2048 + 2048);
  EXPECT_EQ(used[1]->parted_partition()->geometry().end, 131071);
  EXPECT_EQ(used[2]->type(), PartitionType::Logical);
  EXPECT_EQ(used[2]->size().sectors(), 10 * 2048);
  EXPECT_EQ(used[3]->type(), PartitionType::Logical);
  EXPECT_EQ(used[3]->filesystem(), Filesystem::Swap);
  for (const auto& state : {used[0], used[2], used[3]}) {
    EXPECT_TRUE(state->to_format());
    EXPECT_TRUE(state->mountpoint());
  }
  EXPECT_EQ(used[2]->mountpoint()->string(), "/");
}

TEST_F(MarkupTest, FreeSpaceInFrontOfANewPartitionStaysFree) {
  DeviceMarkuper markuper(device_, block({"-size 4 MiB", "-size 8 MiB -filesystem ext4",
                                          "-size 8 MiB -filesystem ext4"},
                                         " -table msdos"));
  ASSERT_TRUE(markuper.apply());
  // The second partition does not fill the space the block left free.
  EXPECT_EQ(used_starts(), (std::vector<PedSector>{4 * 2048, 12 * 2048}));
}

TEST_F(MarkupTest, KeptLogicalPartitionKeepsItsPlaceAndState) {
  const auto p5 = state_at(*device_, kP5);
  const auto geometry = p5->parted_partition()->geometry();
  DeviceMarkuper markuper(device_, block({"-path " + path(kP5) +
                                              " -mountpoint /data -options "
                                              "defaults",
                                          "-size 5 MiB -type logical -filesystem ext4"}));
  ASSERT_FALSE(markuper.error());
  ASSERT_TRUE(markuper.apply()) << markuper.error()->to_string();
  EXPECT_EQ(starts(device_->deleted_partitions()), (std::vector<PedSector>{kP1, kP6}));
  const auto used = used_starts();
  ASSERT_EQ(used.size(), 3u);
  EXPECT_EQ(used[0], kP2);
  EXPECT_EQ(used[1], kP5);
  EXPECT_EQ(state_at(*device_, kP5), p5);
  EXPECT_EQ(p5->parted_partition()->geometry().end, geometry.end);
  EXPECT_EQ(p5->mountpoint()->string(), "/data");
  // The new logical partition goes into the kept extended partition.
  const auto added = state_at(*device_, used[2]);
  EXPECT_EQ(added->type(), PartitionType::Logical);
  EXPECT_GT(used[2], geometry.end);
  EXPECT_TRUE(has_action(*added, ActionCode::New_partition));
}

TEST_F(MarkupTest, DeletedLogicalPartitionsKeepTheirPaths) {
  tevra_test::lay_out(image_, "msdos",
                      {{PED_PARTITION_EXTENDED, 2048, 131071},
                       {PED_PARTITION_LOGICAL, 4096, 20479},
                       {PED_PARTITION_LOGICAL, 22528, 40959},
                       {PED_PARTITION_LOGICAL, 43008, 61439}});
  device_ = std::make_shared<DeviceState>(image_);
  const std::string p5 = path(4096), p7 = path(43008);
  DeviceMarkuper markuper(device_, block({"-path " + path(22528)}));
  ASSERT_TRUE(markuper.apply());
  // Reported as they are named on the disk, whatever the kept one becomes.
  std::vector<std::string> deleted;
  for (const auto& state : device_->deleted_partitions())
    deleted.push_back(state->path());
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{p5, p7}));
  EXPECT_EQ(used_starts(), (std::vector<PedSector>{2048, 22528}));
}

TEST_F(MarkupTest, EditsOfNamedPartitions) {
  struct Case {
    std::string arguments;
    bool boot;
    bool to_format;
  };
  const std::vector<Case> cases = {
      // No flags: the boot flag stays as it is.
      {"-mountpoint /x -options defaults", true, false},
      {"-format", true, true},
      {"-flags lvm", false, false},
      {"-flags boot -label root", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    SetUp();
    DeviceMarkuper markuper(
        device_, block({"-path " + path(kP1) + " " + c.arguments, "-path " + path(kP2)}));
    ASSERT_TRUE(markuper.apply());
    const auto p1 = state_at(*device_, kP1);
    EXPECT_EQ(!p1->flags().empty() && p1->flags()[0] == PartitionFlag::Boot, c.boot);
    EXPECT_EQ(has_action(*p1, ActionCode::Flags_changed), !c.boot);
    EXPECT_EQ(p1->to_format(), c.to_format);
    EXPECT_EQ(has_action(*p1, ActionCode::To_format), c.to_format);
  }
}

TEST_F(MarkupTest, BlockWithoutBootableClearsTheMark) {
  device_->set_bootable(true);
  DeviceMarkuper markuper(device_, block({"-path " + path(kP1), "-path " + path(kP2),
                                          "-path " + path(kP5), "-path " + path(kP6)}));
  ASSERT_TRUE(markuper.apply());
  EXPECT_FALSE(device_->bootable());
  EXPECT_FALSE(device_->has_changes());
}

TEST_F(MarkupTest, SecondOfThreeFindsNoRegion) {
  const auto data = block(
      {"-path " + path(kP1) + " -mountpoint /x -options defaults", "-size 1 MiB -filesystem ext4",
       "-size 1 MiB -type logical -filesystem ext4", "-size max -type extended"});
  DeviceMarkuper markuper(device_, data);
  ASSERT_FALSE(markuper.error());
  EXPECT_FALSE(markuper.apply());
  ASSERT_TRUE(markuper.error());
  EXPECT_EQ(markuper.error()->message(), "Not found empty space for creating partition");
  EXPECT_EQ(markuper.error()->block_data(), data->partitions_data()[2]->block_data());
  EXPECT_EQ(markuper.error()->code(), 1);
  // The first new partition stays, the extended one is not made, and the
  // kept partition is not edited.
  const auto used = used_starts();
  ASSERT_EQ(used.size(), 2u);
  EXPECT_TRUE(has_action(*state_at(*device_, used[1]), ActionCode::New_partition));
  EXPECT_FALSE(state_at(*device_, kP1)->mountpoint());
}

TEST_F(MarkupTest, PrimaryEntryWhenOnlyLogicalSpaceIsFree) {
  // The extended partition fills the disk behind p1.
  tevra_test::lay_out(image_, "msdos",
                      {{PED_PARTITION_NORMAL, kP1, 22527},
                       {PED_PARTITION_EXTENDED, kP2, 131071},
                       {PED_PARTITION_LOGICAL, kP5, 47103}});
  device_ = std::make_shared<DeviceState>(image_);
  const auto data =
      block({"-path " + path(kP1), "-path " + path(kP5), "-size 1 MiB -filesystem ext4"});
  DeviceMarkuper markuper(device_, data);
  ASSERT_FALSE(markuper.error());
  EXPECT_FALSE(markuper.apply());
  EXPECT_EQ(markuper.error()->message(), "Not found empty space for creating partition");
  EXPECT_EQ(markuper.error()->block_data(), data->partitions_data()[2]->block_data());
}

TEST_F(MarkupTest, LogicalEntryBeforeItsExtendedOne) {
  DeviceMarkuper markuper(
      device_, block({"-size 1 MiB -type logical -filesystem ext4", "-size max -type extended"},
                     " -table msdos"));
  ASSERT_FALSE(markuper.error());
  EXPECT_FALSE(markuper.apply());
  EXPECT_EQ(markuper.error()->message(), "Not found empty space for creating partition");
  // The table was replaced before: nothing is undone.
  EXPECT_TRUE(has_action(*device_, ActionCode::Device_table_changed));
}

}  // namespace
}  // namespace tevra_installer
