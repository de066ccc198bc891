/*
 * Builds the disk state a layout shows and caches it by target path. Both system_state overloads
 * end in configure, one with disks read on the spot, the other with a reading the caller already
 * has. There the template, if the layout has one, is applied to the fresh state, which is then
 * checked before it is returned.
 */
#include "core/disk/device/disks_layout.h"

#include <utility>

#include "core/disk/device/device_reader.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/translator.h"

namespace tevra_installer {

DisksLayout::DisksLayout(std::string name, std::optional<LayoutConfigFile> config_file)
    : name_(std::move(name)), config_file_(std::move(config_file)) {}

std::vector<std::string> DisksLayout::read_system_devices() {
  std::vector<std::string> paths;
  for (const auto& device : DeviceReader::all_physical_devices())
    paths.push_back(device.device_node);
  return paths;
}

SystemStatePtr DisksLayout::read_clear_system_state() {
  return SystemState::from_reading(DisksReading::read());
}

SystemStatePtr DisksLayout::system_state(const std::optional<std::string>& device_path,
                                         bool reset) {
  if (!reset) {
    // A null entry is a hit as well, so a path whose configuration failed is not tried again until
    // a reset.
    if (auto cached = system_states_.find(device_path); cached != system_states_.end())
      return cached->second;
  }
  return configure(device_path, read_clear_system_state());
}

SystemStatePtr DisksLayout::system_state(const std::optional<std::string>& device_path,
                                         const DisksReading& reading) {
  return configure(device_path, SystemState::from_reading(reading));
}

SystemStatePtr DisksLayout::configure(const std::optional<std::string>& device_path,
                                      SystemStatePtr state) {
  system_states_[device_path] = state;
  if (!can_used_on_device())
    return state;

  // A template is filled for one disk; without a disk there is nothing to
  // fill it with.
  if (!device_path) {
    system_states_[device_path] = nullptr;
    throw ConfigException({deferredtr("No disk is chosen for the layout")});
  }
  // Stays empty when the chosen disk is not among the states, as when it could not be read.
  // Otherwise 41943040 sectors of 512 bytes give 21474836480; both factors are widened before the
  // multiplication.
  std::optional<std::uint64_t> disk_bytes;
  for (const auto& device : state->devices_states()) {
    if (device->path() == *device_path) {
      disk_bytes = static_cast<std::uint64_t>(device->size().sectors()) *
                   static_cast<std::uint64_t>(device->size().sector_size());
    }
  }
  const auto config = config_file_->create_data(*device_path, false, disk_bytes);
  if (const auto error = state->implement_config_data(*config)) {
    system_states_[device_path] = nullptr;
    throw ConfigException(*error);
  }
  // Checked after the template is applied, because the refusal judges the finished state.
  if (auto refusal = DisksLayoutsManager::layout_refusal(*state)) {
    system_states_[device_path] = nullptr;
    throw ConfigException(std::move(*refusal));
  }
  return state;
}

}  // namespace tevra_installer
