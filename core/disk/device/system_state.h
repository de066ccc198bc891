#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/config/layout_config.h"
#include "core/disk/config/structures.h"
#include "core/disk/device/device_state.h"
#include "core/disk/device/disk_reading.h"
#include "core/disk/device/object_state.h"
#include "core/disk/device/partition_state.h"
#include "core/disk/device/structures.h"
#include "core/disk/structures.h"

namespace tevra_installer {

// The editable state of all disks of the machine together. Edits are made on
// the device and partition states it holds; this answers what concerns the
// machine as a whole: what is pending, the root partition, the bootable
// disks, whether the layout can be installed and its fstab entries.
class SystemState : public ObjectState {
 public:
  explicit SystemState(std::vector<DeviceStatePtr> devices_states,
                       std::vector<UnavailableDevice> unavailable_devices = {});
  // A state of every disk of the reading, each with its own copy of the
  // label; the disks that could not be read are listed as unavailable.
  static std::shared_ptr<SystemState> from_reading(const DisksReading& reading);
  SystemState(const SystemState&) = delete;
  SystemState& operator=(const SystemState&) = delete;

  const std::vector<DeviceStatePtr>& devices_states() const { return devices_states_; }
  // The machine's disks that were left out because they could not be read.
  const std::vector<UnavailableDevice>& unavailable_devices() const { return unavailable_devices_; }

  // "[/dev/sda, /dev/sdb]"
  std::string to_string() const;

  bool has_changes(std::optional<ActionInitializer> initializer = std::nullopt) const override;
  void set_all_actions_initializer(ActionInitializer initializer) override;
  // Writes every disk that has pending changes, in list order. Stops at the
  // first error; the disks written before stay written. Clears no action.
  void apply_changes() override;

  // Applies the configuration's disk blocks in the order of the text, in
  // memory. Returns the first problem (a disk that is not here, or a block
  // that cannot be laid out); the blocks before it stay applied. After
  // success every recorded action counts as the configuration's.
  std::shared_ptr<ConfigError> implement_config_data(const LayoutConfig& config_data);

  std::vector<DeviceStatePtr> get_devices_with_bootable_flag() const;
  // The disks marked bootable that carry a partition with the boot flag.
  std::vector<std::string> get_bootable_devices() const;
  // The first partition, in disk and partition order, mounted at "/".
  PartitionStatePtr get_root_partition() const;
  // The first rule the layout breaks, or null when it can be installed.
  std::shared_ptr<ConfigError> validate() const;
  // One entry per partition with a mount point, swap included. The UUIDs are
  // probed from the disks at the call, so this comes after apply_changes:
  // asked earlier for a partition whose file system is still to be made it
  // throws std::logic_error instead of giving the UUID of what is there now.
  std::vector<FstabData> get_fstab_data() const;
  // The partition gets a new file system that this state has not made yet.
  bool filesystem_pending(const PartitionState& partition) const;

  // The fstab type word of a file system; none for a file system without one.
  static std::optional<std::string> filesystem_to_fstab_value(std::optional<Filesystem> filesystem);

 private:
  DeviceStatePtr get_device_state(const std::string& path) const;
  static std::shared_ptr<ConfigError> enrich_error(std::shared_ptr<ConfigError> error);

  static constexpr const char* kRootMountpoint = "/";

  std::vector<DeviceStatePtr> devices_states_;
  std::vector<UnavailableDevice> unavailable_devices_;
  bool changes_applied_ = false;
};

using SystemStatePtr = std::shared_ptr<SystemState>;

}  // namespace tevra_installer
