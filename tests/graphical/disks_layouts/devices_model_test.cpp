// The editor's tree model over disk states read from sparse images: its
// rows, columns and indexes, and structural edits run inside a model reset
// while a model tester and a view watch.
#include "graphical/disks_layouts/devices_model.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QTreeView>

#include "graphical/disks_layouts/device_item.h"
#include "graphical/disks_layouts/partition_item.h"
#include "tests/support/disk_corpus.h"
#include "tests/support/disk_states.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::DevicePartitionTable;
using tevra_test::device_state_on_image;
using tevra_test::system_state_of;
using tevra_test::TempDir;

constexpr std::uint64_t kPartitionBytes = 16ull << 20;

QString name_at(const DevicesModel& model, const QModelIndex& index) {
  return model.data(index.siblingAtColumn(value(DeviceColumn::Name))).toString();
}

QStringList child_names(const DevicesModel& model, const QModelIndex& parent) {
  QStringList names;
  for (int row = 0; row < model.rowCount(parent); ++row)
    names << name_at(model, model.index(row, 0, parent));
  return names;
}

class DevicesModelTest : public ::testing::Test {
 protected:
  DevicesModelTest() : tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal) {}

  TempDir dir;
  DevicesModel model;
  QAbstractItemModelTester tester;
};

TEST_F(DevicesModelTest, EmptyModelHasColumnsButNoRows) {
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), kDeviceColumnCount);
  model.set_system_state(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.index(0, 0).isValid());
}

TEST_F(DevicesModelTest, MsdosDiskShowsLogicalPartitionsUnderTheirExtendedPartition) {
  auto device = device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals());
  const QString base = QString::fromStdString(device->path());
  model.set_system_state(system_state_of({device}));

  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex disk = model.index(0, 0);
  EXPECT_EQ(name_at(model, disk), base);
  EXPECT_FALSE(model.parent(disk).isValid());
  EXPECT_EQ(child_names(model, disk), (QStringList{base + "1", base + "2", "free space"}));

  const QModelIndex extended = model.index(1, 0, disk);
  EXPECT_EQ(child_names(model, extended), (QStringList{base + "5", base + "6", "free space"}));
  const QModelIndex logical = model.index(0, value(DeviceColumn::Size), extended);
  EXPECT_EQ(model.parent(logical), extended);
  auto* logical_item = dynamic_cast<PartitionItem*>(DevicesModel::item(logical));
  ASSERT_NE(logical_item, nullptr);
  EXPECT_EQ(logical_item->parent_device_item(), DevicesModel::item(disk));

  // Children hang under the first column only.
  EXPECT_EQ(model.rowCount(disk.siblingAtColumn(value(DeviceColumn::To_format))), 0);
  EXPECT_FALSE(model.index(3, 0, disk).isValid());
  EXPECT_FALSE(model.index(0, kDeviceColumnCount, disk).isValid());
}

TEST_F(DevicesModelTest, CellsAndHeaders) {
  auto device = device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals());
  model.set_system_state(system_state_of({device}));
  const QModelIndex disk = model.index(0, 0);
  const QModelIndex primary = model.index(0, 0, disk);
  const auto cell = [&](const QModelIndex& row, DeviceColumn column, int role = Qt::DisplayRole) {
    return model.data(row.siblingAtColumn(value(column)), role);
  };

  EXPECT_EQ(cell(disk, DeviceColumn::Type).toString(), "Block device");
  EXPECT_EQ(cell(disk, DeviceColumn::Size).toString(), "64.0 Mb");
  EXPECT_FALSE(cell(disk, DeviceColumn::Filesystem).isValid());
  EXPECT_FALSE(cell(disk, DeviceColumn::To_format, Qt::CheckStateRole).isValid());

  EXPECT_EQ(cell(primary, DeviceColumn::Type).toString(), "Primary");
  EXPECT_FALSE(cell(primary, DeviceColumn::Filesystem).isValid());
  EXPECT_FALSE(cell(primary, DeviceColumn::To_format).isValid());
  EXPECT_EQ(cell(primary, DeviceColumn::To_format, Qt::CheckStateRole), Qt::Unchecked);
  EXPECT_FALSE(cell(primary, DeviceColumn::Name, Qt::CheckStateRole).isValid());

  EXPECT_EQ(model.headerData(value(DeviceColumn::Name), Qt::Horizontal).toString(), "Name");
  EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST_F(DevicesModelTest, TwoDisksAndFreshItemsOnEverySet) {
  auto first = device_state_on_image(dir, "gpt", {}, "a.img");
  auto second = device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals(), "b.img");
  auto state = system_state_of({first, second});
  model.set_system_state(state);
  ASSERT_EQ(model.rowCount(), 2);
  const QModelIndex second_disk = model.index(1, 0);
  const QModelIndex partition = model.index(0, 2, second_disk);
  EXPECT_EQ(model.parent(partition), second_disk);
  EXPECT_EQ(child_names(model, model.index(0, 0)), QStringList{"free space"});

  ModelItem* before = DevicesModel::item(model.index(0, 0));
  model.set_system_state(state);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_NE(DevicesModel::item(model.index(0, 0)), before);
}

// Structural edits drop rows a view may still point at; run inside change()
// the view's persistent indexes are invalidated before the rows are freed.
TEST_F(DevicesModelTest, StructuralEditsRunInsideOneReset) {
  auto device = device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals());
  const QString base = QString::fromStdString(device->path());
  model.set_system_state(system_state_of({device}));
  QTreeView view;
  view.setModel(&model);
  view.expandAll();
  const QModelIndex disk = model.index(0, 0);
  auto* disk_item = dynamic_cast<DeviceItem*>(DevicesModel::item(disk));
  ASSERT_NE(disk_item, nullptr);
  const QPersistentModelIndex logical(model.index(0, 0, model.index(1, 0, disk)));
  view.setCurrentIndex(logical);

  auto extended = device->get_partitions(tevra_installer::PartitionType::Extended).front();
  model.change([&] { disk_item->delete_partition(extended); });
  EXPECT_FALSE(logical.isValid());
  EXPECT_EQ(child_names(model, model.index(0, 0)), (QStringList{base + "1", "free space"}));

  auto region = tevra_test::first_free_region(*device);
  auto info = tevra_test::partition_info(20480, tevra_installer::Filesystem::Ext4);
  model.change([&] { disk_item->create_partition(region, info); });
  EXPECT_EQ(child_names(model, model.index(0, 0)),
            (QStringList{base + "1", base + "2", "free space"}));

  model.change([&] { disk_item->change_partition_table(DevicePartitionTable::Gpt); });
  EXPECT_EQ(child_names(model, model.index(0, 0)), QStringList{"free space"});
  EXPECT_EQ(disk_item->available_actions(),
            (std::vector<ItemAction>{ItemAction::Edit_device, ItemAction::Clear_device}));
}

TEST_F(DevicesModelTest, FailedEditStillEndsTheResetAndKeepsTheRows) {
  auto device = device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals());
  model.set_system_state(system_state_of({device}));
  auto* disk_item = dynamic_cast<DeviceItem*>(DevicesModel::item(model.index(0, 0)));
  auto region = tevra_test::first_free_region(*device);
  // No file system for a partition that is not extended: the disk layer refuses.
  auto info = tevra_test::partition_info(20480, std::nullopt);
  EXPECT_ANY_THROW(model.change([&] { disk_item->create_partition(region, info); }));
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 3);
}

TEST_F(DevicesModelTest, DiskWithoutLabelHasNoRowsAndOnlyEditDevice) {
  auto device = device_state_on_image(dir, "", {});
  model.set_system_state(system_state_of({device}));
  const QModelIndex disk = model.index(0, 0);
  EXPECT_EQ(model.rowCount(disk), 0);
  EXPECT_EQ(DevicesModel::item(disk)->available_actions(),
            std::vector<ItemAction>{ItemAction::Edit_device});
}

// What other tools leave on a disk is shown as what it is, never as a blank
// disk or a partition without a file system.
struct ContentCase {
  std::string name;
  std::vector<std::string> programs;
  std::function<void(const std::string& image)> make;
  QString disk_filesystem;
  // Name (after the image's path), file system and label of each row.
  std::vector<std::array<QString, 3>> rows;
};

class DiskContentRows : public ::testing::TestWithParam<ContentCase> {};

TEST_P(DiskContentRows, NameWhatTheDiskHolds) {
  for (const auto& program : GetParam().programs) {
    if (!tevra_test::have_program(program))
      GTEST_SKIP() << "needs " << program;
  }
  TempDir dir;
  const std::string image = tevra_test::make_image(dir, tevra_test::kImageSectors);
  GetParam().make(image);
  tevra_test::RecordingTools tools;  // an image has no partition nodes to read labels from
  tools.labels[image + "1"] = "win";
  DevicesModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.set_system_state(system_state_of({std::make_shared<tevra_installer::DeviceState>(image)}));

  const auto cell = [&](const QModelIndex& row, DeviceColumn column) {
    return model.data(row.siblingAtColumn(value(column))).toString();
  };
  const QModelIndex disk = model.index(0, 0);
  EXPECT_EQ(cell(disk, DeviceColumn::Filesystem), GetParam().disk_filesystem);
  std::vector<std::array<QString, 3>> rows;
  for (int row = 0; row < model.rowCount(disk); ++row) {
    const QModelIndex index = model.index(row, 0, disk);
    if (cell(index, DeviceColumn::Name) == "free space")
      continue;
    rows.push_back({cell(index, DeviceColumn::Name).mid(static_cast<int>(image.size())),
                    cell(index, DeviceColumn::Filesystem), cell(index, DeviceColumn::Label)});
    EXPECT_EQ(cell(index, DeviceColumn::Size), "16.0 Mb");
  }
  EXPECT_EQ(rows, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, DiskContentRows,
    ::testing::Values(
        ContentCase{"raid_member", {}, tevra_test::write_md_090_member, "RAID member", {}},
        // Members whose superblock lies at their end start with the array's file system.
        ContentCase{"raid_member_holding_ext4",
                    {"mkfs.ext4"},
                    [](const std::string& image) {
                      tevra_test::write_filesystem_at(image, 0, kPartitionBytes,
                                                      {"mkfs.ext4", "-q", "-F", "-L", "win"});
                      tevra_test::write_md_1_member(image, tevra_test::MdVersion1::End);
                    },
                    "RAID member",
                    {}},
        ContentCase{"raid_member_partitions_holding_ext4",
                    {"mkfs.ext4"},
                    [](const std::string& image) {
                      tevra_test::lay_out(image, "msdos",
                                          {{PED_PARTITION_NORMAL, 2048, 34815},
                                           {PED_PARTITION_NORMAL, 34816, 67583}});
                      for (const std::uint64_t start : {2048 * 512, 34816 * 512})
                        tevra_test::write_filesystem_at(image, start, kPartitionBytes - (1 << 20),
                                                        {"mkfs.ext4", "-q", "-F", "-L", "win"});
                      tevra_test::write_md_090_member_in(image, 2048 * 512, kPartitionBytes);
                      tevra_test::write_md_1_member(image, tevra_test::MdVersion1::End, 34816 * 512,
                                                    kPartitionBytes);
                    },
                    "",
                    {{"1", "RAID member", ""}, {"2", "RAID member", ""}}},
        ContentCase{"unreadable_gpt",
                    {"mkfs.ext4"},
                    [](const std::string& image) {
                      tevra_test::lay_out(image, "gpt",
                                          {{PED_PARTITION_NORMAL, 2048, 34815},
                                           {PED_PARTITION_NORMAL, 34816, 67583}});
                      tevra_test::write_filesystem_at(image, 2048 * 512, kPartitionBytes,
                                                      {"mkfs.ext4", "-q", "-F", "-L", "data"});
                      const std::string zeros(512, '\0');
                      tevra_test::write_at(image, 512, zeros.data(),
                                           zeros.size());  // primary header
                    },
                    "unreadable gpt partition table",
                    {{"1", "ext4", "data"}, {"2", "", ""}}},
        ContentCase{"foreign_file_systems",
                    {"mkfs.ntfs", "mkfs.exfat"},
                    [](const std::string& image) {
                      tevra_test::lay_out(image, "msdos",
                                          {{PED_PARTITION_NORMAL, 2048, 34815},
                                           {PED_PARTITION_NORMAL, 34816, 67583}});
                      tevra_test::write_filesystem_at(image, 2048 * 512, kPartitionBytes,
                                                      {"mkfs.ntfs", "-q", "-F", "-f", "-L", "win"});
                      tevra_test::write_filesystem_at(image, 34816 * 512, kPartitionBytes,
                                                      {"mkfs.exfat", "-L", "stick"});
                    },
                    "",
                    {{"1", "ntfs", "win"}, {"2", "exfat", "stick"}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tevra_installer_qt
