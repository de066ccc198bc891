#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/config/layout_config_file.h"
#include "core/disk/device/disk_reading.h"
#include "core/disk/device/system_state.h"

namespace tevra_installer {

// One disk layout the user can choose: a name and, for an automatic layout,
// the template it applies to a target disk. For each target disk it keeps the
// state it built until asked to read the disks again.
class DisksLayout {
 public:
  explicit DisksLayout(std::string name,
                       std::optional<LayoutConfigFile> config_file = std::nullopt);
  DisksLayout(const DisksLayout&) = delete;
  DisksLayout& operator=(const DisksLayout&) = delete;

  const std::string& name() const { return name_; }
  // Null for the manual layout.
  const LayoutConfigFile* layout_config_file() const {
    return config_file_ ? &*config_file_ : nullptr;
  }
  bool can_used_on_device() const { return config_file_.has_value(); }
  std::string to_string() const { return name_; }

  // The device paths of the machine's disks.
  static std::vector<std::string> read_system_devices();
  // Every disk read afresh into a new state without pending changes; a disk
  // that cannot be read is left out and listed as unavailable.
  static SystemStatePtr read_clear_system_state();

  // The disks with the template applied for device_path, read and configured
  // at the first request for that path (or when reset) and the same object
  // afterwards. A configuration that fails, or that this machine's firmware
  // cannot start (DisksLayoutsManager::layout_refusal), throws
  // ConfigException; until a reset, that path then gives null without
  // throwing. The manual layout gives the disks as they are.
  SystemStatePtr system_state(const std::optional<std::string>& device_path = std::nullopt,
                              bool reset = false);
  // As system_state with reset, built from a reading of the disks made
  // before: layouts refreshed together share one reading.
  SystemStatePtr system_state(const std::optional<std::string>& device_path,
                              const DisksReading& reading);

 private:
  SystemStatePtr configure(const std::optional<std::string>& device_path, SystemStatePtr state);

  std::string name_;
  std::optional<LayoutConfigFile> config_file_;
  // A null state is an entry too: the configuration failed for that path.
  std::map<std::optional<std::string>, SystemStatePtr> system_states_;
};

}  // namespace tevra_installer
