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
  auto* to_format = dialog.findChild<QCheckBox*>("_toFormatCheckBox");
  EXPECT_TRUE(to_format->isEnabled());
  EXPECT_FALSE(to_format->isChecked());
  EXPECT_FALSE(dialog.findChild<QPushButton*>("_okPushButton")->isHidden());
}

// The image's partitions carry no file system the list offers: the record
// says none, and a label edit then leaves the partition's file system alone.
TEST_F(EditingDialog, UnofferedFileSystemIsKept) {
  EditingPartitionDialog dialog(device, primary);
  EXPECT_FALSE(dialog.filesystem());
  QTest::keyClicks(dialog.findChild<QLineEdit*>("_labelLineEdit"), "new");
  const auto info = dialog.partition_info();
  EXPECT_FALSE(info.filesystem);
  primary->edit_partition(info);
  EXPECT_FALSE(primary->there_is_action(tevra_installer::ActionCode::Filesystem_changed));
  EXPECT_EQ(primary->label(), "new");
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
