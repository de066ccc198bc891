// Partition states over labels on image files: what they read from libparted,
// the values they hold and the actions those record.
#include "core/disk/device/partition_state.h"

#include <gtest/gtest.h>

#include "core/disk/device/device_state.h"
#include "tests/support/disk_image.h"

namespace tevra_installer {
namespace {

using tevra_test::lay_out;
using tevra_test::make_image;
using tevra_test::RecordingTools;
using tevra_test::TempDir;
using Code = ActionCode;

// Puts a small msdos label on an image file, reads it back through DeviceState and checks the
// partition states this yields. SetUp() must finish the label and the canned file system label
// before it makes the device, because the device reads both while it is built. The tests then pick
// a state with at() by its first sector, read or write its values, and use codes() to compare the
// recorded actions in their order, leaving out who initiated them. Reading from the disk records
// nothing; writing a value adds its action or takes it away.
std::vector<Code> codes(const ObjectState& state) {
  std::vector<Code> result;
  for (const auto& action : state.actions())
    result.push_back(action.code());
  return result;
}

// msdos, 64 MiB: primary 2048-8191 (ext4, boot+lvm), extended 8192-40959 with
// logical 16384-20479 (no file system), free space inside and after.
class PartitionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = make_image(dir_, 131072);
    lay_out(image_, "msdos",
            {{PED_PARTITION_NORMAL, 2048, 8191, "ext4", true, true},
             {PED_PARTITION_EXTENDED, 8192, 40959, nullptr},
             {PED_PARTITION_LOGICAL, 16384, 20479, nullptr}});
    // Flags in another order than their declaration.
    auto disk = parted_read_disk(parted_device(image_));
    PartedPartition::in_label(disk, parted_partition_by_number(disk.get(), 1))
        ->set_flag(PED_PARTITION_LVM, true);
    // DeviceState reads the label from the image, so the flag has to be written there first.
    parted_commit(disk.get());
    // The key is the partition's path, image path plus number. Set after the next line, it would
    // come too late for the read made while the device is built.
    tools_.labels[image_ + "1"] = "OLDROOT";
    device_ = std::make_unique<DeviceState>(image_);
  }

  // Gives the first state in the device's order that begins at this sector, or null if none does,
  // so a caller unsure of the layout must check before using it.
  PartitionStatePtr at(PedSector start) const {
    for (const auto& state : device_->partitions_states()) {
      if (state->parted_partition()->geometry().start == start)
        return state;
    }
    return nullptr;
  }

  // Members are destroyed in reverse order, so the directory outlives the device that reads an
  // image in it, and the tools outlive the device too.
  TempDir dir_;
  std::string image_;
  RecordingTools tools_;
  std::unique_ptr<DeviceState> device_;
};

TEST_F(PartitionStateTest, ReadsWhatTheLabelHolds) {
  auto primary = at(2048);
  auto extended = at(8192);
  auto logical = at(16384);
  // Stops here if a partition was not found, since the checks below go through these pointers.
  ASSERT_TRUE(primary && extended && logical);

  EXPECT_EQ(primary->path(), image_ + "1");
  EXPECT_EQ(primary->to_string(), primary->path());
  EXPECT_EQ(primary->type(), PartitionType::Primary);
  EXPECT_EQ(primary->filesystem(), Filesystem::Ext4);
  // The order is fixed by the state, not by the order in which the flags were set on the
  // partition.
  EXPECT_EQ(primary->flags(), (std::vector{PartitionFlag::Boot, PartitionFlag::Lvm}));
  // Both ends count: 8191 - 2048 + 1 = 6144.
  EXPECT_EQ(primary->size().sectors(), 6144);
  EXPECT_EQ(primary->size().sector_size(), 512);
  EXPECT_EQ(primary->size().from_sector(), 0);
  // The state works on the device's own label, not on a second reading of it, so changes made
  // through either are seen by both.
  EXPECT_EQ(primary->disk(), device_->parted_disk());
  EXPECT_EQ(primary->device(), device_->parted_disk()->dev);

  EXPECT_EQ(extended->type(), PartitionType::Extended);
  EXPECT_FALSE(extended->is_logical());
  EXPECT_FALSE(extended->is_free_space());
  EXPECT_EQ(extended->filesystem(), std::nullopt);

  EXPECT_EQ(logical->type(), PartitionType::Logical);
  EXPECT_TRUE(logical->is_logical());
  // On msdos the numbers 1 to 4 belong to primary and extended partitions, so the first logical
  // one is 5 even though 3 and 4 are unused.
  EXPECT_EQ(logical->path(), image_ + "5");

  // Free space inside the extended partition counts as logical, so the two kinds are counted
  // apart.
  int inner_free = 0, outer_free = 0;
  for (const auto& state : device_->partitions_states()) {
    if (!state->is_free_space())
      continue;
    EXPECT_TRUE(state->flags().empty());
    EXPECT_EQ(state->label(), std::nullopt);
    EXPECT_TRUE(state->actions().empty());
    state->is_logical() ? ++inner_free : ++outer_free;
  }
  EXPECT_EQ(inner_free, 2);  // before and after the logical partition
  // This is the space after sector 40959. The sectors before 2048 do not show up as a free region.
  EXPECT_EQ(outer_free, 1);
}

TEST_F(PartitionStateTest, SetupReadsTheLabelOfExistingFileSystemsOnly) {
  // Only the one partition with a file system was asked, and nothing recorded.
  EXPECT_EQ(tools_.reads, std::vector<std::string>{image_ + "1"});
  EXPECT_EQ(at(2048)->label(), "OLDROOT");
  EXPECT_FALSE(at(2048)->has_changes());
  // This partition has no file system, so its label was never asked for.
  EXPECT_EQ(at(16384)->label(), std::nullopt);

  // A state is made without reading anything.
  PartitionState fresh(at(2048)->parted_partition());
  EXPECT_EQ(fresh.label(), std::nullopt);
  // The first device read is not repeated, so only a new setup() can see this label.
  tools_.labels[image_ + "1"] = "NEW";
  fresh.setup();
  EXPECT_EQ(fresh.label(), "NEW");
  // A label found on the disk is a starting value and not a change, so it must not turn up as an
  // action.
  EXPECT_TRUE(fresh.actions().empty());

  // Marked new (by anyone): nothing on disk to read.
  PartitionState created(at(2048)->parted_partition());
  // The action alone marks the partition as new; the partition underneath still has its file
  // system and label, which setup() must now leave unread.
  created.append_action(Code::New_partition, ActionInitializer::Config);
  created.setup();
  EXPECT_EQ(created.label(), std::nullopt);
}

TEST_F(PartitionStateTest, EachValueRecordsOrRemovesItsAction) {
  // This partition has no file system and no values yet, so the list of actions starts empty.
  auto state = at(16384);
  EXPECT_EQ(state->mountpoint(), std::nullopt);
  EXPECT_TRUE(state->options().empty());
  EXPECT_EQ(state->dump_value(), std::nullopt);
  EXPECT_EQ(state->pass_value(), std::nullopt);
  EXPECT_FALSE(state->to_format());

  struct Case {
    const char* name;
    std::function<void(PartitionState&)> write;
    bool recorded;
    Code code;
  };
  // What counts is whether a value is present, not what it is: 0, an empty label and a list with
  // one empty option are all recorded. Only nullopt, an empty list and false take the action away.
  // A mount point that is not valid is recorded too, so checking it is left to others.
  const Case cases[] = {
      {"mount point", [](auto& s) { s.set_mountpoint(Mountpoint("/home")); }, true,
       Code::Mountpoint_set},
      {"invalid mount point", [](auto& s) { s.set_mountpoint(Mountpoint("home")); }, true,
       Code::Mountpoint_set},
      {"swap", [](auto& s) { s.set_mountpoint(Mountpoint(std::nullopt, true)); }, true,
       Code::Mountpoint_set},
      {"no mount point", [](auto& s) { s.set_mountpoint(std::nullopt); }, false,
       Code::Mountpoint_set},
      {"one empty option", [](auto& s) { s.set_options({""}); }, true, Code::Options_set},
      {"no options", [](auto& s) { s.set_options({}); }, false, Code::Options_set},
      {"dump 0", [](auto& s) { s.set_dump_value(0); }, true, Code::Dump_value_set},
      {"no dump", [](auto& s) { s.set_dump_value(std::nullopt); }, false, Code::Dump_value_set},
      {"pass 0", [](auto& s) { s.set_pass_value(0); }, true, Code::Pass_value_set},
      {"no pass", [](auto& s) { s.set_pass_value(std::nullopt); }, false, Code::Pass_value_set},
      {"empty label", [](auto& s) { s.set_label(""); }, true, Code::Label_set},
      {"no label", [](auto& s) { s.set_label(std::nullopt); }, false, Code::Label_set},
      {"format", [](auto& s) { s.set_to_format(true); }, true, Code::To_format},
      {"no format", [](auto& s) { s.set_to_format(false); }, false, Code::To_format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorded by an applied configuration first: a write hands it to the user.
    state->append_action(c.code, ActionInitializer::Config);
    // A second, unrelated action shows that a write leaves others alone. As it is appended after
    // the case's own, it also shows that a rewritten action keeps its place in front.
    state->append_action(Code::Flags_changed);
    c.write(*state);
    EXPECT_EQ(state->there_is_action(c.code), c.recorded);
    if (c.recorded) {
      EXPECT_TRUE(state->there_is_action(c.code, ActionInitializer::User));
      EXPECT_EQ(codes(*state), (std::vector{c.code, Code::Flags_changed}));
    } else {
      EXPECT_EQ(codes(*state), std::vector{Code::Flags_changed});
    }
    // Removing a code that is not there changes nothing else.
    state->remove_action(c.code);
    // Leaves the list empty for the next case, whose exact comparison would otherwise see this
    // action.
    state->remove_action(Code::Flags_changed);
  }

  // The list is empty after the loop, so the six codes compared below must come in the order of
  // these calls.
  state->set_mountpoint(Mountpoint("/srv"));
  state->set_options({"noatime", "ro"});
  state->set_dump_value(1);
  state->set_pass_value(2);
  state->set_label("data");
  state->set_to_format(true);
  EXPECT_EQ(state->mountpoint()->string(), "/srv");
  EXPECT_EQ(state->options(), (std::vector<std::string>{"noatime", "ro"}));
  EXPECT_EQ(state->dump_value(), 1);
  EXPECT_EQ(state->pass_value(), 2);
  EXPECT_EQ(state->label(), "data");
  EXPECT_TRUE(state->to_format());
  EXPECT_EQ(codes(*state),
            (std::vector{Code::Mountpoint_set, Code::Options_set, Code::Dump_value_set,
                         Code::Pass_value_set, Code::Label_set, Code::To_format}));
  state->set_to_format(false);
  EXPECT_FALSE(state->to_format());
}

}  // namespace
}  // namespace tevra_installer
