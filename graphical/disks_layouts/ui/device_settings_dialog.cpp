#include "graphical/disks_layouts/ui/device_settings_dialog.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include <QMessageBox>

#include "graphical/core_text.h"
#include "graphical/slot_guard.h"
#include "ui_device_settings_dialog.h"

namespace tevra_installer_qt {

using tevra_installer::DevicePartitionTable;

DeviceSettingsDialog::DeviceSettingsDialog(tevra_installer::DeviceStatePtr device_state,
                                           QWidget* parent)
    : QDialog(parent),
      device_state_(std::move(device_state)),
      ui_(std::make_unique<Ui::DeviceSettingsDialog>()) {
  ui_->setupUi(this);
  _setup();
}

DeviceSettingsDialog::~DeviceSettingsDialog() = default;

DevicePartitionTable DeviceSettingsDialog::device_table() const {
  return static_cast<DevicePartitionTable>(ui_->_deviceTableComboBox->currentData().toInt());
}

bool DeviceSettingsDialog::bootable() const {
  return ui_->_installBootloaderCheckBox->isChecked();
}

void DeviceSettingsDialog::_setup() {
  _setup_table();
  _setup_bootable();
  connect(ui_->_okPushButton, &QPushButton::clicked, this,
          [this] { run_guarded(this, [this] { accept(); }); });
  connect(ui_->_cancelPushButton, &QPushButton::clicked, this, &QDialog::reject);
}

void DeviceSettingsDialog::_setup_table() {
  auto* combo = ui_->_deviceTableComboBox;
  const auto add = [combo](const QString& text, DevicePartitionTable table) {
    combo->addItem(text, static_cast<int>(table));
  };
  add(QStringLiteral("msdos(mbr)"), DevicePartitionTable::Msdos);
  add(QStringLiteral("gpt"), DevicePartitionTable::Gpt);
  std::vector<DevicePartitionTable> others(tevra_installer::kDevicePartitionTables.begin(),
                                           tevra_installer::kDevicePartitionTables.end());
  for (const auto removed :
       {DevicePartitionTable::Unknown, DevicePartitionTable::Msdos, DevicePartitionTable::Gpt}) {
    others.erase(std::find(others.begin(), others.end(), removed));
  }
  // One entry per table type: a member naming a type already listed would
  // look like it, and choosing it would replace the table all the same.
  std::set<std::string_view> listed{value(DevicePartitionTable::Msdos),
                                    value(DevicePartitionTable::Gpt)};
  for (const auto table : others) {
    const auto text = value(table);
    if (listed.insert(text).second)
      add(QString::fromUtf8(text.data(), static_cast<int>(text.size())), table);
  }

  const auto current = device_state_->partition_table();
  int index = current ? combo->findData(static_cast<int>(*current)) : -1;
  if (index < 0) {
    add(core_text("Unknown"), DevicePartitionTable::Unknown);
    index = combo->findData(static_cast<int>(DevicePartitionTable::Unknown));
  }
  combo->setCurrentIndex(index);
}

void DeviceSettingsDialog::_setup_bootable() {
  ui_->_installBootloaderCheckBox->setChecked(device_state_->bootable());
}

void DeviceSettingsDialog::accept() {
  if (device_table() == DevicePartitionTable::Unknown) {
    QMessageBox::critical(this, core_text("Error"), core_text("Select disk partition table"));
    return;
  }
  if (device_table() != device_state_->partition_table()) {
    const auto answer = QMessageBox::question(
        this, core_text("Device partition table changed"),
        core_text("Change the device partition table to delete all existing partitions on the "
                  "disk. Do you want to continue?"));
    if (answer != QMessageBox::Yes)
      return;
  }
  QDialog::accept();
}

}  // namespace tevra_installer_qt
