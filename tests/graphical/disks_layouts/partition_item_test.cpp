// Partition and free-region rows: what each kind of entry shows and offers.
#include "graphical/disks_layouts/partition_item.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/disk/device/mountpoint.h"
#include "graphical/disks_layouts/device_item.h"
#include "graphical/disks_layouts/devices_model.h"
#include "tests/support/disk_states.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::Filesystem;
using tevra_installer::PartitionType;
using tevra_test::device_state_on_image;
using tevra_test::PartSpec;
using tevra_test::TempDir;

constexpr auto kPrimary = PED_PARTITION_NORMAL;

std::vector<PartSpec> primaries(int count) {
  std::vector<PartSpec> parts;
  for (int i = 0; i < count; ++i)
    parts.push_back({kPrimary, 2048 + i * 10240, 2048 + i * 10240 + 8191});
  return parts;
}

// The rows of a disk in tree order, logical rows after their extended row.
std::vector<PartitionItem*> rows_of(const ModelItem& parent) {
  std::vector<PartitionItem*> rows;
  for (const auto& child : parent.childs()) {
    rows.push_back(dynamic_cast<PartitionItem*>(child.get()));
    for (PartitionItem* below : rows_of(*child))
      rows.push_back(below);
  }
  return rows;
}

struct ActionsCase {
  const char* table;
  std::vector<PartSpec> parts;
  PartitionType region_type;
  std::vector<ItemAction> expected;
};

class FreeRegionActions : public ::testing::TestWithParam<ActionsCase> {};

TEST_P(FreeRegionActions, FollowTheMsdosLimitOfFourPrimaryEntries) {
  TempDir dir;
  const auto& c = GetParam();
  DevicesModel model;
  DeviceItem disk(&model, device_state_on_image(dir, c.table, c.parts));
  bool found = false;
  for (PartitionItem* row : rows_of(disk)) {
    if (row->partition_state()->type() != c.region_type)
      continue;
    found = true;
    EXPECT_EQ(row->available_actions(), c.expected);
  }
  EXPECT_TRUE(found);
}

std::vector<PartSpec> three_primaries_and_extended() {
  auto parts = primaries(3);
  parts.push_back({PED_PARTITION_EXTENDED, 40960, 81919});
  return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeRegionActions,
    ::testing::Values(
        ActionsCase{"msdos",
                    primaries(3),
                    PartitionType::Primary_free_space,
                    {ItemAction::Create_partition}},
        ActionsCase{"msdos", primaries(4), PartitionType::Primary_free_space, {}},
        ActionsCase{"msdos", three_primaries_and_extended(), PartitionType::Primary_free_space, {}},
        ActionsCase{"msdos",
                    three_primaries_and_extended(),
                    PartitionType::Logical_free_space,
                    {ItemAction::Create_partition}},
        ActionsCase{"gpt",
                    primaries(5),
                    PartitionType::Primary_free_space,
                    {ItemAction::Create_partition}}));

TEST(PartitionItem, PartitionsOfferDeleteThenEditAndShowTheirValues) {
  TempDir dir;
  auto device = device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals());
  DevicesModel model;
  DeviceItem disk(&model, device);
  const auto rows = rows_of(disk);
  ASSERT_EQ(rows.size(), 6u);  // 1, 2, 5, 6, inner free, outer free
  PartitionItem& primary = *rows[0];
  PartitionItem& extended = *rows[1];
  PartitionItem& free_region = *rows[4];

  const std::vector<ItemAction> delete_edit{ItemAction::Delete_partition,
                                            ItemAction::Edit_partition};
  EXPECT_EQ(primary.available_actions(), delete_edit);
  EXPECT_EQ(extended.available_actions(), delete_edit);
  EXPECT_EQ(extended.type(), "Extended");
  EXPECT_FALSE(extended.format_state().show);

  EXPECT_EQ(free_region.name(), "free space");
  EXPECT_FALSE(free_region.type());
  EXPECT_FALSE(free_region.label());
  EXPECT_FALSE(free_region.format_state().show);
  EXPECT_TRUE(free_region.size());

  // Appending to one list leaves the next read alone.
  auto actions = primary.available_actions();
  actions.push_back(ItemAction::Reset_state);
  EXPECT_EQ(primary.available_actions(), delete_edit);

  // No file system on it: the box shows, but nothing could be formatted.
  const FormatState existing = primary.format_state();
  EXPECT_TRUE(existing.show);
  EXPECT_FALSE(existing.checked);
  EXPECT_FALSE(existing.enabled);
}

// What the to-format box of a kept partition shows, and whether a double
// click may toggle it: only a file system the partition keeps can be
// formatted or not at will.
TEST(PartitionItem, FormatBoxOfAKeptPartition) {
  struct Case {
    const char* name;
    bool make_ext4;
    std::function<void(tevra_installer::PartitionState&)> edit;
    bool checked;
    bool enabled;
  };
  const auto with = [](std::optional<Filesystem> filesystem, bool to_format) {
    return [=](tevra_installer::PartitionState& state) {
      auto info = tevra_test::partition_info(std::nullopt, filesystem);
      info.to_format = to_format;
      state.edit_partition(info);
    };
  };
  const Case cases[] = {
      {"ext4 kept", true, with(std::nullopt, false), false, true},
      {"ext4 to be formatted", true, with(std::nullopt, true), true, true},
      {"ext4 made xfs", true, with(Filesystem::Xfs, false), true, false},
      {"no file system", false, with(std::nullopt, false), false, false},
      {"no file system given ext4", false, with(Filesystem::Ext4, false), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tevra_test::RecordingTools tools;
    auto device =
        device_state_on_image(dir, "msdos", {{kPrimary, 2048, 20479, "ext4", false, c.make_ext4}});
    DevicesModel model;
    DeviceItem disk(&model, device);
    c.edit(*tevra_test::used(*device).front());
    const FormatState state = rows_of(disk).front()->format_state();
    EXPECT_TRUE(state.show);
    EXPECT_EQ(state.checked, c.checked);
    EXPECT_EQ(state.enabled, c.enabled);
  }
}

TEST(PartitionItem, SwapAndNewPartitions) {
  TempDir dir;
  auto device = device_state_on_image(dir, "msdos", {{kPrimary, 2048, 20479}});
  DevicesModel model;
  DeviceItem disk(&model, device);

  tevra_installer::PartitionInfo swap;
  swap.filesystem = Filesystem::Swap;
  swap.mountpoint = tevra_installer::Mountpoint(std::nullopt, true);
  tevra_test::used(*device).front()->edit_partition(swap);
  PartitionItem& swap_row = *rows_of(disk)[0];
  EXPECT_EQ(swap_row.filesystem(), "swap");
  EXPECT_EQ(swap_row.mountpoint(), "To mount");
  EXPECT_FALSE(swap_row.format_state().show);

  auto info = tevra_test::partition_info(20480, Filesystem::Ext4);
  info.to_format = true;
  info.mountpoint = tevra_installer::Mountpoint("/home");
  disk.create_partition(tevra_test::first_free_region(*device), info);
  PartitionItem& new_row = *rows_of(disk)[1];
  EXPECT_EQ(new_row.mountpoint(), "/home");
  EXPECT_EQ(new_row.filesystem(), "ext4");
  const FormatState state = new_row.format_state();
  EXPECT_TRUE(state.show);
  EXPECT_TRUE(state.checked);
  EXPECT_FALSE(state.enabled);
}

TEST(PartitionItem, PathToNameDropsOneLeadingDevFolder) {
  EXPECT_EQ(PartitionItem::_path_to_name("/dev/sda1"), "sda1");
  EXPECT_EQ(PartitionItem::_path_to_name("/dev/mapper/vg-root"), "mapper/vg-root");
  EXPECT_EQ(PartitionItem::_path_to_name("sda1"), "sda1");
  EXPECT_EQ(PartitionItem::_path_to_name("/dev/dev/x"), "dev/x");
  EXPECT_EQ(PartitionItem::_path_to_name("/tmp/dev/x"), "/tmp/dev/x");
}

TEST(ModelItem, BaseItemGivesNothing) {
  ModelItem root(nullptr);
  for (int column = 0; column < ModelItem::column_count(); ++column)
    EXPECT_FALSE(root.data(*device_column_from_value(column)).isValid());
  EXPECT_TRUE(root.available_actions().empty());
  EXPECT_FALSE(root.format_state().enabled);
  EXPECT_EQ(root.row(), 0);
  EXPECT_EQ(root.child_count(), 0);
}

}  // namespace
}  // namespace tevra_installer_qt
