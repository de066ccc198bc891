#pragma once

#include <memory>

#include <QDialog>

#include "core/disk/device/device_state.h"

namespace Ui {
class DeviceSettingsDialog;
}

namespace tevra_installer_qt {

// The modal dialog that sets a disk's partition-table type and whether the
// boot loader goes to that disk. It only reads the disk state: the caller
// applies device_table and bootable after an accepted run. It refuses the
// Unknown table and asks before a change of table, which deletes every
// partition of the disk.
class DeviceSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DeviceSettingsDialog(tevra_installer::DeviceStatePtr device_state,
                                QWidget* parent = nullptr);
  ~DeviceSettingsDialog() override;

  tevra_installer::DevicePartitionTable device_table() const;
  bool bootable() const;

 public slots:
  void accept() override;

 private:
  void _setup();
  void _setup_table();
  void _setup_bootable();

  tevra_installer::DeviceStatePtr device_state_;
  std::unique_ptr<Ui::DeviceSettingsDialog> ui_;
};

}  // namespace tevra_installer_qt
