#pragma once

#include <memory>
#include <vector>

#include "core/disk/config/device_data.h"
#include "core/disk/config/structures.h"

namespace tevra_installer {

// A whole disk layout after parsing: its disks in the order of the text, each
// with its partitions.
class LayoutConfig {
 public:
  LayoutConfig() = default;

  // The list itself: appending is how disks are added.
  std::vector<std::shared_ptr<DeviceData>>& devices_data() { return devices_data_; }
  const std::vector<std::shared_ptr<DeviceData>>& devices_data() const { return devices_data_; }

  // The error of the last failed validation; a later success keeps it. When
  // an item failed, this is that item's own error object.
  const std::shared_ptr<ConfigError>& error() const { return error_; }

  // The rules of every block in the order of the text, and the rules across
  // blocks: no disk, existing partition or mount point is described twice.
  // Stops at the first failure.
  bool validate();

 private:
  bool fail(DeferredText message, std::shared_ptr<BlockData> block);

  std::vector<std::shared_ptr<DeviceData>> devices_data_;
  std::shared_ptr<ConfigError> error_;
};

}  // namespace tevra_installer
