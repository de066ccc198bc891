#pragma once

#include <memory>

#include "core/disk/config/device_data.h"
#include "core/disk/config/structures.h"
#include "core/disk/device/common_device_info.h"
#include "core/disk/device/device_state.h"

namespace tevra_installer {

// Applies one "-disk" block to the in-memory state of its disk: the table,
// the bootable mark, deletions, new partitions and edits of kept ones. A
// problem of the block becomes error() instead of an exception.
//   DeviceMarkuper markuper(device_state, device_data);
//   if (markuper.error() || !markuper.apply()) return markuper.error();
class DeviceMarkuper {
 public:
  // Builds the plan; a ConfigException while building it becomes error().
  DeviceMarkuper(DeviceStatePtr device_state, std::shared_ptr<DeviceData> device_data);

  // Null while there is no problem; set at most once and handed out as the
  // same object.
  const std::shared_ptr<ConfigError>& error() const { return error_; }

  // Once, and only when error() is null after construction. False when a new
  // partition found no free region (error() says which); nothing is undone.
  // Errors of the device state itself are thrown.
  bool apply();

 private:
  void setup();
  void delete_unnecessary_partitions();
  bool setup_partitions();

  DeviceStatePtr device_state_;
  std::shared_ptr<DeviceData> device_data_;
  std::unique_ptr<CommonDeviceInfo> common_device_info_;
  std::shared_ptr<ConfigError> error_;
};

}  // namespace tevra_installer
