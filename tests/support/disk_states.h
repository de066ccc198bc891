// Disk states over sparse image files for the graphical editor's tests: no
// root needed, since libparted opens an image file as a device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/disk/device/device_state.h"
#include "core/disk/device/system_state.h"
#include "tests/support/disk_image.h"

namespace tevra_test {

inline constexpr std::int64_t kImageSectors = 131072;  // 64 MiB

// An msdos image: primary 1, extended 2 with logical 5 and 6 and free room
// after 6, then free room after the extended partition.
inline std::vector<PartSpec> msdos_with_logicals() {
  return {{PED_PARTITION_NORMAL, 2048, 20479},
          {PED_PARTITION_EXTENDED, 20480, 100351},
          {PED_PARTITION_LOGICAL, 22528, 40959},
          {PED_PARTITION_LOGICAL, 43008, 61439}};
}

inline tevra_installer::DeviceStatePtr device_state_on_image(const TempDir& dir,
                                                             const std::string& table,
                                                             const std::vector<PartSpec>& parts,
                                                             const std::string& name = "disk.img",
                                                             std::int64_t sectors = kImageSectors) {
  const std::string image = make_image(dir, sectors, name);
  if (!table.empty())
    lay_out(image, table, parts);
  return std::make_shared<tevra_installer::DeviceState>(image);
}

inline tevra_installer::SystemStatePtr system_state_of(
    std::vector<tevra_installer::DeviceStatePtr> devices) {
  return std::make_shared<tevra_installer::SystemState>(std::move(devices));
}

// The first free region of the device, or null.
inline tevra_installer::PartitionStatePtr first_free_region(
    const tevra_installer::DeviceState& device) {
  for (const auto& state : device.partitions_states()) {
    if (state->is_free_space())
      return state;
  }
  return nullptr;
}

}  // namespace tevra_test
