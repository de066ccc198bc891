// Helpers of the partition-state tests: sparse image files that libparted
// opens as devices (no root needed), labels laid out on them, and recorders
// in place of the file-system tools.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/commands.h"
#include "core/disk/device/device_state.h"
#include "core/disk/device/parted_objects.h"
#include "core/disk/device/partition_info.h"
#include "core/disk/device/partition_state.h"
#include "tests/support/test_support.h"

namespace tevra_test {

// The partitions of a device, free regions left out.
inline std::vector<tevra_installer::PartitionStatePtr> used(
    const tevra_installer::DeviceState& device) {
  std::vector<tevra_installer::PartitionStatePtr> result;
  for (const auto& state : device.partitions_states()) {
    if (!state->is_free_space())
      result.push_back(state);
  }
  return result;
}

// An image file of the given number of 512-byte sectors.
inline std::string make_image(const TempDir& dir, std::int64_t sectors,
                              const std::string& name = "disk.img") {
  const auto path = dir.write(name, "");
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(sectors) * 512);
  return std::filesystem::canonical(path).string();
}

struct PartSpec {
  PedPartitionType type;
  // In the device's sectors.
  PedSector start;
  PedSector end;
  const char* filesystem = "ext4";
  bool boot = false;
  // Makes a real ext4 file system in the image at the partition's place, so
  // that libparted, which probes the contents, reports one.
  bool make_ext4 = false;
};

// Writes a fresh label of the type with these partitions to the device.
inline void lay_out(const std::string& device, const std::string& table,
                    const std::vector<PartSpec>& parts) {
  using namespace tevra_installer;
  DiskHandle disk = parted_fresh_disk(parted_device(device), table);
  for (const auto& part : parts) {
    const PedFileSystemType* fs = part.type == PED_PARTITION_EXTENDED || !part.filesystem
                                      ? nullptr
                                      : parted_filesystem_type(part.filesystem);
    auto partition = PartedPartition::create(disk, part.type, fs, part.start, part.end);
    if (part.boot)
      partition->set_flag(PED_PARTITION_BOOT, true);
    partition->add_exact();
  }
  parted_commit(disk.get());
  const long long sector = disk->dev->sector_size;
  for (const auto& part : parts) {
    if (!part.make_ext4)
      continue;
    run_command({"mkfs.ext4", "-q", "-F", "-E", "offset=" + std::to_string(part.start * sector),
                 device, std::to_string((part.end - part.start + 1) * sector / 1024) + "k"});
  }
}

// Sets PartitionInfo::boot; false when the record cannot say "none".
template <typename Info>
bool set_boot(Info& info, std::optional<bool> boot) {
  if constexpr (std::is_same_v<decltype(info.boot), std::optional<bool>>) {
    info.boot = boot;
  } else {
    if (!boot)
      return false;
    info.boot = *boot;
  }
  return true;
}

inline tevra_installer::PartitionInfo partition_info(
    std::optional<std::int64_t> sectors, std::optional<tevra_installer::Filesystem> filesystem) {
  tevra_installer::PartitionInfo info;
  if (sectors)
    info.size = tevra_installer::Size(512, {.sectors = *sectors});
  info.filesystem = filesystem;
  return info;
}

// Replaces the file-system tools of partition states while alive and records
// every call.
class RecordingTools {
 public:
  struct Call {
    std::string op;
    std::string path;
    tevra_installer::Filesystem filesystem;
    std::optional<std::string> label;
    bool operator==(const Call&) const = default;
  };

  RecordingTools() : saved_(tevra_installer::PartitionState::tools()) {
    auto& tools = tevra_installer::PartitionState::tools();
    tools.format = [this](const std::string& path, tevra_installer::Filesystem fs,
                          const std::optional<std::string>& label) {
      calls.push_back({"format", path, fs, label});
      if (fail_on == path)
        throw std::runtime_error("format failed");
    };
    tools.set_label = [this](const std::string& path, tevra_installer::Filesystem fs,
                             const std::optional<std::string>& label) {
      calls.push_back({"set_label", path, fs, label});
    };
    tools.read_label =
        [this](const std::string& path,
               std::optional<tevra_installer::Filesystem>) -> std::optional<std::string> {
      reads.push_back(path);
      auto it = labels.find(path);
      if (it == labels.end())
        return std::nullopt;
      return it->second;
    };
  }
  ~RecordingTools() { tevra_installer::PartitionState::tools() = saved_; }
  RecordingTools(const RecordingTools&) = delete;
  RecordingTools& operator=(const RecordingTools&) = delete;

  std::vector<Call> calls;
  std::vector<std::string> reads;
  std::map<std::string, std::string> labels;
  std::string fail_on;

 private:
  tevra_installer::FilesystemTools saved_;
};

}  // namespace tevra_test
