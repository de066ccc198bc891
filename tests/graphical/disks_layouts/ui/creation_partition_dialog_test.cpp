// The creation dialog on free regions of image disks: field states, the
// inline validation and the size entry, driven through the widgets as a
// user would.
#include "graphical/disks_layouts/ui/creation_partition_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "tests/support/disk_states.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::Filesystem;
using tevra_test::device_state_on_image;
using tevra_test::PartSpec;
using tevra_test::TempDir;

constexpr std::int64_t kMiBSectors = 2048;
constexpr auto kPrimary = PED_PARTITION_NORMAL;

// One primary partition ending at sector 4095 and, after it, the last free
// region, sized so that the dialog's largest size is exactly max_sectors.
struct Region {
  Region(std::int64_t max_sectors, const std::string& table = "msdos",
         std::vector<PartSpec> parts = {{kPrimary, 2048, 4095}})
      : device(device_state_on_image(dir, table, parts, "disk.img", 4096 + 1 + max_sectors)),
        free(tevra_test::first_free_region(*device)) {}

  TempDir dir;
  tevra_installer::DeviceStatePtr device;
  tevra_installer::PartitionStatePtr free;
};

class CreationDialog : public ::testing::Test {
 protected:
  explicit CreationDialog(std::int64_t max_sectors = 64 * kMiBSectors)
      : region(max_sectors), dialog(region.device, region.free) {}

  template <typename T>
  T* widget(const char* name) {
    auto* found = dialog.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QLineEdit* edit(const char* name) { return widget<QLineEdit>(name); }
  QStringList errors() {
    auto* label = widget<QLabel>("_errorsLabel");
    return label->isHidden() ? QStringList() : label->text().split('\n');
  }
  void choose(Filesystem filesystem) {
    auto* combo = widget<QComboBox>("_filesystemComboBox");
    combo->setCurrentIndex(combo->findData(static_cast<int>(filesystem)));
  }

  Region region;
  CreationPartitionDialog dialog;
};

TEST_F(CreationDialog, StartsWithWholeRegionExt4AndNoMountPoint) {
  EXPECT_EQ(widget<QDoubleSpinBox>("_sizeDoubleSpinBox")->value(), 64.0);
  auto* filesystems = widget<QComboBox>("_filesystemComboBox");
  EXPECT_EQ(filesystems->currentData().toInt(), static_cast<int>(Filesystem::Ext4));
  EXPECT_EQ(filesystems->findData(static_cast<int>(Filesystem::Unknown)), -1);
  EXPECT_EQ(filesystems->itemText(filesystems->findData(static_cast<int>(Filesystem::Swap))),
            "swap");
  auto* to_format = widget<QCheckBox>("_toFormatCheckBox");
  EXPECT_TRUE(!to_format->isHidden() && to_format->isChecked() && !to_format->isEnabled());
  EXPECT_TRUE(edit("_mountpointLineEdit")->isEnabled());
  EXPECT_FALSE(edit("_mountOptionsLineEdit")->isEnabled());
  EXPECT_TRUE(widget<QCheckBox>("_toMountCheckBox")->isHidden());
  EXPECT_FALSE(widget<QCheckBox>("_extendedCheckBox")->isHidden());
  EXPECT_FALSE(widget<QPushButton>("_okPushButton")->isHidden());
  EXPECT_TRUE(errors().isEmpty());
  EXPECT_FALSE(dialog.mountpoint());
}

struct ValidationCase {
  const char* mountpoint;
  const char* options;
  const char* dump;
  const char* pass;
  QStringList messages;
};

class Validation : public CreationDialog, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(Validation, ListsTheBrokenRulesInOrder) {
  const auto& c = GetParam();
  QTest::keyClicks(edit("_mountpointLineEdit"), c.mountpoint);
  QTest::keyClicks(edit("_mountOptionsLineEdit"), c.options);
  QTest::keyClicks(edit("_dumpValueLineEdit"), c.dump);
  QTest::keyClicks(edit("_passValueLineEdit"), c.pass);
  EXPECT_EQ(errors(), c.messages);
  EXPECT_EQ(widget<QPushButton>("_okPushButton")->isHidden(), !c.messages.isEmpty());
  const bool painted =
      edit("_mountpointLineEdit")->palette().color(QPalette::Base) == QColor("#FFCCCC");
  EXPECT_EQ(painted, c.messages.contains("Invalid mountpoint"));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Validation,
    ::testing::Values(
        ValidationCase{"/home", "defaults", "0", "1", {}},
        ValidationCase{
            "home", "", "", "", {"Invalid mountpoint", "Mounting partition must have options"}},
        ValidationCase{"/home",
                       "",
                       "1",
                       "",
                       {"Mounting partition must have options",
                        "Only mounting partition can have dump value"}},
        ValidationCase{"/home",
                       "defaults",
                       "",
                       "2",
                       {"If partition has pass value, then it should have dump value"}},
        // Blank-only options are no options.
        ValidationCase{"/home", "  ", "", "", {"Mounting partition must have options"}},
        ValidationCase{"/srv/../etc", "defaults", "", "", {"Invalid mountpoint"}},
        ValidationCase{"/srv/./x", "defaults", "", "", {"Invalid mountpoint"}},
        ValidationCase{"/my data", "defaults", "", "", {"Invalid mountpoint"}},
        ValidationCase{"none", "", "", "", {"Mounting partition must have options"}}));

TEST_F(CreationDialog, ValuesFollowTheirDependencies) {
  QTest::keyClicks(edit("_mountpointLineEdit"), "/home");
  QTest::keyClicks(edit("_mountOptionsLineEdit"), " rw  noatime ");
  QTest::keyClicks(edit("_dumpValueLineEdit"), "0");
  QTest::keyClicks(edit("_passValueLineEdit"), "2");
  EXPECT_EQ(dialog.options(), (std::vector<std::string>{"rw", "noatime"}));
  EXPECT_EQ(dialog.dump_value(), 0);
  EXPECT_EQ(dialog.pass_value(), 2);

  edit("_mountpointLineEdit")->selectAll();
  QTest::keyClick(edit("_mountpointLineEdit"), Qt::Key_Backspace);
  EXPECT_FALSE(dialog.mountpoint());
  EXPECT_TRUE(dialog.options().empty());
  EXPECT_FALSE(dialog.dump_value());
  EXPECT_FALSE(edit("_mountOptionsLineEdit")->isEnabled());
  EXPECT_EQ(edit("_mountOptionsLineEdit")->text(), " rw  noatime ");
  EXPECT_TRUE(errors().isEmpty());

  dialog.set_label(std::string("  "));
  EXPECT_EQ(dialog.label(), "  ");
  dialog.set_label(std::string());
  EXPECT_FALSE(dialog.label());
  dialog.set_dump_value(0);
  EXPECT_EQ(edit("_dumpValueLineEdit")->text(), "0");
}

TEST_F(CreationDialog, DumpAndPassTakeZeroToNinetyNine) {
  QTest::keyClicks(edit("_mountpointLineEdit"), "/home");
  for (const char* refused : {"100", "-1", "x"}) {
    edit("_dumpValueLineEdit")->clear();
    QTest::keyClicks(edit("_dumpValueLineEdit"), refused);
    EXPECT_NE(edit("_dumpValueLineEdit")->text(), refused);
  }
  edit("_passValueLineEdit")->clear();
  QTest::keyClicks(edit("_passValueLineEdit"), "99");
  EXPECT_EQ(edit("_passValueLineEdit")->text(), "99");
}

TEST_F(CreationDialog, SwapAndBack) {
  QTest::keyClicks(edit("_mountpointLineEdit"), "/data");
  choose(Filesystem::Swap);
  auto* to_mount = widget<QCheckBox>("_toMountCheckBox");
  auto* to_format = widget<QCheckBox>("_toFormatCheckBox");
  EXPECT_TRUE(to_format->isHidden());
  EXPECT_FALSE(to_format->isChecked());
  EXPECT_FALSE(edit("_mountpointLineEdit")->isEnabled());
  EXPECT_TRUE(edit("_mountpointLineEdit")->text().isEmpty());
  EXPECT_TRUE(!to_mount->isHidden() && to_mount->isChecked());
  EXPECT_TRUE(edit("_mountOptionsLineEdit")->isEnabled());
  EXPECT_TRUE(dialog.mountpoint()->is_swap());
  EXPECT_FALSE(dialog.to_format());

  to_mount->click();
  EXPECT_FALSE(dialog.mountpoint());
  EXPECT_FALSE(to_mount->isHidden());
  EXPECT_FALSE(edit("_mountOptionsLineEdit")->isEnabled());
  to_mount->click();
  EXPECT_TRUE(dialog.mountpoint()->is_swap());

  choose(Filesystem::Ext4);
  EXPECT_FALSE(dialog.mountpoint());
  EXPECT_TRUE(to_mount->isHidden());
  EXPECT_FALSE(to_mount->isChecked());
  EXPECT_TRUE(edit("_mountpointLineEdit")->isEnabled());
  EXPECT_TRUE(!to_format->isHidden() && to_format->isChecked() && !to_format->isEnabled());

  QTest::keyClicks(edit("_mountpointLineEdit"), "/data");
  choose(Filesystem::Xfs);
  EXPECT_EQ(dialog.mountpoint()->string(), "/data");
}

TEST_F(CreationDialog, ExtendedDisablesTheFileSystemFields) {
  QTest::keyClicks(edit("_mountpointLineEdit"), "bad");
  widget<QCheckBox>("_extendedCheckBox")->click();
  for (const char* name : {"_filesystemComboBox", "_mountpointLineEdit", "_labelLineEdit",
                           "_toMountCheckBox", "_passValueLineEdit"}) {
    EXPECT_FALSE(widget<QWidget>(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(widget<QCheckBox>("_toFormatCheckBox")->isHidden());
  EXPECT_TRUE(errors().isEmpty());
  const auto info = dialog.partition_info();
  EXPECT_TRUE(info.extended);
  EXPECT_FALSE(info.to_format);

  widget<QCheckBox>("_extendedCheckBox")->click();
  EXPECT_TRUE(edit("_passValueLineEdit")->isEnabled());
  EXPECT_EQ(errors(), QStringList{"Invalid mountpoint"} << "Mounting partition must have options");
}

TEST_F(CreationDialog, LabelIsCheckedAgainstTheFileSystem) {
  QTest::keyClicks(edit("_labelLineEdit"), "a-label-of-twelve");  // 17 bytes
  EXPECT_EQ(errors().size(), 1);
  EXPECT_EQ(edit("_labelLineEdit")->palette().color(QPalette::Base), QColor("#FFCCCC"));
  choose(Filesystem::Btrfs);
  EXPECT_TRUE(errors().isEmpty());
  choose(Filesystem::Fat32);
  EXPECT_EQ(errors().size(), 1);
}

TEST_F(CreationDialog, SizeOfZeroIsRefused) {
  widget<QDoubleSpinBox>("_sizeDoubleSpinBox")->setValue(0.0);
  EXPECT_EQ(errors(), QStringList{"Partition size must be greater than zero"});
  EXPECT_TRUE(widget<QPushButton>("_okPushButton")->isHidden());
  widget<QSlider>("_sizeHorizontalSlider")->setValue(50);
  EXPECT_TRUE(errors().isEmpty());
}

TEST_F(CreationDialog, RecordCarriesTheFields) {
  QTest::keyClicks(edit("_mountpointLineEdit"), "/srv");
  QTest::keyClicks(edit("_mountOptionsLineEdit"), "defaults");
  QTest::keyClicks(edit("_labelLineEdit"), "srv");
  const auto info = dialog.partition_info();
  EXPECT_EQ(info.size->sectors(), 64 * kMiBSectors);
  EXPECT_EQ(info.filesystem, Filesystem::Ext4);
  EXPECT_EQ(info.mountpoint->string(), "/srv");
  EXPECT_EQ(info.options, std::vector<std::string>{"defaults"});
  EXPECT_EQ(info.label, "srv");
  EXPECT_TRUE(info.to_format);
  EXPECT_FALSE(info.extended);
  EXPECT_EQ(info.boot, false);
}

class Size1025 : public CreationDialog {
 protected:
  Size1025() : CreationDialog(1025 * kMiBSectors) {}
};

// 1025 MiB shows as 1.01 Gb, which stands for more than the region: the
// record stays within it.
TEST_F(Size1025, RoundedValueIsClampedToTheRegion) {
  auto* units = widget<QComboBox>("_sizeComboBox");
  ASSERT_EQ(units->count(), 2);
  EXPECT_EQ(units->currentText(), "Gb");
  EXPECT_EQ(widget<QDoubleSpinBox>("_sizeDoubleSpinBox")->value(), 1.01);
  EXPECT_EQ(dialog.partition_info().size->sectors(), 1025 * kMiBSectors);

  units->setCurrentIndex(0);
  EXPECT_EQ(widget<QDoubleSpinBox>("_sizeDoubleSpinBox")->maximum(), 1025.0);
  EXPECT_EQ(widget<QDoubleSpinBox>("_sizeDoubleSpinBox")->value(), 1025.0);
  EXPECT_EQ(widget<QSlider>("_sizeHorizontalSlider")->value(), 100);
}

class Size1024 : public CreationDialog {
 protected:
  Size1024() : CreationDialog(1024 * kMiBSectors) {}
};

TEST_F(Size1024, StaysInMiB) {
  EXPECT_EQ(widget<QComboBox>("_sizeComboBox")->count(), 1);
  EXPECT_EQ(widget<QDoubleSpinBox>("_sizeDoubleSpinBox")->maximum(), 1024.0);
}

class Size100GiB : public CreationDialog {
 protected:
  Size100GiB() : CreationDialog(100ll * 1024 * kMiBSectors) {}
};

TEST_F(Size100GiB, SpinBoxUnitAndSliderStayInStep) {
  auto* spin = widget<QDoubleSpinBox>("_sizeDoubleSpinBox");
  auto* slider = widget<QSlider>("_sizeHorizontalSlider");
  auto* units = widget<QComboBox>("_sizeComboBox");
  spin->setValue(25.5);
  EXPECT_EQ(slider->value(), 25);

  units->setCurrentIndex(units->findText("Mb"));
  EXPECT_EQ(spin->maximum(), 102400.0);
  EXPECT_EQ(spin->value(), 25.5 * 1024);
  EXPECT_EQ(slider->value(), 25);

  slider->setValue(50);
  EXPECT_EQ(spin->value(), 51200.0);
}

TEST(CreationDialogRegions, ExtendedAndBootBoxesFollowTheDisk) {
  TempDir dir;
  // GPT: no extended partitions.
  auto gpt = device_state_on_image(dir, "gpt", {{kPrimary, 2048, 4095, "ext4", true}}, "gpt.img");
  CreationPartitionDialog on_gpt(gpt, tevra_test::first_free_region(*gpt));
  EXPECT_TRUE(on_gpt.findChild<QCheckBox*>("_extendedCheckBox")->isHidden());
  // Another partition carries the boot flag.
  EXPECT_TRUE(on_gpt.findChild<QCheckBox*>("_bootCheckBox")->isHidden());

  // Inside the extended partition of an msdos disk.
  auto msdos = device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals(), "ms.img");
  tevra_installer::PartitionStatePtr logical_free;
  for (const auto& state : msdos->partitions_states()) {
    if (state->type() == tevra_installer::PartitionType::Logical_free_space)
      logical_free = state;
  }
  ASSERT_NE(logical_free, nullptr);
  CreationPartitionDialog inside(msdos, logical_free);
  EXPECT_TRUE(inside.findChild<QCheckBox*>("_extendedCheckBox")->isHidden());
  EXPECT_FALSE(inside.findChild<QCheckBox*>("_bootCheckBox")->isHidden());
}

// On GPT the last region's largest size reaches into the backup table; the
// partition made from it stays inside the free region.
TEST(CreationDialogRegions, WholeLastRegionOnGptStaysInsideTheRegion) {
  TempDir dir;
  auto gpt = device_state_on_image(dir, "gpt", {{kPrimary, 2048, 4095}});
  auto region = tevra_test::first_free_region(*gpt);
  const PedSector region_end = region->parted_partition()->geometry().end;
  CreationPartitionDialog dialog(gpt, region);
  gpt->create_partition(region, dialog.partition_info());
  const auto created = tevra_test::used(*gpt).back();
  EXPECT_LE(created->parted_partition()->geometry().end, region_end);
}

}  // namespace
}  // namespace tevra_installer_qt
