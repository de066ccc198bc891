// The editing dialog opens with the partition's own values and keeps what
// it cannot show.
#include "graphical/disks_layouts/ui/editing_partition_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/disk/device/action_state.h"
#include "core/disk/device/structures.h"
#include "tests/support/disk_states.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::Filesystem;
using tevra_installer::Mountpoint;
using tevra_test::device_state_on_image;
using tevra_test::TempDir;

constexpr auto kPrimary = PED_PARTITION_NORMAL;

class EditingDialog : public ::testing::Test {
 protected:
  EditingDialog()
      : device(device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals())),
        primary(tevra_test::used(*device)[0]),
        extended(tevra_test::used(*device)[1]) {}

  TempDir dir;
  tevra_installer::DeviceStatePtr device;
  tevra_installer::PartitionStatePtr primary;
  tevra_installer::PartitionStatePtr extended;
};

TEST_F(EditingDialog, OpensWithThePartitionsValues) {
  primary->set_mountpoint(Mountpoint("/srv"));
  primary->set_options({"defaults", "noatime"});
  primary->set_dump_value(0);
  primary->set_pass_value(2);
  primary->set_label(std::string("data"));
  EditingPartitionDialog dialog(device, primary);
  EXPECT_EQ(dialog.windowTitle(), "Edit partition");
  EXPECT_FALSE(dialog.findChild<QDoubleSpinBox*>("_sizeDoubleSpinBox")->isEnabled());
  EXPECT_EQ(dialog.findChild<QLineEdit*>("_mountpointLineEdit")->text(), "/srv");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("_mountOptionsLineEdit")->text(), "defaults noatime");
  EXPECT_EQ(dialog.dump_value(), 0);
  EXPECT_EQ(dialog.pass_value(), 2);
  EXPECT_EQ(dialog.label(), "data");
  auto* extended_box = dialog.findChild<QCheckBox*>("_extendedCheckBox");
  EXPECT_TRUE(extended_box->isHidden());
  EXPECT_FALSE(extended_box->isEnabled());
  EXPECT_FALSE(dialog.findChild<QPushButton*>("_okPushButton")->isHidden());
}

// The image's partitions carry no file system the list offers: the record
// says none, and a mount-point edit then leaves the partition's file system
// alone.
TEST_F(EditingDialog, UnofferedFileSystemIsKept) {
  EditingPartitionDialog dialog(device, primary);
  EXPECT_FALSE(dialog.filesystem());
  QTest::keyClicks(dialog.findChild<QLineEdit*>("_mountpointLineEdit"), "/srv");
  QTest::keyClicks(dialog.findChild<QLineEdit*>("_mountOptionsLineEdit"), "defaults");
  const auto info = dialog.partition_info();
  EXPECT_FALSE(info.filesystem);
  primary->edit_partition(info);
  EXPECT_FALSE(primary->there_is_action(tevra_installer::ActionCode::Filesystem_changed));
  EXPECT_EQ(primary->mountpoint()->string(), "/srv");
}

// Without a file system a format or a new label would write nothing: the box
// stays unchecked and locked, and a label is refused until one is chosen.
// The label the partition already has may stay.
TEST_F(EditingDialog, NoFileSystemTakesNeitherFormatNorLabel) {
  primary->setup(std::string("old"));
  EditingPartitionDialog dialog(device, primary);
  auto* to_format = dialog.findChild<QCheckBox*>("_toFormatCheckBox");
  auto* label = dialog.findChild<QLineEdit*>("_labelLineEdit");
  auto* ok = dialog.findChild<QPushButton*>("_okPushButton");
  EXPECT_TRUE(!to_format->isHidden() && !to_format->isEnabled() && !to_format->isChecked());
  EXPECT_FALSE(ok->isHidden());

  QTest::keyClicks(label, "x");
  EXPECT_EQ(dialog.findChild<QLabel*>("_errorsLabel")->text(),
            "Choose a file system to set a label");
  EXPECT_TRUE(ok->isHidden());
  to_format->setChecked(true);
  EXPECT_FALSE(dialog.partition_info().to_format);

  auto* filesystems = dialog.findChild<QComboBox*>("_filesystemComboBox");
  filesystems->setCurrentIndex(filesystems->findData(static_cast<int>(Filesystem::Ext4)));
  EXPECT_FALSE(ok->isHidden());
  EXPECT_EQ(dialog.partition_info().label, "oldx");
}

// The box shows what will happen: a file system chosen anew is always made,
// so its box is checked and locked; a kept one is formatted at will.
TEST(EditingDialogFormatBox, FollowsTheFileSystem) {
  struct Case {
    const char* name;
    std::optional<Filesystem> before;  // given to the partition beforehand
    bool to_format;                    // the partition's flag beforehand
    std::optional<Filesystem> chosen;  // chosen in the dialog
    bool enabled;
    bool checked;
  };
  const Case cases[] = {
      {"kept", std::nullopt, false, std::nullopt, true, false},
      {"kept, to be formatted", std::nullopt, true, std::nullopt, true, true},
      {"another chosen", std::nullopt, false, Filesystem::Xfs, false, true},
      {"changed before", Filesystem::Xfs, false, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tevra_test::RecordingTools tools;
    auto device =
        device_state_on_image(dir, "msdos", {{kPrimary, 2048, 20479, "ext4", false, true}});
    auto partition = tevra_test::used(*device).front();
    ASSERT_EQ(partition->filesystem(), Filesystem::Ext4);
    auto before = tevra_test::partition_info(std::nullopt, c.before);
    before.to_format = c.to_format;
    partition->edit_partition(before);

    EditingPartitionDialog dialog(device, partition);
    if (c.chosen)
      dialog.set_filesystem(c.chosen);
    auto* box = dialog.findChild<QCheckBox*>("_toFormatCheckBox");
    EXPECT_EQ(box->isEnabled(), c.enabled);
    EXPECT_EQ(box->isChecked(), c.checked);
    EXPECT_EQ(dialog.partition_info().to_format, c.checked);
  }
}

// On GPT the boot flag makes the EFI system partition. With a second one on
// the disk the box is hidden, and editing leaves the flag where it is.
TEST(EditingDialogBootBox, HiddenBoxKeepsTheFlag) {
  TempDir dir;
  auto device = device_state_on_image(
      dir, "gpt", {{kPrimary, 2048, 4095, "fat32", true}, {kPrimary, 4096, 8191, "fat32", true}});
  auto first = tevra_test::used(*device).front();
  EditingPartitionDialog dialog(device, first);
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("_bootCheckBox")->isHidden());
  QTest::keyClicks(dialog.findChild<QLineEdit*>("_mountpointLineEdit"), "/boot/efi");
  QTest::keyClicks(dialog.findChild<QLineEdit*>("_mountOptionsLineEdit"), "umask=0077");
  first->edit_partition(dialog.partition_info());
  EXPECT_EQ(first->flags(), std::vector{tevra_installer::PartitionFlag::Boot});
  EXPECT_FALSE(first->there_is_action(tevra_installer::ActionCode::Flags_changed));
}

TEST_F(EditingDialog, ExtendedPartitionKeepsItsFieldsShut) {
  EditingPartitionDialog dialog(device, extended);
  auto* extended_box = dialog.findChild<QCheckBox*>("_extendedCheckBox");
  EXPECT_TRUE(!extended_box->isHidden() && extended_box->isChecked() && !extended_box->isEnabled());
  EXPECT_FALSE(dialog.findChild<QLineEdit*>("_mountpointLineEdit")->isEnabled());
  EXPECT_FALSE(dialog.findChild<QComboBox*>("_filesystemComboBox")->isEnabled());
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("_toMountCheckBox")->isHidden());
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("_toFormatCheckBox")->isHidden());
  EXPECT_TRUE(dialog.partition_info().extended);
}

// A swap partition with a path mount point: what OK stores is the path shown.
TEST_F(EditingDialog, SwapWithPathMountPointReadsBackThePath) {
  tevra_installer::PartitionInfo swap;
  swap.filesystem = Filesystem::Swap;
  primary->edit_partition(swap);
  primary->set_mountpoint(Mountpoint("/data"));
  EditingPartitionDialog dialog(device, primary);
  EXPECT_EQ(dialog.findChild<QLineEdit*>("_mountpointLineEdit")->text(), "/data");
  ASSERT_TRUE(dialog.mountpoint());
  EXPECT_FALSE(dialog.mountpoint()->is_swap());
  EXPECT_EQ(dialog.partition_info().mountpoint->string(), "/data");
}

TEST_F(EditingDialog, MountedWithoutOptionsShowsTheErrorAtOnce) {
  primary->set_mountpoint(Mountpoint("/srv"));
  EditingPartitionDialog dialog(device, primary);
  EXPECT_EQ(dialog.findChild<QLabel*>("_errorsLabel")->text(),
            "Mounting partition must have options");
  EXPECT_TRUE(dialog.findChild<QPushButton*>("_okPushButton")->isHidden());
}

TEST(EditingDialogNewPartition, NewPartitionIsAlwaysFormatted) {
  TempDir dir;
  auto device = device_state_on_image(dir, "gpt", {{kPrimary, 2048, 4095}});
  device->create_partition(tevra_test::first_free_region(*device),
                           tevra_test::partition_info(8192, Filesystem::Ext4));
  EditingPartitionDialog dialog(device, tevra_test::used(*device).back());
  EXPECT_EQ(dialog.filesystem(), Filesystem::Ext4);
  auto* to_format = dialog.findChild<QCheckBox*>("_toFormatCheckBox");
  EXPECT_TRUE(to_format->isChecked());
  EXPECT_FALSE(to_format->isEnabled());
}

}  // namespace
}  // namespace tevra_installer_qt
