/*
 * Keeps the states of all disks together and carries a layout from reading to installation.
 * from_reading builds the states, implement_config_data or direct edits change them in memory,
 * validate checks the result, apply_changes writes it, and get_fstab_data then describes what was
 * written. The last two are tied by changes_applied_, which decides whether a recorded format
 * action still counts as pending. Problems of a layout are returned as ConfigError pointers, with
 * null for success, whereas asking for the fstab too early throws.
 */
#include "core/disk/device/system_state.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/disk/device/device_markuper.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/device/parted_objects.h"
#include "core/translator.h"

namespace tevra_installer {

SystemState::SystemState(std::vector<DeviceStatePtr> devices_states,
                         std::vector<UnavailableDevice> unavailable_devices)
    : devices_states_(std::move(devices_states)),
      unavailable_devices_(std::move(unavailable_devices)) {}

// The unreadable disks are passed on as well, so that implement_config_data can tell a disk that
// failed to read from one that does not exist.
std::shared_ptr<SystemState> SystemState::from_reading(const DisksReading& reading) {
  std::vector<DeviceStatePtr> devices;
  for (const auto& disk : reading.disks)
    devices.push_back(std::make_shared<DeviceState>(disk));
  return std::make_shared<SystemState>(std::move(devices), reading.unavailable);
}

std::string SystemState::to_string() const {
  std::string text = "[";
  for (std::size_t i = 0; i < devices_states_.size(); ++i) {
    if (i > 0)
      text += ", ";
    text += devices_states_[i]->to_string();
  }
  return text + "]";
}

// One disk with changes is enough to answer true; the base class's own answer matters only when no
// disk has any.
bool SystemState::has_changes(std::optional<ActionInitializer> initializer) const {
  for (const auto& device : devices_states_) {
    if (device->has_changes(initializer))
      return true;
  }
  return ObjectState::has_changes(initializer);
}

void SystemState::set_all_actions_initializer(ActionInitializer initializer) {
  for (const auto& device : devices_states_)
    device->set_all_actions_initializer(initializer);
  ObjectState::set_all_actions_initializer(initializer);
}

void SystemState::apply_changes() {
  for (const auto& device : devices_states_) {
    if (device->has_changes())
      device->apply_changes();
  }
  // Reached only when no disk threw. After a failed write the flag stays as it was, so on a first
  // attempt even the partitions of disks already written still count as pending.
  changes_applied_ = true;
}

bool SystemState::filesystem_pending(const PartitionState& partition) const {
  // Applying clears no action, so the recorded codes would go on reporting a pending file system
  // after the write; the flag overrides them.
  if (changes_applied_)
    return false;
  for (ActionCode code :
       {ActionCode::New_partition, ActionCode::To_format, ActionCode::Filesystem_changed}) {
    if (partition.there_is_action(code))
      return true;
  }
  return false;
}

// Each block goes through three stages: find the disk by its path, prepare the markup, apply it.
// The first failure returns at once, and nothing is rolled back, so a caller that gets an error
// holds a partly changed state.
std::shared_ptr<ConfigError> SystemState::implement_config_data(const LayoutConfig& config_data) {
  for (const auto& device_data : config_data.devices_data()) {
    const std::string path = device_data->path().value_or("");
    DeviceStatePtr device_state = get_device_state(path);
    if (!device_state) {
      // The disk is not among the usable ones; if it is listed as unavailable, the error can give
      // the reason instead of claiming that the disk is not there.
      const auto unavailable =
          std::find_if(unavailable_devices_.begin(), unavailable_devices_.end(),
                       [&](const UnavailableDevice& device) { return device.path == path; });
      if (unavailable != unavailable_devices_.end()) {
        return std::make_shared<ConfigError>(
            DeferredText{deferredtr("Device \"{path}\" cannot be read: {reason}"),
                         {{"path", path}, {"reason", unavailable->reason}}},
            device_data->block_data());
      }
      return std::make_shared<ConfigError>(
          DeferredText{deferredtr("Device \"{path}\" not found"), {{"path", path}}},
          device_data->block_data());
    }
    DeviceMarkuper markuper(device_state, device_data);
    // The markup can already hold an error once it is constructed, and then apply() is not called.
    if (markuper.error())
      return enrich_error(markuper.error());
    try {
      if (!markuper.apply())
        return enrich_error(markuper.error());
    } catch (const PartedError& e) {
      // The layout language accepts tables libparted refuses (two extended
      // partitions on msdos, an extended one on GPT): that is an error of the
      // typed layout, shown with its block, not a failure of the installer.
      return enrich_error(
          std::make_shared<ConfigError>(DeferredText{e.what()}, device_data->block_data()));
    }
  }
  // Runs only after the last block has succeeded. An early return leaves the initializers as the
  // blocks set them. All disks are covered, including those the configuration does not mention.
  set_all_actions_initializer(ActionInitializer::Config);
  return nullptr;
}

// Changes the given error in place and returns the same pointer, which must not be null. The old
// text becomes an argument of the new message, so a text "X" reads "Error applying template: X".
std::shared_ptr<ConfigError> SystemState::enrich_error(std::shared_ptr<ConfigError> error) {
  error->set_message(
      {deferredtr("Error applying template: {text}"), {}, {{"text", error->message_text()}}});
  return error;
}

// The result shares the device states with this object, so an edit made through it changes the
// layout here too.
std::vector<DeviceStatePtr> SystemState::get_devices_with_bootable_flag() const {
  std::vector<DeviceStatePtr> result;
  std::copy_if(devices_states_.begin(), devices_states_.end(), std::back_inserter(result),
               [](const DeviceStatePtr& device) { return device->bootable(); });
  return result;
}

namespace {

bool has_boot_partition(const DeviceState& device) {
  for (const auto& partition : device.partitions_states()) {
    const auto flags = partition->flags();
    if (std::find(flags.begin(), flags.end(), PartitionFlag::Boot) != flags.end())
      return true;
  }
  return false;
}

// The first mount point that a second partition takes again, spelled as that
// partition gives it; swap space is not mounted on a directory and may be
// spread over several partitions.
std::optional<std::string> repeated_mountpoint(const std::vector<DeviceStatePtr>& devices) {
  // One set spans all disks: "/home" on the first disk and again on the second is a repeat.
  // Directories are compared, but the returned text is the mount point's own spelling.
  std::set<std::string> directories;
  for (const auto& device : devices) {
    for (const auto& partition : device->partitions_states()) {
      const auto& mountpoint = partition->mountpoint();
      if (!mountpoint || mountpoint->is_swap())
        continue;
      if (!directories.insert(mountpoint->directory()).second)
        return mountpoint->string();
    }
  }
  return std::nullopt;
}

}  // namespace

// Both conditions are needed: a boot partition on a disk not marked bootable does not count, nor
// does a marked disk without such a partition.
std::vector<std::string> SystemState::get_bootable_devices() const {
  std::vector<std::string> paths;
  for (const auto& device : get_devices_with_bootable_flag()) {
    if (has_boot_partition(*device))
      paths.push_back(device->path());
  }
  return paths;
}

PartitionStatePtr SystemState::get_root_partition() const {
  for (const auto& device : devices_states_) {
    for (const auto& partition : device->partitions_states()) {
      if (partition->mountpoint() && partition->mountpoint()->directory() == kRootMountpoint)
        return partition;
    }
  }
  return nullptr;
}

// The checks run in a fixed order and stop at the first broken rule, so correcting one problem may
// reveal the next.
std::shared_ptr<ConfigError> SystemState::validate() const {
  if (!get_root_partition()) {
    return std::make_shared<ConfigError>(DeferredText{
        deferredtr("You must specify at least one partition with \"{mountpoint}\" mountpoint"),
        {{"mountpoint", kRootMountpoint}}});
  }
  for (const auto& device : get_devices_with_bootable_flag()) {
    if (!has_boot_partition(*device)) {
      return std::make_shared<ConfigError>(
          DeferredText{deferredtr("Device {path} specify as bootable. It is necessary to specify "
                                  "at least one bootable partition on this disk."),
                       {{"path", device->path()}}});
    }
  }
  // The loop above has made sure that each disk marked bootable has a boot partition, so the list
  // can be empty here only when no disk is marked at all.
  if (get_bootable_devices().empty())
    return std::make_shared<ConfigError>(
        DeferredText{deferredtr("You must specify at least one disk as bootable")});
  if (const auto repeated = repeated_mountpoint(devices_states_)) {
    return std::make_shared<ConfigError>(
        DeferredText{deferredtr("Mountpoint \"{mountpoint}\" has already been used"),
                     {{"mountpoint", *repeated}}});
  }
  for (const auto& device : devices_states_) {
    for (const auto& partition : device->partitions_states()) {
      if (auto error = partition->filesystem_error())
        return std::make_shared<ConfigError>(std::move(*error));
    }
  }
  return nullptr;
}

std::vector<FstabData> SystemState::get_fstab_data() const {
  std::vector<FstabData> entries;
  for (const auto& device : devices_states_) {
    for (const auto& partition : device->partitions_states()) {
      // Skipped before the pending check, so a partition that is to be formatted but not mounted
      // does not block the table.
      if (!partition->mountpoint())
        continue;
      // The UUID of the old file system would make an unbootable table.
      if (filesystem_pending(*partition)) {
        throw std::logic_error("The file-system table of " + partition->path() +
                               " is asked for before its file system is made");
      }
      FstabData entry;
      entry.uuid = DeviceReader::get_device_uuid(partition->path());
      entry.mountpoint = partition->mountpoint()->directory();
      entry.filesystem = filesystem_to_fstab_value(partition->filesystem());
      entry.options = partition->options();
      // Without a value from the partition the entry keeps the default of FstabData; the same
      // holds for the pass value.
      if (partition->dump_value())
        entry.dump_value = static_cast<int>(*partition->dump_value());
      if (partition->pass_value())
        entry.pass_value = static_cast<int>(*partition->pass_value());
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// Not interchangeable with string(Filesystem), which gives libparted's names: Fat16 and Fat32 are
// "fat16" and "fat32" there but both "vfat" here, and Swap is "linux-swap" there but "swap" here.
std::optional<std::string> SystemState::filesystem_to_fstab_value(
    std::optional<Filesystem> filesystem) {
  if (!filesystem)
    return std::nullopt;
  switch (*filesystem) {
    case Filesystem::Swap:
      return "swap";
    case Filesystem::Btrfs:
      return "btrfs";
    case Filesystem::Fat16:
    case Filesystem::Fat32:
      return "vfat";
    case Filesystem::Ext2:
      return "ext2";
    case Filesystem::Ext3:
      return "ext3";
    case Filesystem::Ext4:
      return "ext4";
    case Filesystem::Jfs:
      return "jfs";
    case Filesystem::Xfs:
      return "xfs";
    case Filesystem::Unknown:
      break;
  }
  return std::nullopt;
}

// Paths are compared as text, so another spelling or a link to the same disk does not match. Null
// means no match, which implement_config_data turns into an error.
DeviceStatePtr SystemState::get_device_state(const std::string& path) const {
  for (const auto& device : devices_states_) {
    if (device->path() == path)
      return device;
  }
  return nullptr;
}

}  // namespace tevra_installer
