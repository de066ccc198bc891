#include "core/disk/config/layout_config.h"

#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer {

bool LayoutConfig::fail(DeferredText message, std::shared_ptr<BlockData> block) {
  error_ = std::make_shared<ConfigError>(std::move(message), std::move(block));
  return false;
}

bool LayoutConfig::validate() {
  std::set<std::optional<std::string>> device_paths;
  std::set<std::string> partition_paths;
  std::set<std::string> mountpoints;
  for (const auto& device : devices_data_) {
    if (!device)
      continue;
    if (!device->validate()) {
      error_ = device->error();
      return false;
    }
    if (!device_paths.insert(device->path()).second) {
      return fail({deferredtr("Device \"{device_path}\" has already been described"),
                   {{"device_path", device->path().value_or("")}}},
                  device->block_data());
    }

    for (const auto& partition : device->partitions_data()) {
      if (!partition)
        continue;
      if (!partition->validate()) {
        error_ = partition->error();
        return false;
      }
      if (const auto& path = partition->path(); path && !path->empty()) {
        if (!partition_paths.insert(*path).second) {
          return fail({deferredtr("Partition \"{partition}\" has already been described"),
                       {{"partition", *path}}},
                      partition->block_data());
        }
      }
      if (const auto& mountpoint = partition->mountpoint()) {
        if (!mountpoints.insert(mountpoint->directory()).second) {
          return fail({deferredtr("Mountpoint \"{mountpoint}\" has already been used"),
                       {{"mountpoint", mountpoint->string()}}},
                      device->block_data());
        }
      }
    }
  }
  return true;
}

}  // namespace tevra_installer
