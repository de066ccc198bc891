#include "core/disk/device/disk_reading.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/disk/device/device_reader.h"
#include "core/disk/device/partition_state.h"
#include "core/disk/device/utils.h"
#include "core/logs/logger.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

// After a table is written the kernel makes the partition nodes at once;
// udev, when its daemon runs, may take a moment for its links.
constexpr std::chrono::seconds kNodeWait{10};

bool is_block_device(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// A loop device attached without partition scanning never gets partition
// nodes, whatever its label holds: there is nothing to wait for.
bool kernel_scans_partitions(const std::string& disk_path) {
  std::error_code ec;
  const auto name = std::filesystem::canonical(disk_path, ec).filename();
  if (ec)
    return true;
  std::ifstream partscan("/sys/class/block" / name / "loop/partscan");
  std::string value;
  return !(partscan >> value) || value != "0";
}

void require_partition_nodes(const std::string& disk_path, const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  std::error_code ec;
  for (const auto& path : paths) {
    if (!std::filesystem::exists(path, ec))
      missing.push_back(path);
  }
  if (missing.empty())
    return;
  if (kernel_scans_partitions(disk_path) &&
      PartitionUtils::wait_for_device_nodes(missing, kNodeWait)) {
    return;
  }
  throw std::runtime_error(
      translate_format("The system shows no device for the partitions {partitions}",
                       fmt::arg("partitions", join(missing, ", "))));
}

}  // namespace

DiskReading DiskReading::read(const std::string& path) {
  DiskReading reading;
  reading.device = parted_device(path);
  reading.disk = parted_read_disk(reading.device);

  std::vector<PartedPartitionPtr> partitions;
  std::vector<std::string> paths;
  for (PedPartition* entry : parted_entries(reading.disk.get())) {
    if (!parted_is_used(*entry))
      continue;
    partitions.push_back(PartedPartition::in_label(reading.disk, entry));
    paths.push_back(partitions.back()->path());
  }
  // An image file has no partition nodes; its partitions are read through
  // the tools, which tests replace.
  if (is_block_device(path))
    require_partition_nodes(path, paths);

  for (std::size_t i = 0; i < partitions.size(); ++i) {
    if (const PedFileSystemType* found = partitions[i]->get()->fs_type) {
      reading.labels[paths[i]] =
          PartitionState::tools().read_label(paths[i], filesystem_from_parted_type(found->name));
    }
  }
  return reading;
}

DisksReading DisksReading::read() {
  DisksReading reading;
  for (const auto& device : DeviceReader::all_physical_devices()) {
    try {
      reading.disks.push_back(DiskReading::read(device.device_node));
    } catch (const std::runtime_error& e) {
      Logger::log(fmt::format("The disk {} cannot be read and is left out: {}", device.device_node,
                              e.what()));
      reading.unavailable.push_back({device.device_node, e.what()});
    }
  }
  return reading;
}

}  // namespace tevra_installer
