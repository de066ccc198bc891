#include "graphical/disks_layouts/ui/device_settings_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "tests/support/disk_states.h"
#include "tests/support/qt_support.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::DevicePartitionTable;
using tevra_test::device_state_on_image;
using tevra_test::ModalScript;
using tevra_test::press;
using tevra_test::TempDir;

QStringList entries(QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i)
    texts << combo->itemText(i);
  return texts;
}

ModalScript::Action choose_and_ok(DevicePartitionTable table) {
  return [table](QWidget* dialog) {
    auto* combo = dialog->findChild<QComboBox*>("_deviceTableComboBox");
    combo->setCurrentIndex(combo->findData(static_cast<int>(table)));
    dialog->findChild<QPushButton*>("_okPushButton")->click();
  };
}

TEST(DeviceSettingsDialog, PresetsTheDisksTableAndBootFlag) {
  TempDir dir;
  auto msdos = device_state_on_image(dir, "msdos", {}, "a.img");
  msdos->set_bootable(true);
  DeviceSettingsDialog on_msdos(msdos);
  auto* combo = on_msdos.findChild<QComboBox*>("_deviceTableComboBox");
  // One entry per table type: a second "msdos" would replace the table and
  // drop every partition while looking like no change.
  EXPECT_EQ(entries(combo), (QStringList{"msdos(mbr)", "gpt"}));
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_TRUE(on_msdos.bootable());

  auto gpt = device_state_on_image(dir, "gpt", {}, "b.img");
  DeviceSettingsDialog on_gpt(gpt);
  EXPECT_EQ(on_gpt.device_table(), DevicePartitionTable::Gpt);
  EXPECT_FALSE(on_gpt.bootable());
}

TEST(DeviceSettingsDialog, DiskWithoutLabelMustChooseATableAndConfirm) {
  TempDir dir;
  DeviceSettingsDialog dialog(device_state_on_image(dir, "", {}));
  auto* combo = dialog.findChild<QComboBox*>("_deviceTableComboBox");
  EXPECT_EQ(combo->currentText(), "Unknown");
  EXPECT_EQ(combo->currentIndex(), combo->count() - 1);

  ModalScript script;
  script.then(choose_and_ok(DevicePartitionTable::Unknown))
      .then(press(QMessageBox::Ok))  // "Select disk partition table"
      .then(choose_and_ok(DevicePartitionTable::Gpt))
      .then(press(QMessageBox::Yes));
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(dialog.device_table(), DevicePartitionTable::Gpt);
}

TEST(DeviceSettingsDialog, DeclinedTableChangeKeepsTheDialogOpen) {
  TempDir dir;
  DeviceSettingsDialog dialog(device_state_on_image(dir, "msdos", {}));
  ModalScript script;
  script.then(choose_and_ok(DevicePartitionTable::Gpt))
      .then(press(QMessageBox::No))
      .then([](QWidget* again) {
        EXPECT_EQ(again->findChild<QComboBox*>("_deviceTableComboBox")->currentText(), "gpt");
        again->findChild<QPushButton*>("_cancelPushButton")->click();
      });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(script.done(), 3);
}

TEST(DeviceSettingsDialog, SameTableClosesWithoutQuestion) {
  TempDir dir;
  DeviceSettingsDialog dialog(device_state_on_image(dir, "gpt", {}));
  ModalScript script;
  script.then([](QWidget* open) {
    open->findChild<QCheckBox*>("_installBootloaderCheckBox")->click();
    open->findChild<QPushButton*>("_okPushButton")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(dialog.bootable());
}

}  // namespace
}  // namespace tevra_installer_qt
