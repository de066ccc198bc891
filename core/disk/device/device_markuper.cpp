#include "core/disk/device/device_markuper.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/translator.h"

namespace tevra_installer {

DeviceMarkuper::DeviceMarkuper(DeviceStatePtr device_state, std::shared_ptr<DeviceData> device_data)
    : device_state_(std::move(device_state)), device_data_(std::move(device_data)) {
  setup();
}

void DeviceMarkuper::setup() {
  try {
    common_device_info_ = std::make_unique<CommonDeviceInfo>(device_state_, device_data_);
  } catch (const ConfigException& exception) {
    error_ = std::make_shared<ConfigError>(exception.message_text(), exception.block_data());
  }
}

bool DeviceMarkuper::apply() {
  if (!common_device_info_)
    return false;
  if (common_device_info_->need_new_table())
    device_state_->change_partition_table(*common_device_info_->device_table());
  device_state_->set_bootable(device_data_->bootable());
  delete_unnecessary_partitions();
  return setup_partitions();
}

void DeviceMarkuper::delete_unnecessary_partitions() {
  // libparted renumbers the logical partitions behind a removed one, and a
  // deleted partition keeps the path it had when it went. Logical partitions
  // therefore go last first, so that each is reported under its path on the
  // disk; the others keep the plan's order. A logical partition whose
  // extended partition went before it is no longer on the label, and the
  // device state passes over it.
  std::vector<PartitionStatePtr> partitions = common_device_info_->partitions_to_delete();
  const auto logical = std::stable_partition(
      partitions.begin(), partitions.end(),
      [](const auto& partition) { return partition->type() != PartitionType::Logical; });
  std::reverse(logical, partitions.end());
  for (const auto& partition : partitions)
    device_state_->delete_partition(partition);
}

bool DeviceMarkuper::setup_partitions() {
  // Free space left in front of a new partition stays free: its region's
  // start is never taken again.
  std::vector<PedSector> skip_partitions;
  for (const auto& entry : common_device_info_->partitions_to_create()) {
    const PartitionType type = entry->partition_type();
    PartitionStatePtr region;
    for (const auto& state : device_state_->partitions_states()) {
      const PedSector start = state->parted_partition()->geometry().start;
      if (std::find(skip_partitions.begin(), skip_partitions.end(), start) !=
          skip_partitions.end()) {
        continue;
      }
      if (!state->is_free_space())
        continue;
      if (type == PartitionType::Primary && state->type() != PartitionType::Primary_free_space)
        continue;
      if (type == PartitionType::Logical && state->type() != PartitionType::Logical_free_space)
        continue;
      region = state;
      break;
    }
    if (!region) {
      error_ = std::make_shared<ConfigError>(
          DeferredText{deferredtr("Not found empty space for creating partition")},
          entry->config_data()->block_data());
      return false;
    }
    skip_partitions.push_back(region->parted_partition()->geometry().start);
    PartitionInfo info = entry->partition_data_to_info();
    info.to_format = true;
    device_state_->create_partition(region, info);
  }

  for (const auto& entry : common_device_info_->partitions_to_change())
    entry->state()->edit_partition(entry->partition_data_to_info());
  return true;
}

}  // namespace tevra_installer
