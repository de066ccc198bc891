#pragma once

#include "core/disk/device/device_state.h"
#include "graphical/disks_layouts/model_item.h"

namespace tevra_installer_qt {

// The tree row of one disk: its path, type and size, and below it a row per
// partition and free region of its state, logical ones below their extended
// partition. The three edits forward to the disk state and build the rows
// again; they announce nothing, so callers run them inside
// DevicesModel::change.
class DeviceItem : public ModelItem {
 public:
  DeviceItem(DevicesModel* model, tevra_installer::DeviceStatePtr device_state,
             ModelItem* parent = nullptr);

  const tevra_installer::DeviceStatePtr& device_state() const { return device_state_; }

  // Edit_device, then Clear_device when the disk has a partition table.
  std::vector<ItemAction> available_actions() const override;
  std::optional<QString> name() const override;
  std::optional<QString> type() const override;
  // Without a usable label: what the disk holds as a whole, so that an
  // encrypted volume or an unreadable table never looks like a blank disk.
  std::optional<QString> filesystem() const override;
  std::optional<QString> size() const override;
  std::optional<QString> label() const override;

  void delete_partition(const tevra_installer::PartitionStatePtr& partition_state);
  void create_partition(const tevra_installer::PartitionStatePtr& empty_partition,
                        const tevra_installer::PartitionInfo& info);
  void change_partition_table(tevra_installer::DevicePartitionTable table);

 private:
  // Runs a disk-state edit between taking the rows off and building them
  // again; the rows are built again also when the edit fails.
  template <typename Edit>
  void rebuild_around(Edit&& edit);
  void setup();

  tevra_installer::DeviceStatePtr device_state_;
};

// A row below a disk for a partition of a table that libparted cannot read:
// shown with its size, file system and label, never edited.
class FoundPartitionItem : public ModelItem {
 public:
  FoundPartitionItem(DevicesModel* model, tevra_installer::FoundPartition partition,
                     long long sector_size, ModelItem* parent);

  std::optional<QString> name() const override;
  std::optional<QString> filesystem() const override;
  std::optional<QString> size() const override;
  std::optional<QString> label() const override;

 private:
  tevra_installer::FoundPartition partition_;
  long long sector_size_;
};

}  // namespace tevra_installer_qt
