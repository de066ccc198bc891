#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/config/device_data.h"
#include "core/disk/device/common_partition_info.h"
#include "core/disk/device/device_state.h"
#include "core/disk/device/partition_state.h"
#include "core/disk/device/structures.h"

namespace tevra_installer {

// What one "-disk" block means for that disk as it stands: a new table or
// not, the partitions to delete, to make and to change. Building it pairs
// every entry with the partition it names and sizes every entry; the plan
// itself changes nothing.
class CommonDeviceInfo {
 public:
  // Throws ConfigException for a block that cannot be laid out on the disk:
  // an entry naming a partition the disk does not have, logical partitions
  // without an extended one, sizes that do not fit (see SizeCalculator).
  CommonDeviceInfo(DeviceStatePtr device_state, std::shared_ptr<DeviceData> device_data);

  const DeviceStatePtr& state() const { return device_state_; }
  bool need_new_table() const;
  // None when the block keeps the present table.
  std::optional<DevicePartitionTable> device_table() const;

  // The partitions of the disk as it stands now that no entry keeps, in disk
  // order. An extended partition that holds a kept logical partition stays.
  std::vector<PartitionStatePtr> partitions_to_delete() const;
  // In the order of the block.
  std::vector<CommonPartitionInfoPtr> partitions_to_create() const;
  std::vector<CommonPartitionInfoPtr> partitions_to_change() const;

  const std::vector<CommonPartitionInfoPtr>& common_partitions_info() const {
    return common_partitions_info_;
  }

 private:
  void setup();
  void create_partitions_info();
  void check_logical_partitions() const;
  PartitionStatePtr find_partition_state(const std::string& path) const;
  void calculate_sizes();

  DeviceStatePtr device_state_;
  std::shared_ptr<DeviceData> device_config_data_;
  std::vector<CommonPartitionInfoPtr> common_partitions_info_;
};

}  // namespace tevra_installer
