#include "core/disk/device/disk_reading.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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

// Where libparted names no file system, one of ours it cannot tell by
// name, or FAT16, its name for FAT12 as well.
bool names_no_filesystem(const PedPartition& entry) {
  if (entry.type & PED_PARTITION_EXTENDED)
    return false;
  if (!entry.fs_type)
    return true;
  const Filesystem filesystem = filesystem_from_parted_type(entry.fs_type->name);
  return filesystem == Filesystem::Unknown || filesystem == Filesystem::Fat16;
}

// A disk whose label is read and whose probes are yet to be made, their
// reads asked for: a reading of several disks starts them all before it
// finishes any, so that those reads are done while libparted reads the
// disks after.
struct StartedReading {
  DiskReading reading;
  std::vector<PartedPartitionPtr> partitions;
  std::vector<std::string> paths;
  // The partition of each of the prober's regions, as an index into
  // `partitions`.
  std::vector<std::size_t> probed;
  std::optional<RegionProber> prober;
  // A disk image rather than a block device.
  bool image = false;
};

// libblkid looks through the disk itself: an image file has no partition
// nodes, and the contents of a partition need no node to be named. Where
// libparted names a file system of ours, a RAID member may hold it.
void start_probes(StartedReading& started) {
  const DiskReading& reading = started.reading;
  const long long sector = reading.device->sector_size;
  const bool whole_disk = reading.disk && std::string_view(reading.disk->type->name) == "loop";
  std::vector<ProbedRegion> regions;
  for (std::size_t i = 0; i < started.partitions.size(); ++i) {
    const PedPartition& entry = *started.partitions[i]->get();
    if (entry.type & PED_PARTITION_EXTENDED)
      continue;
    RegionProbe probe = RegionProbe::Everything;
    if (!names_no_filesystem(entry))
      probe = whole_disk ? RegionProbe::WholeDiskRaidMember : RegionProbe::PartitionRaidMember;
    regions.push_back({entry.geom.start * sector, entry.geom.length * sector, probe});
    started.probed.push_back(i);
  }
  started.prober.emplace(reading.device->path, std::move(regions));
}

void name_contents(StartedReading& started) {
  const auto found = started.prober->probe();
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i])
      started.reading.contents[started.paths[started.probed[i]]] = *found[i];
  }
}

// The label of every file system libparted names, but for one in a RAID
// member's data area: that file system is the array's, and so is its label.
// A block device's labels are read through the prober's open of the disk:
// an open of each partition's node costs more than the read, and its last
// close drops whatever was read through it. An image file's partitions are
// read through the tools, which tests replace.
void read_labels(StartedReading& started) {
  DiskReading& reading = started.reading;
  for (std::size_t region = 0; region < started.probed.size(); ++region) {
    const std::size_t i = started.probed[region];
    const PedFileSystemType* type = started.partitions[i]->get()->fs_type;
    const std::string& path = started.paths[i];
    const auto found = reading.contents.find(path);
    if (!type || (found != reading.contents.end() && is_raid_member(found->second)))
      continue;
    const Filesystem filesystem = filesystem_from_parted_type(type->name);
    reading.labels[path] = started.image ? PartitionState::tools().read_label(path, filesystem)
                                         : started.prober->label(region, filesystem);
  }
}

void read_whole_disk(DiskReading& reading, bool has_partitions) {
  const std::string path = reading.device->path;
  // A RAID member on the whole disk holding a file system reads as a loop
  // label; like any other member it is content of the whole disk.
  if (reading.disk && std::string_view(reading.disk->type->name) == "loop") {
    const auto member = reading.contents.find(path);
    if (member != reading.contents.end() && is_raid_member(member->second)) {
      reading.whole_disk.content = member->second;
      reading.disk = nullptr;
      reading.contents.clear();
      return;
    }
  }
  if (!reading.disk) {
    reading.whole_disk = probe_whole_disk(path);
  } else if (!has_partitions) {
    auto found = probe_whole_disk(path, false);
    if (found.content) {
      reading.disk = nullptr;
      reading.whole_disk = std::move(found);
    }
  }
}

// Reads the label and asks for the reads of the probes. Throws as
// DiskReading::read does.
StartedReading start_reading(const std::string& path) {
  StartedReading started;
  DiskReading& reading = started.reading;
  reading.device = parted_device(path);
  reading.disk = parted_read_disk(reading.device);
  for (PedPartition* entry : parted_entries(reading.disk.get())) {
    if (!parted_is_used(*entry))
      continue;
    started.partitions.push_back(PartedPartition::in_label(reading.disk, entry));
    started.paths.push_back(started.partitions.back()->path());
  }
  // An image file has no partition nodes.
  started.image = !is_block_device(path);
  if (!started.image)
    require_partition_nodes(path, started.paths);
  start_probes(started);
  return started;
}

DiskReading finish_reading(StartedReading started) {
  name_contents(started);
  read_labels(started);
  read_whole_disk(started.reading, !started.partitions.empty());
  return std::move(started.reading);
}

}  // namespace

DiskReading DiskReading::read(const std::string& path) {
  return finish_reading(start_reading(path));
}

std::optional<std::string> DiskReading::filesystem_name(const PedPartition& entry,
                                                        const std::string& path) const {
  if (const auto found = contents.find(path); found != contents.end())
    return content_name(found->second);
  if (entry.fs_type)
    return std::string(string(filesystem_from_parted_type(entry.fs_type->name)));
  return std::nullopt;
}

std::optional<std::string> DiskReading::whole_disk_text() const {
  if (!disk || std::string_view(disk->type->name) != "loop")
    return whole_disk.text();
  // A loop label is the file system on the whole disk, as one partition.
  const PedPartition* whole = parted_partition_by_number(disk.get(), 1);
  return whole ? filesystem_name(*whole, device->path) : std::nullopt;
}

std::string disk_choice_text(const BlockDevice& device) {
  std::string text = DeviceReader::device_string(device);
  try {
    if (const auto content = DiskReading::read(device.device_node).whole_disk_text())
      text += ": " + *content;
  } catch (const std::runtime_error& e) {
    Logger::log(fmt::format("What {} holds cannot be read: {}", device.device_node, e.what()));
  }
  return text;
}

DisksReading DisksReading::read() {
  const auto devices = DeviceReader::all_physical_devices();
  std::vector<std::optional<StartedReading>> started(devices.size());
  std::vector<std::string> errors(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    try {
      started[i] = start_reading(devices[i].device_node);
    } catch (const std::runtime_error& e) {
      errors[i] = e.what();
    }
  }
  DisksReading reading;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (started[i]) {
      try {
        reading.disks.push_back(finish_reading(std::move(*started[i])));
        continue;
      } catch (const std::runtime_error& e) {
        errors[i] = e.what();
      }
    }
    Logger::log(fmt::format("The disk {} cannot be read and is left out: {}",
                            devices[i].device_node, errors[i]));
    reading.unavailable.push_back({devices[i].device_node, errors[i]});
  }
  return reading;
}

}  // namespace tevra_installer
