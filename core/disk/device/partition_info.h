#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/device/mountpoint.h"
#include "core/disk/device/size.h"
#include "core/disk/device/structures.h"

namespace tevra_installer {

// What is known or wanted of one partition, filled field by field by whoever
// builds it.
struct PartitionInfo {
  std::optional<Size> size;
  // The size is a share of the disk or of what it leaves ("max", a
  // percentage): a larger disk would give the partition more room.
  bool grows_with_disk = false;
  std::optional<Filesystem> filesystem;
  std::optional<Mountpoint> mountpoint;
  std::vector<std::string> options;
  std::optional<std::int64_t> dump_value;
  std::optional<std::int64_t> pass_value;
  std::optional<std::string> label;
  bool to_format = false;
  bool extended = false;
  // None leaves an existing partition's boot flag as it is.
  std::optional<bool> boot;
};

}  // namespace tevra_installer
