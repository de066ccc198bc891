#pragma once

#include "core/disk/device/partition_state.h"
#include "graphical/disks_layouts/model_item.h"

namespace tevra_installer_qt {

class DeviceItem;

// The tree row of one partition or free region. Every value is read from the
// partition state when asked; the row never writes to it. The tree parent is
// the disk row or, for a logical entry, the extended partition's row; the
// owning disk row is always parent_device_item.
class PartitionItem : public ModelItem {
 public:
  PartitionItem(DevicesModel* model, tevra_installer::PartitionStatePtr partition_state,
                DeviceItem* parent_device_item, ModelItem* parent = nullptr);

  const tevra_installer::PartitionStatePtr& partition_state() const { return partition_state_; }
  DeviceItem* parent_device_item() const { return parent_device_item_; }

  std::vector<ItemAction> available_actions() const override;
  std::optional<QString> name() const override;
  std::optional<QString> type() const override;
  std::optional<QString> filesystem() const override;
  FormatState format_state() const override;
  std::optional<QString> size() const override;
  std::optional<QString> label() const override;
  std::optional<QString> mountpoint() const override;

  // The path without one leading "/dev/".
  static QString _path_to_name(const QString& path);

 private:
  tevra_installer::PartitionStatePtr partition_state_;
  DeviceItem* parent_device_item_;
};

}  // namespace tevra_installer_qt
