// Device states over image files: reading labels, the partition list and its
// rebuilds, in-memory edits, and what applying changes does. File-system
// tools are recorders here; the loop-device tests use the real ones.
#include "core/disk/device/device_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/disk_corpus.h"
#include "tests/support/disk_image.h"

namespace tevra_installer {
namespace {

using tevra_test::lay_out;
using tevra_test::make_image;
using tevra_test::RecordingTools;
using tevra_test::TempDir;
using Code = ActionCode;
using Init = ActionInitializer;
using Span = std::pair<PedSector, PedSector>;

std::vector<Code> codes(const ObjectState& state) {
  std::vector<Code> result;
  for (const auto& action : state.actions())
    result.push_back(action.code());
  return result;
}

std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(std::filesystem::file_size(path), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

Span span(const PartitionStatePtr& state) {
  const auto& g = state->parted_partition()->geometry();
  return {g.start, g.end};
}

std::vector<Span> spans(const std::vector<PartitionStatePtr>& states) {
  std::vector<Span> result;
  for (const auto& state : states)
    result.push_back(span(state));
  return result;
}

PartitionInfo new_partition(std::int64_t sectors, std::optional<Filesystem> fs = Filesystem::Ext4) {
  return tevra_test::partition_info(sectors, fs);
}

PartitionInfo edit(std::optional<Filesystem> fs, std::optional<bool> boot = std::nullopt) {
  auto info = tevra_test::partition_info(std::nullopt, fs);
  tevra_test::set_boot(info, boot);
  return info;
}

class DeviceStateTest : public ::testing::Test {
 protected:
  PartitionStatePtr at(const DeviceState& device, PedSector start) const {
    for (const auto& state : device.partitions_states()) {
      if (span(state).first == start)
        return state;
    }
    ADD_FAILURE() << "no entry starts at " << start;
    return nullptr;
  }
  PartitionStatePtr first_free(const DeviceState& device) const {
    for (const auto& state : device.partitions_states()) {
      if (state->is_free_space())
        return state;
    }
    ADD_FAILURE() << "no free region";
    return nullptr;
  }

  TempDir dir_;
  RecordingTools tools_;
};

// --- Reading a device ------------------------------------------------------------

TEST_F(DeviceStateTest, DiskWithoutLabel) {
  const auto image = make_image(dir_, 65536);
  DeviceState device(image);
  EXPECT_EQ(device.path(), image);
  EXPECT_EQ(device.to_string(), image);
  EXPECT_EQ(device.sector_size(), 512);
  EXPECT_EQ(device.size().sectors(), 65536);
  EXPECT_EQ(device.size().sector_size(), 512);
  EXPECT_EQ(device.parted_disk(), nullptr);
  EXPECT_EQ(device.partition_table(), std::nullopt);
  EXPECT_EQ(device.partition_alignment(), nullptr);
  EXPECT_TRUE(device.partitions_states().empty());
  EXPECT_TRUE(device.deleted_partitions().empty());
  EXPECT_FALSE(device.bootable());
  EXPECT_FALSE(device.has_changes());
  for (auto type : kPartitionTypes)
    EXPECT_TRUE(device.get_partitions(type).empty());

  // Edits that need a label do nothing, without asking their argument.
  const auto other_image = make_image(dir_, 65536, "other.img");
  lay_out(other_image, "gpt", {});
  DeviceState other(other_image);
  const auto region = first_free(other);
  device.create_partition(region, new_partition(2048));
  device.delete_partition(region);
  EXPECT_TRUE(device.partitions_states().empty());
  EXPECT_FALSE(device.has_changes());
  EXPECT_EQ(other.partitions_states().size(), 1u);
}

// A RAID member whose superblock lies at its end starts with the array's
// file system, which libparted reports as the partition's. The superblock's
// place follows the member's length, rounded down to 64 KiB (0.90) or 4 KiB (1.0).
TEST_F(DeviceStateTest, RaidMemberHoldingAFileSystemIsNotThatFileSystem) {
  using WriteMember = std::function<void(const std::string&, std::uint64_t length)>;
  const std::vector<std::pair<std::string, WriteMember>> members = {
      {"0.90",
       [](const std::string& image, std::uint64_t length) {
         tevra_test::write_md_090_member_in(image, 2048 * 512, length);
       }},
      {"1.0", [](const std::string& image, std::uint64_t length) {
         tevra_test::write_md_1_member(image, tevra_test::MdVersion1::End, 2048 * 512, length);
       }}};
  for (const auto& [version, write_member] : members) {
    for (const PedSector sectors : {32768, 32768 + 93}) {
      SCOPED_TRACE(version + " on " + std::to_string(sectors) + " sectors");
      const auto image = make_image(dir_, 65536, "md" + version + std::to_string(sectors) + ".img");
      lay_out(image, "msdos",
              {{PED_PARTITION_NORMAL, 2048, 2048 + sectors - 1, "ext4", false, true}});
      write_member(image, static_cast<std::uint64_t>(sectors) * 512);
      tools_.labels[image + "1"] = "array";
      DeviceState device(image);
      const auto state = at(device, 2048);
      ASSERT_TRUE(state);
      ASSERT_TRUE(state->found_content());
      EXPECT_EQ(content_name(*state->found_content()), "RAID member");
      EXPECT_EQ(state->filesystem(), std::nullopt);
      EXPECT_EQ(state->label(), std::nullopt);
      ASSERT_EQ(device.partitions_on_disk().size(), 1u);
      EXPECT_EQ(device.partitions_on_disk()[0].filesystem, "RAID member");
      EXPECT_EQ(device.partitions_on_disk()[0].label, std::nullopt);

      // Choosing the file system it showed makes a new one.
      state->edit_partition(edit(Filesystem::Ext4));
      EXPECT_TRUE(state->there_is_action(Code::Filesystem_changed));
      EXPECT_EQ(state->filesystem(), Filesystem::Ext4);
    }
  }
}

TEST_F(DeviceStateTest, MissingDeviceThrows) {
  EXPECT_THROW(DeviceState((dir_ / "absent.img").string()), PartedError);
}

TEST_F(DeviceStateTest, TableTypeAlignmentAndBootableMark) {
  const auto image = make_image(dir_, 65536);
  lay_out(image, "msdos", {});
  DeviceState device(image);
  EXPECT_EQ(device.partition_table(), DevicePartitionTable::Msdos);
  ASSERT_NE(device.partition_alignment(), nullptr);
  EXPECT_EQ(device.partition_alignment()->grain_size, 2048);

  device.set_bootable(true);
  EXPECT_TRUE(device.bootable());
  EXPECT_FALSE(device.has_changes());
  EXPECT_FALSE(DeviceState(image).bootable());

  device.change_partition_table(DevicePartitionTable::Gpt);
  EXPECT_EQ(device.partition_table(), DevicePartitionTable::Gpt);
}

TEST_F(DeviceStateTest, FreeRegionsLongerThanOneGrainAreListed) {
  for (PedSector gap : {2048, 2049}) {
    SCOPED_TRACE(gap);
    const auto image = make_image(dir_, 65536, "gap" + std::to_string(gap));
    lay_out(image, "gpt",
            {{PED_PARTITION_NORMAL, 2048, 4095}, {PED_PARTITION_NORMAL, 4096 + gap, 10239}});
    DeviceState device(image);
    std::vector<Span> expected = {{2048, 4095}};
    if (gap > 2048)
      expected.push_back({4096, 4096 + gap - 1});
    expected.push_back({4096 + gap, 10239});
    expected.push_back({10240, 65502});
    EXPECT_EQ(spans(device.partitions_states()), expected);
    EXPECT_EQ(device.get_partitions(PartitionType::Primary).size(), 2u);
    EXPECT_TRUE(device.get_partitions(PartitionType::Logical).empty());
  }
}

TEST_F(DeviceStateTest, StatesOfOneDiskAreIndependent) {
  const auto image = make_image(dir_, 65536);
  lay_out(image, "gpt", {{PED_PARTITION_NORMAL, 2048, 4095}});
  DeviceState one(image);
  DeviceState two(image);
  one.delete_partition(at(one, 2048));
  EXPECT_EQ(spans(one.partitions_states()), (std::vector<Span>{{34, 65502}}));
  EXPECT_EQ(spans(two.partitions_states()), (std::vector<Span>{{2048, 4095}, {4096, 65502}}));
  EXPECT_TRUE(at(two, 2048)->parted_partition()->is_in(two.parted_disk()));
}

TEST_F(DeviceStateTest, StatesOfOneReadingAreIndependent) {
  const auto image = make_image(dir_, 65536);
  lay_out(image, "gpt", {{PED_PARTITION_NORMAL, 2048, 4095, "ext4", false, true}});
  tools_.labels[image + "1"] = "data";
  const DiskReading reading = DiskReading::read(image);
  EXPECT_EQ(tools_.reads, std::vector<std::string>{image + "1"});

  DeviceState one(reading);
  DeviceState two(reading);
  EXPECT_EQ(at(two, 2048)->label(), "data");
  one.delete_partition(at(one, 2048));
  EXPECT_EQ(spans(one.partitions_states()), (std::vector<Span>{{34, 65502}}));
  EXPECT_EQ(spans(two.partitions_states()), (std::vector<Span>{{2048, 4095}, {4096, 65502}}));
  EXPECT_EQ(spans(DeviceState(reading).partitions_states()), spans(two.partitions_states()));
  // The states took the labels read with the disk.
  EXPECT_EQ(tools_.reads.size(), 1u);
}

// --- Creating partitions -------------------------------------------------------------

TEST_F(DeviceStateTest, CreatedPartitionGetsANewStateAndTheOthersStay) {
  const auto image = make_image(dir_, 65536);
  lay_out(image, "gpt", {{PED_PARTITION_NORMAL, 2048, 4095}});
  DeviceState device(image);
  const auto before = device.partitions_states();
  const auto kept = at(device, 2048);

  auto info = new_partition(4096);
  info.mountpoint = Mountpoint("/home");
  info.options = {"noatime"};
  info.dump_value = 0;
  info.pass_value = 2;
  info.label = "home";
  device.create_partition(first_free(device), info);

  const auto states = device.partitions_states();
  EXPECT_EQ(spans(states), (std::vector<Span>{{2048, 4095}, {4096, 8191}, {8192, 65502}}));
  EXPECT_EQ(states[0], kept);
  EXPECT_TRUE(kept->actions().empty());
  const auto& created = states[1];
  EXPECT_EQ(codes(*created),
            (std::vector{Code::New_partition, Code::Mountpoint_set, Code::Options_set,
                         Code::Dump_value_set, Code::Pass_value_set, Code::Label_set}));
  EXPECT_TRUE(created->there_is_action(Code::New_partition, Init::User));
  EXPECT_EQ(created->mountpoint(), Mountpoint("/home"));
  EXPECT_EQ(created->options(), std::vector<std::string>{"noatime"});
  EXPECT_EQ(created->dump_value(), 0);
  EXPECT_EQ(created->pass_value(), 2);
  EXPECT_EQ(created->label(), "home");
  EXPECT_FALSE(created->to_format());
  EXPECT_EQ(created->filesystem(), Filesystem::Ext4);
  EXPECT_TRUE(created->parted_partition()->is_in(device.parted_disk()));
  EXPECT_TRUE(device.actions().empty());
  EXPECT_TRUE(tools_.reads.empty());

  // The list handed out before is a snapshot.
  EXPECT_EQ(spans(before), (std::vector<Span>{{2048, 4095}, {4096, 65502}}));
  EXPECT_EQ(before[0], kept);
}

TEST_F(DeviceStateTest, ExtendedPartitionTakesNoValues) {
  const auto image = make_image(dir_, 65536);
  lay_out(image, "msdos", {});
  DeviceState device(image);
  auto info = new_partition(32768);
  info.extended = true;
  info.mountpoint = Mountpoint("/srv");
  info.label = "x";
  device.create_partition(first_free(device), info);

  const auto extended = device.get_partitions(PartitionType::Extended);
  ASSERT_EQ(extended.size(), 1u);
  EXPECT_EQ(codes(*extended[0]), std::vector{Code::New_partition});
  EXPECT_EQ(extended[0]->mountpoint(), std::nullopt);

  const auto states = device.partitions_states();
  const auto next = std::find(states.begin(), states.end(), extended[0]) + 1;
  ASSERT_NE(next, states.end());
  EXPECT_EQ((*next)->type(), PartitionType::Logical_free_space);
  EXPECT_TRUE((*next)->is_logical());

  device.create_partition(*next, new_partition(4096));
  const auto logical = device.get_partitions(PartitionType::Logical);
  ASSERT_EQ(logical.size(), 1u);
  EXPECT_EQ(logical[0]->path(), image + "5");
  // A logical partition leaves room for its boot record before it.
  EXPECT_GT(span(logical[0]).first, span(extended[0]).first + 1);
}

TEST_F(DeviceStateTest, RefusedPartitionChangesNothing) {
  const auto image = make_image(dir_, 65536);
  lay_out(image, "gpt", {});
  DeviceState device(image);
  const auto stale_region = first_free(device);
  device.create_partition(stale_region, new_partition(4096));
  const auto before = device.partitions_states();
  std::vector<std::vector<Code>> actions;
  for (const auto& state : before)
    actions.push_back(codes(*state));

  // The region is not free any more: libparted refuses the overlap.
  EXPECT_THROW(device.create_partition(stale_region, new_partition(4096)), PartedError);
  EXPECT_EQ(device.partitions_states(), before);
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(codes(*before[i]), actions[i]);
  EXPECT_TRUE(device.actions().empty());
}

TEST_F(DeviceStateTest, RefusedBootPartitionLeavesTheOtherBootFlag) {
  // msdos holds one boot partition: setting the flag on the new partition
  // clears it on the others, and the label refuses a fifth primary partition.
  const auto image = make_image(dir_, 65536);
  lay_out(image, "msdos",
          {{PED_PARTITION_NORMAL, 2048, 4095},
           {PED_PARTITION_NORMAL, 4096, 6143, "ext4", true},
           {PED_PARTITION_NORMAL, 6144, 8191},
           {PED_PARTITION_NORMAL, 8192, 10239}});
  DeviceState device(image);
  const auto before = device.partitions_states();
  std::vector<std::vector<PartitionFlag>> flags;
  for (const auto& state : before)
    flags.push_back(state->flags());
  ASSERT_EQ(flags[1], std::vector{PartitionFlag::Boot});

  auto info = new_partition(4096);
  ASSERT_TRUE(tevra_test::set_boot(info, true));
  EXPECT_THROW(device.create_partition(at(device, 10240), info), PartedError);
  EXPECT_EQ(device.partitions_states(), before);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i]->flags(), flags[i]) << i;
    EXPECT_TRUE(before[i]->actions().empty()) << i;
  }
  EXPECT_FALSE(device.has_changes());
}

// --- Deleting partitions and laying tables ---------------------------------------------

class DeletionTest : public DeviceStateTest {
 protected:
  void SetUp() override {
    image_ = make_image(dir_, 131072);
    lay_out(image_, "msdos",
            {{PED_PARTITION_NORMAL, 2048, 8191},
             {PED_PARTITION_NORMAL, 8192, 16383},
             {PED_PARTITION_EXTENDED, 16384, 65535, nullptr},
             {PED_PARTITION_LOGICAL, 18432, 24575},
             {PED_PARTITION_LOGICAL, 26624, 32767}});
    device_ = std::make_unique<DeviceState>(image_);
  }
  std::string image_;
  std::unique_ptr<DeviceState> device_;
};

TEST_F(DeletionTest, DeletedPartitionIsRememberedOnce) {
  auto first = at(*device_, 2048);
  auto second = at(*device_, 8192);
  device_->delete_partition(first);
  EXPECT_FALSE(first->parted_partition()->is_in(device_->parted_disk()));
  EXPECT_EQ(device_->partitions_states().front()->is_free_space(), true);
  EXPECT_EQ(at(*device_, 8192), second);
  ASSERT_EQ(device_->deleted_partitions().size(), 1u);
  EXPECT_EQ(device_->deleted_partitions().back(), first);
  EXPECT_EQ(first->path(), image_ + "1");
  EXPECT_TRUE(device_->there_is_action(Code::Has_deleted_partitions, Init::User));

  // Gone already: nothing happens.
  device_->delete_partition(first);
  EXPECT_EQ(device_->deleted_partitions().size(), 1u);

  device_->delete_partition(second);
  EXPECT_EQ(device_->deleted_partitions(), (std::vector{first, second}));
  EXPECT_EQ(codes(*device_), std::vector{Code::Has_deleted_partitions});
}

TEST_F(DeletionTest, PartitionsMadeInMemoryAreForgottenOnlyWhenTheUserMadeThem) {
  device_->delete_partition(at(*device_, 2048));
  device_->remove_action(Code::Has_deleted_partitions);
  const auto deleted = device_->deleted_partitions();

  device_->create_partition(at(*device_, 65536), new_partition(4096));
  device_->delete_partition(at(*device_, 65536));
  EXPECT_EQ(device_->deleted_partitions(), deleted);
  EXPECT_TRUE(device_->actions().empty());

  device_->create_partition(at(*device_, 65536), new_partition(4096));
  auto by_config = at(*device_, 65536);
  by_config->set_all_actions_initializer(Init::Config);
  device_->delete_partition(by_config);
  EXPECT_EQ(device_->deleted_partitions().back(), by_config);
  EXPECT_TRUE(device_->there_is_action(Code::Has_deleted_partitions));
}

TEST_F(DeletionTest, ExtendedPartitionGoesWithItsLogicalPartitions) {
  auto extended = at(*device_, 16384);
  auto fifth = at(*device_, 18432);
  auto sixth = at(*device_, 26624);
  device_->delete_partition(extended);

  EXPECT_TRUE(device_->get_partitions(PartitionType::Extended).empty());
  EXPECT_TRUE(device_->get_partitions(PartitionType::Logical).empty());
  EXPECT_EQ(spans(device_->partitions_states()),
            (std::vector<Span>{{2048, 8191}, {8192, 16383}, {16384, 131071}}));
  EXPECT_EQ(device_->deleted_partitions(), (std::vector{extended, fifth, sixth}));
  EXPECT_EQ(sixth->path(), image_ + "6");
  EXPECT_EQ(device_->unmount_requirement_partitions(),
            (std::set<std::string>{image_ + "3", image_ + "5", image_ + "6"}));

  // Their states are stale now; deleting one again does nothing.
  device_->delete_partition(fifth);
  EXPECT_EQ(device_->deleted_partitions().size(), 3u);
}

TEST_F(DeletionTest, LogicalPartitionsBehindADeletedOneAreUnmountedToo) {
  auto fifth = at(*device_, 18432);
  auto sixth = at(*device_, 26624);
  device_->delete_partition(fifth);
  EXPECT_EQ(fifth->path(), image_ + "5");
  // libparted gives the sixth the freed number; its node changes at the commit.
  EXPECT_EQ(sixth->path(), image_ + "5");
  EXPECT_EQ(device_->unmount_requirement_partitions(),
            (std::set<std::string>{image_ + "5", image_ + "6"}));
}

TEST_F(DeletionTest, FreshTableDropsEverything) {
  device_->delete_partition(at(*device_, 2048));
  const auto& deleted = device_->deleted_partitions();
  auto old = at(*device_, 8192);

  EXPECT_THROW(device_->change_partition_table(DevicePartitionTable::Unknown), PartedError);
  EXPECT_EQ(deleted.size(), 1u);
  EXPECT_EQ(codes(*device_), std::vector{Code::Has_deleted_partitions});
  EXPECT_EQ(at(*device_, 8192), old);

  device_->change_partition_table(DevicePartitionTable::Msdos);
  EXPECT_EQ(device_->partition_table(), DevicePartitionTable::Msdos);
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(&deleted, &device_->deleted_partitions());
  EXPECT_EQ(codes(*device_), std::vector{Code::Device_table_changed});
  for (const auto& state : device_->partitions_states())
    EXPECT_TRUE(state->is_free_space());
  EXPECT_EQ(old->path(), image_ + "2");  // still readable

  const auto blank = make_image(dir_, 65536, "blank.img");
  DeviceState unlabelled(blank);
  unlabelled.change_partition_table(DevicePartitionTable::Gpt);
  EXPECT_EQ(spans(unlabelled.partitions_states()), (std::vector<Span>{{34, 65502}}));
}

// --- Editing partitions --------------------------------------------------------------

class EditTest : public DeviceStateTest {
 protected:
  void SetUp() override {
    image_ = make_image(dir_, 131072);
    lay_out(image_, "msdos",
            {{PED_PARTITION_NORMAL, 2048, 8191, "ext4", true, true},
             {PED_PARTITION_NORMAL, 8192, 16383},
             {PED_PARTITION_EXTENDED, 16384, 65535, nullptr},
             {PED_PARTITION_LOGICAL, 18432, 24575},
             {PED_PARTITION_LOGICAL, 26624, 32767}});
    tools_.labels[image_ + "1"] = "root";
    device_ = std::make_unique<DeviceState>(image_);
  }
  bool boot(const PartitionStatePtr& state) const {
    const auto flags = state->flags();
    return std::find(flags.begin(), flags.end(), PartitionFlag::Boot) != flags.end();
  }
  std::string image_;
  std::unique_ptr<DeviceState> device_;
};

TEST_F(EditTest, EqualValuesChangeNothing) {
  auto state = at(*device_, 2048);
  const PedPartition* partition = state->parted_partition()->get();
  auto info = edit(Filesystem::Ext4, true);
  info.label = "root";
  state->edit_partition(info);
  info.filesystem.reset();
  state->edit_partition(info);
  EXPECT_TRUE(state->actions().empty());
  EXPECT_EQ(state->parted_partition()->get(), partition);
  EXPECT_TRUE(boot(state));

  info.to_format = true;
  info.label = "other";
  state->edit_partition(info);
  EXPECT_EQ(codes(*state), (std::vector{Code::To_format, Code::Label_set}));
}

TEST_F(EditTest, AnotherFileSystemRecreatesThePartitionInPlace) {
  for (std::optional<bool> boot_value : {std::optional<bool>{}, std::optional<bool>{true}}) {
    SCOPED_TRACE(boot_value ? "boot true" : "boot none");
    auto state = at(*device_, 2048);
    const auto old_path = state->path();
    const auto fs = state->filesystem() == Filesystem::Xfs ? Filesystem::Ext2 : Filesystem::Xfs;
    auto info = edit(fs);
    if (!tevra_test::set_boot(info, boot_value))
      continue;
    state->edit_partition(info);

    EXPECT_EQ(span(state), (Span{2048, 8191}));
    EXPECT_EQ(state->type(), PartitionType::Primary);
    EXPECT_EQ(state->filesystem(), fs);
    EXPECT_EQ(state->path(), old_path);
    EXPECT_TRUE(state->there_is_action(Code::Filesystem_changed));
    EXPECT_EQ(boot(state), boot_value.has_value());
    EXPECT_EQ(state->there_is_action(Code::Flags_changed), boot_value.has_value());
    EXPECT_TRUE(state->parted_partition()->is_in(device_->parted_disk()));
    EXPECT_EQ(device_->partitions_states()[0], state);
  }
  // The next rebuild keeps the recreated partition's state.
  auto state = at(*device_, 2048);
  device_->delete_partition(at(*device_, 8192));
  EXPECT_EQ(at(*device_, 2048), state);
}

TEST_F(EditTest, RecreatedLogicalPartitionKeepsItsNumber) {
  auto fifth = at(*device_, 18432);
  auto sixth = at(*device_, 26624);
  fifth->edit_partition(edit(Filesystem::Fat32));
  EXPECT_EQ(fifth->path(), image_ + "5");
  EXPECT_EQ(sixth->path(), image_ + "6");
  EXPECT_EQ(fifth->type(), PartitionType::Logical);
  EXPECT_EQ(fifth->filesystem(), Filesystem::Fat32);
}

TEST_F(EditTest, FileSystemForAnExtendedPartitionIsIgnored) {
  auto extended = at(*device_, 16384);
  extended->edit_partition(edit(Filesystem::Ext4));
  EXPECT_FALSE(extended->there_is_action(Code::Filesystem_changed));
  EXPECT_EQ(device_->get_partitions(PartitionType::Logical).size(), 2u);
  EXPECT_TRUE(at(*device_, 18432)->parted_partition()->is_in(device_->parted_disk()));
}

TEST_F(EditTest, FreeRegionRefusesFlagsAndFileSystems) {
  // libparted would abort the process on either.
  auto region = first_free(*device_);
  EXPECT_THROW(region->edit_partition(edit(std::nullopt, true)), PartedError);
  EXPECT_THROW(region->edit_partition(edit(Filesystem::Ext4)), PartedError);
  EXPECT_FALSE(region->there_is_action(Code::Flags_changed));
  EXPECT_FALSE(region->there_is_action(Code::Filesystem_changed));
}

TEST_F(EditTest, BootFlagFollowsExactValues) {
  struct Case {
    PedSector start;
    std::optional<bool> boot;
    bool flag_after;
    bool recorded;
  };
  const Case cases[] = {
      {8192, true, true, true},    {2048, true, true, false},         {2048, false, false, true},
      {8192, false, false, false}, {2048, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SetUp();
    auto state = at(*device_, c.start);
    auto info = edit(std::nullopt);
    if (!tevra_test::set_boot(info, c.boot))
      continue;
    state->edit_partition(info);
    EXPECT_EQ(boot(state), c.flag_after) << c.start;
    EXPECT_EQ(state->there_is_action(Code::Flags_changed), c.recorded) << c.start;
  }
}

// --- Applying changes ----------------------------------------------------------------

class ApplyTest : public DeviceStateTest {
 protected:
  void SetUp() override {
    image_ = make_image(dir_, 65536);
    lay_out(image_, "msdos",
            {{PED_PARTITION_NORMAL, 2048, 8191, "ext4", false, true},
             {PED_PARTITION_NORMAL, 8192, 16383, nullptr},
             {PED_PARTITION_NORMAL, 16384, 24575, "ext4", false, true}});
    device_ = std::make_unique<DeviceState>(image_);
    original_ = bytes(image_);
  }
  bool committed() const { return bytes(image_) != original_; }
  using Call = RecordingTools::Call;

  std::string image_;
  std::string original_;
  std::unique_ptr<DeviceState> device_;
};

TEST_F(ApplyTest, NothingPendingWritesNothing) {
  device_->apply_changes();
  EXPECT_FALSE(committed());
  EXPECT_TRUE(tools_.calls.empty());
  EXPECT_TRUE(device_->unmount_requirement_partitions().empty());
}

TEST_F(ApplyTest, MountValuesAloneWriteNothing) {
  auto state = at(*device_, 2048);
  state->set_mountpoint(Mountpoint("/"));
  state->set_options({"noatime"});
  state->set_dump_value(0);
  state->set_pass_value(1);
  EXPECT_TRUE(device_->has_changes());
  EXPECT_TRUE(device_->unmount_requirement_partitions().empty());
  device_->apply_changes();
  EXPECT_FALSE(committed());
  EXPECT_TRUE(tools_.calls.empty());
  EXPECT_EQ(state->actions().size(), 4u);
}

TEST_F(ApplyTest, LabelAndFormatWithoutCommit) {
  auto relabel = at(*device_, 2048);
  auto format = at(*device_, 16384);
  auto no_fs = at(*device_, 8192);
  relabel->set_label("data");
  format->set_to_format(true);
  format->set_label("fresh");
  no_fs->set_label("ignored");
  no_fs->set_to_format(true);

  EXPECT_EQ(device_->unmount_requirement_partitions(),
            (std::set<std::string>{image_ + "1", image_ + "2", image_ + "3"}));
  device_->apply_changes();
  EXPECT_FALSE(committed());
  EXPECT_EQ(tools_.calls, (std::vector<Call>{{"set_label", image_ + "1", Filesystem::Ext4, "data"},
                                             {"format", image_ + "3", Filesystem::Ext4, "fresh"}}));
}

TEST_F(ApplyTest, FlagChangeCommitsWithoutFormatting) {
  auto state = at(*device_, 8192);
  state->edit_partition(edit(std::nullopt, true));
  EXPECT_EQ(device_->unmount_requirement_partitions(), std::set<std::string>{image_ + "2"});
  device_->apply_changes();
  EXPECT_TRUE(committed());
  EXPECT_TRUE(tools_.calls.empty());
  DeviceState reread(image_);
  EXPECT_EQ(at(reread, 8192)->flags(), std::vector{PartitionFlag::Boot});
  // Nothing is cleared: the same changes are still pending.
  EXPECT_TRUE(state->there_is_action(Code::Flags_changed));
  EXPECT_TRUE(device_->has_changes());
}

TEST_F(ApplyTest, NewPartitionsAreCommittedThenFormattedInDiskOrder) {
  // Four primary slots: the new partition takes the deleted one's number.
  device_->delete_partition(at(*device_, 8192));
  auto info = new_partition(8192);
  info.label = "one";
  device_->create_partition(at(*device_, 24576), info);
  auto two = new_partition(4096, Filesystem::Fat32);
  device_->create_partition(at(*device_, 32768), two);
  at(*device_, 2048)->set_to_format(true);

  EXPECT_EQ(device_->unmount_requirement_partitions(),
            (std::set<std::string>{image_ + "1", image_ + "2", image_ + "4"}));
  // A format fails: the commit stays made, what follows is not formatted.
  tools_.fail_on = image_ + "2";
  EXPECT_THROW(device_->apply_changes(), std::runtime_error);
  EXPECT_EQ(tools_.calls,
            (std::vector<Call>{{"format", image_ + "1", Filesystem::Ext4, std::nullopt},
                               {"format", image_ + "2", Filesystem::Ext4, "one"}}));
  DeviceState reread(image_);
  EXPECT_EQ(spans(reread.get_partitions(PartitionType::Primary)),
            (std::vector<Span>{{2048, 8191}, {16384, 24575}, {24576, 32767}, {32768, 36863}}));

  // Nothing was cleared: a second run commits and formats again.
  tools_.fail_on.clear();
  tools_.calls.clear();
  device_->apply_changes();
  EXPECT_EQ(tools_.calls.size(), 3u);
  EXPECT_EQ(tools_.calls.back(), (Call{"format", image_ + "4", Filesystem::Fat32, std::nullopt}));
}

TEST_F(ApplyTest, NewExtendedPartitionIsCommittedButNotFormatted) {
  auto extended = new_partition(16384);
  extended.extended = true;
  device_->create_partition(at(*device_, 24576), extended);
  EXPECT_EQ(device_->unmount_requirement_partitions(), std::set<std::string>{image_ + "4"});
  device_->apply_changes();
  EXPECT_TRUE(committed());
  EXPECT_TRUE(tools_.calls.empty());
  EXPECT_EQ(DeviceState(image_).get_partitions(PartitionType::Extended).size(), 1u);
}

TEST_F(ApplyTest, TableChangeUnmountsWhatIsOnTheDiskNow) {
  at(*device_, 2048)->set_to_format(true);
  device_->delete_partition(at(*device_, 8192));
  device_->change_partition_table(DevicePartitionTable::Gpt);
  device_->create_partition(first_free(*device_), new_partition(4096));
  EXPECT_EQ(device_->unmount_requirement_partitions(),
            (std::set<std::string>{image_ + "1", image_ + "2", image_ + "3"}));

  const auto blank = make_image(dir_, 65536, "blank.img");
  DeviceState unlabelled(blank);
  unlabelled.change_partition_table(DevicePartitionTable::Msdos);
  EXPECT_TRUE(unlabelled.unmount_requirement_partitions().empty());
}

TEST_F(ApplyTest, ReattributingEveryAction) {
  auto state = at(*device_, 2048);
  state->set_label("x");
  device_->delete_partition(at(*device_, 8192));
  auto deleted = device_->deleted_partitions().front();
  deleted->append_action(Code::To_format);

  device_->set_all_actions_initializer(Init::Config);
  EXPECT_FALSE(device_->has_changes(Init::User));
  EXPECT_TRUE(device_->has_changes(Init::Config));
  EXPECT_TRUE(state->there_is_action(Code::Label_set, Init::Config));
  EXPECT_TRUE(device_->there_is_action(Code::Has_deleted_partitions, Init::Config));
  EXPECT_TRUE(deleted->there_is_action(Code::To_format, Init::User));

  // The deleted partitions are not asked.
  DeviceState other(image_);
  auto gone = at(other, 2048);
  other.delete_partition(gone);
  other.remove_action(Code::Has_deleted_partitions);
  gone->append_action(Code::To_format);
  EXPECT_FALSE(other.has_changes());
  EXPECT_EQ(other.unmount_requirement_partitions(), std::set<std::string>{image_ + "1"});
}

}  // namespace
}  // namespace tevra_installer
