#include "core/disk/disks_layouts_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/disk/config/layout_config_file.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/device/disk_content.h"
#include "core/disk/device/partition_state.h"
#include "core/disk/old_disk_setting.h"
#include "core/file_io.h"
#include "core/settings/config.h"
#include "core/setup/common/room.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

// A mount source counts when it is a device node path that ends in a digit,
// the way partitions are named; pseudo file systems and whole disks named
// by letters do not.
bool is_device_source(const std::string& field) {
  constexpr std::string_view prefix = "/dev/";
  return field.size() > prefix.size() && field.compare(0, prefix.size(), prefix) == 0;
}

// The first field of every line of a kernel table that names a device.
void read_sources(const std::filesystem::path& table, bool required, std::set<std::string>& out) {
  std::ifstream in(table);
  if (!in) {
    if (!required)
      return;
    throw std::runtime_error(fmt::format("Cannot read {}", table.string()));
  }
  std::string line;
  while (std::getline(in, line)) {
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos)
      continue;
    const auto end = line.find_first_of(" \t", begin);
    const std::string field =
        line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (is_device_source(field))
      out.insert(field);
  }
  if (in.bad())
    throw std::runtime_error(fmt::format("Cannot read {}", table.string()));
}

// The sysfs folder of a block device node; none for anything else (the
// image files tests use as disks, a partition still to be made).
std::optional<std::filesystem::path> sysfs_folder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return std::nullopt;
  return DisksLayoutsManager::mount_tables().block_devices /
         (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
}

// Block devices stacked on this one (LVM, RAID, an open dm-crypt container)
// are listed under its holders folder.
bool has_holders(const std::string& path) {
  const auto folder = sysfs_folder(path);
  if (!folder)
    return false;
  std::error_code ec;
  const std::filesystem::directory_iterator holders(*folder / "holders", ec);
  return !ec && holders != std::filesystem::directory_iterator();
}

// The kernel refuses an exclusive open of a device another program holds
// exclusively: mkfs, a partitioner, a mount the mount table does not show.
// A disk is also refused while any of its partitions is held.
bool claimed_exclusively(const std::string& path) {
  if (!sysfs_folder(path))
    return false;
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK));
  return !fd && errno == EBUSY;
}

bool is_held(const std::string& path) {
  return has_holders(path) || claimed_exclusively(path);
}

// The device nodes of the partitions the kernel knows on the disk.
std::vector<std::string> kernel_partition_nodes(const std::string& disk) {
  std::vector<std::string> nodes;
  const auto folder = sysfs_folder(disk);
  if (!folder)
    return nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    if (std::filesystem::exists(entry.path() / "partition", ec))
      nodes.push_back("/dev/" + entry.path().filename().string());
  }
  return nodes;
}

// Whether the disk's refusal of an exclusive open comes from a partition of
// it that is mounted, used as swap or stacked under another device: those
// are reported, or left alone, as partitions.
bool held_through_partition(const std::string& disk, const std::set<std::string>& mounted) {
  const auto partitions = kernel_partition_nodes(disk);
  return std::any_of(partitions.begin(), partitions.end(), [&](const std::string& partition) {
    return mounted.count(partition) || has_holders(partition);
  });
}

// A program that holds the whole disk exclusively makes the kernel refuse
// an exclusive open of every partition of it too; one that holds a
// partition leaves the others free.
bool held_as_a_whole(const std::string& disk, const std::set<std::string>& mounted) {
  if (!claimed_exclusively(disk) || held_through_partition(disk, mounted))
    return false;
  const auto partitions = kernel_partition_nodes(disk);
  return std::all_of(partitions.begin(), partitions.end(), claimed_exclusively);
}

// What the installation changes and something besides a mount holds:
// formatting under it would fail only after the new table is written.
struct HeldDevices {
  std::vector<std::string> partitions;
  // Disks held as a whole, or with devices stacked on the disk itself.
  std::vector<std::string> disks;
};

HeldDevices held_devices(
    const std::vector<std::pair<DeviceStatePtr, std::set<std::string>>>& changed,
    const std::set<std::string>& mounted) {
  HeldDevices held;
  for (const auto& [device, partitions] : changed) {
    const std::string& disk = device->path();
    if (has_holders(disk) || held_as_a_whole(disk, mounted)) {
      held.disks.push_back(disk);
      // The partitions are refused for the disk's sake; only devices
      // stacked on one of them are its own.
      for (const auto& partition : partitions) {
        if (has_holders(partition))
          held.partitions.push_back(partition);
      }
      continue;
    }
    bool partition_held = false;
    for (const auto& partition : partitions) {
      if (is_held(partition)) {
        held.partitions.push_back(partition);
        partition_held = true;
      }
    }
    // Only new partitions in free space: the disk's refusal names nothing else.
    if (!partition_held && claimed_exclusively(disk) && !held_through_partition(disk, mounted))
      held.disks.push_back(disk);
  }
  return held;
}

// "ext4, label "home"", with the size first when given.
std::string content_details(const std::optional<Size>& size,
                            const std::optional<std::string>& filesystem,
                            const std::optional<std::string>& label) {
  std::vector<std::string> details;
  if (size)
    details.push_back(size->string());
  details.push_back(filesystem.value_or(translate("no file system")));
  if (label && !label->empty())
    details.push_back(translate_format("label \"{label}\"", fmt::arg("label", *label)));
  return join(details, ", ");
}

// What a new table destroys on the disk: the content of the whole disk,
// then every partition as read, with its size, file system and label.
std::vector<std::string> lost_with_table(const DeviceState& device) {
  const auto whole_disk_line = [](const std::string& content) {
    return translate_format("Content of the whole disk will be deleted: {content}",
                            fmt::arg("content", content));
  };
  std::vector<std::string> lines;
  const WholeDiskContent& whole_disk = device.whole_disk();
  if (whole_disk.content) {
    lines.push_back(whole_disk_line(content_details(std::nullopt, content_name(*whole_disk.content),
                                                    whole_disk.content->label)));
  } else if (const auto table = whole_disk.text()) {
    lines.push_back(whole_disk_line(*table));
  }
  for (const auto& partition : device.partitions_on_disk()) {
    // A file system on the whole disk reads as a label of one partition.
    if (partition.path == device.path()) {
      lines.push_back(
          whole_disk_line(content_details(std::nullopt, partition.filesystem, partition.label)));
      continue;
    }
    lines.push_back(translate_format(
        "Partition \"{path}\" ({details}) will be deleted", fmt::arg("path", partition.path),
        fmt::arg("details",
                 content_details(partition.size, partition.filesystem, partition.label))));
  }
  return lines;
}

// Only the boot flag is changed on an existing partition. On GPT it is what
// makes an EFI system partition, so clearing it changes the partition's type.
std::string flag_change_text(const PartitionState& partition) {
  const auto flags = partition.flags();
  const bool boot = std::find(flags.begin(), flags.end(), PartitionFlag::Boot) != flags.end();
  return boot ? translate("given the boot flag") : translate("cleared of the boot flag");
}

// The firmware reads FAT alone; FAT12, which libparted does not name, is
// what libblkid finds.
std::optional<DeferredText> efi_filesystem_problem(const PartitionState& partition) {
  const auto filesystem = partition.filesystem();
  const auto found = partition.found_content();
  if (filesystem == Filesystem::Fat16 || filesystem == Filesystem::Fat32 ||
      (found && found->type == "vfat"))
    return std::nullopt;
  std::string name;
  if (filesystem && filesystem != Filesystem::Unknown)
    name = std::string(string(*filesystem));
  else if (found)
    name = content_name(*found);
  if (name.empty()) {
    return DeferredText{deferredtr("The EFI system partition {partition} mounted at /boot/efi "
                                   "has no file system; the firmware starts the system only "
                                   "from FAT (fat16 or fat32)"),
                        {{"partition", partition.path()}}};
  }
  return DeferredText{deferredtr("The EFI system partition {partition} mounted at /boot/efi has "
                                 "the file system {filesystem}; the firmware starts the system "
                                 "only from FAT (fat16 or fat32)"),
                      {{"partition", partition.path()}, {"filesystem", name}}};
}

// libparted's bios_grub flag, which the layouts' flags do not name.
bool is_bios_boot_partition(const PartitionStatePtr& partition) {
  return !partition->is_free_space() &&
         partition->parted_partition()->get_flag(PED_PARTITION_BIOS_GRUB);
}

}  // namespace

DisksLayoutsManager::DisksLayoutsManager(const YAML::Node& disk_layout_templates) {
  setup(disk_layout_templates);
}

DisksLayoutsManager::~DisksLayoutsManager() = default;

DisksLayoutsManager::MountTables& DisksLayoutsManager::mount_tables() {
  static MountTables tables;
  return tables;
}

void DisksLayoutsManager::setup(const YAML::Node& disk_layout_templates) {
  if (disk_layout_templates && !disk_layout_templates.IsNull() &&
      !disk_layout_templates.IsSequence()) {
    throw ConfigLoadError("disk_layout_templates must be a list of layout templates");
  }
  if (disk_layout_templates && disk_layout_templates.IsSequence()) {
    for (const auto& entry : disk_layout_templates) {
      LayoutConfigFile config_file = LayoutConfigFile::from_template_entry(entry);
      std::string name = config_file.name().value_or(deferredtr("Untitled"));
      layouts_.push_back(std::make_unique<DisksLayout>(std::move(name), std::move(config_file)));
    }
  }
  layouts_.push_back(std::make_unique<DisksLayout>(deferredtr("Manual layout")));
  old_disks_setting_ = std::make_unique<OldDiskSetting>(*this);
}

std::vector<std::optional<DeferredText>> DisksLayoutsManager::refresh_layouts(
    const std::optional<std::string>& device_path) {
  const DisksReading reading = DisksReading::read();
  std::vector<std::optional<DeferredText>> errors;
  for (const auto& layout : layouts_) {
    try {
      layout->system_state(device_path, reading);
      errors.emplace_back();
    } catch (const ConfigException& e) {
      errors.emplace_back(e.message_text());
    }
  }
  return errors;
}

std::optional<DeferredText> DisksLayoutsManager::validate() const {
  if (!current_system_state_)
    return refusal_.value_or(DeferredText{deferredtr("Disks layout is empty")});
  if (const auto error = current_system_state_->validate())
    return error->text_form();
  if (const auto problem = boot_problem(Utils::booted_by_uefi()))
    return problem;
  if (auto problem = room_problem())
    return problem;

  // Partitions in use as swap are as busy as mounted ones: writing the
  // table under them fails only after the user has confirmed.
  std::set<std::string> mounted_sources;
  read_sources(mount_tables().mounts, true, mounted_sources);
  read_sources(mount_tables().swaps, false, mounted_sources);

  std::set<std::string> used_partitions;
  std::vector<std::pair<DeviceStatePtr, std::set<std::string>>> changed_devices;
  for (const auto& device : current_system_state_->devices_states()) {
    auto paths = device->unmount_requirement_partitions();
    used_partitions.insert(paths.begin(), paths.end());
    // A file system made on the whole disk, without a partition table, is as
    // busy as a mounted partition once the disk is to be written.
    if (device->has_changes() && mounted_sources.count(device->path()))
      used_partitions.insert(device->path());
    if (device->has_changes())
      changed_devices.emplace_back(device, std::move(paths));
  }

  std::vector<std::string> conflicted_partitions;
  std::set_intersection(mounted_sources.begin(), mounted_sources.end(), used_partitions.begin(),
                        used_partitions.end(), std::back_inserter(conflicted_partitions));
  if (!conflicted_partitions.empty()) {
    return DeferredText{
        deferredtr("Partitions {partitions} are mounted. Please unmount partitions"),
        {{"partitions", join(conflicted_partitions, ", ")}}};
  }

  const auto held = held_devices(changed_devices, mounted_sources);
  std::optional<DeferredText> partitions_held;
  if (!held.partitions.empty()) {
    partitions_held = DeferredText{
        deferredtr("Partitions {partitions} are in use (by LVM, RAID, encryption or another "
                   "program). Please release them"),
        {{"partitions", join(held.partitions, ", ")}}};
  }
  std::optional<DeferredText> disks_held;
  if (!held.disks.empty()) {
    disks_held = DeferredText{
        deferredtr("Disks {disks} are in use as a whole (by LVM, RAID, encryption or another "
                   "program). Please release them"),
        {{"disks", join(held.disks, ", ")}}};
  }
  if (partitions_held && disks_held) {
    return DeferredText{
        "{partitions}\n{disks}", {}, {{"partitions", *partitions_held}, {"disks", *disks_held}}};
  }
  return partitions_held ? partitions_held : disks_held;
}

std::optional<DeferredText> DisksLayoutsManager::room_problem() const {
  if (!current_system_state_)
    return std::nullopt;
  return archive_room_problem(file_systems_of(*current_system_state_));
}

std::vector<std::string> DisksLayoutsManager::bootable_devices() const {
  if (!current_system_state_)
    return {};
  return current_system_state_->get_bootable_devices();
}

std::optional<std::string> DisksLayoutsManager::get_root_uuid() const {
  if (!current_system_state_)
    return std::nullopt;
  const auto root = current_system_state_->get_root_partition();
  if (!root)
    return std::nullopt;
  if (current_system_state_->filesystem_pending(*root)) {
    throw std::logic_error("The root UUID is asked for before the root file system is made");
  }
  return DeviceReader::get_device_uuid(root->path());
}

std::optional<DeferredText> DisksLayoutsManager::efi_partition_problem() const {
  if (!current_system_state_)
    return std::nullopt;
  return efi_partition_problem(*current_system_state_);
}

std::optional<DeferredText> DisksLayoutsManager::efi_partition_problem(const SystemState& state) {
  for (const auto& device : state.devices_states()) {
    for (const auto& partition : device->partitions_states()) {
      const auto& mountpoint = partition->mountpoint();
      if (mountpoint && !mountpoint->is_swap() && mountpoint->directory() == kEfiMountpoint)
        return efi_filesystem_problem(*partition);
    }
  }
  return DeferredText{
      deferredtr("The machine started through UEFI, but the disk layout has no EFI system "
                 "partition mounted at /boot/efi")};
}

std::optional<DeferredText> DisksLayoutsManager::bios_boot_problem(const SystemState& state) {
  const auto bootable = state.get_bootable_devices();
  for (const auto& device : state.devices_states()) {
    if (device->partition_table() != DevicePartitionTable::Gpt ||
        std::find(bootable.begin(), bootable.end(), device->path()) == bootable.end())
      continue;
    const auto partitions = device->partitions_states();
    if (std::none_of(partitions.begin(), partitions.end(), is_bios_boot_partition)) {
      return DeferredText{
          deferredtr("Disk {disk} gets the boot loader of a machine started through BIOS, but "
                     "its GPT partition table has no BIOS boot partition for it: give the disk "
                     "an MBR (msdos) partition table"),
          {{"disk", device->path()}}};
    }
  }
  return std::nullopt;
}

std::optional<DeferredText> DisksLayoutsManager::boot_problem(bool uefi) const {
  if (!current_system_state_)
    return std::nullopt;
  return boot_problem(*current_system_state_, uefi);
}

std::optional<DeferredText> DisksLayoutsManager::boot_problem(const SystemState& state, bool uefi) {
  return uefi ? efi_partition_problem(state) : bios_boot_problem(state);
}

std::optional<DeferredText> DisksLayoutsManager::layout_refusal(const SystemState& state) {
  return boot_problem(state, Utils::booted_by_uefi());
}

std::vector<MountData> DisksLayoutsManager::get_mounting_partitions() const {
  std::vector<MountData> mount_list;
  if (!current_system_state_)
    return mount_list;
  for (const auto& device : current_system_state_->devices_states()) {
    for (const auto& partition : device->partitions_states()) {
      const auto& mountpoint = partition->mountpoint();
      if (mountpoint && !mountpoint->is_swap())
        mount_list.push_back({.target = partition->path(), .mountpoint = mountpoint->directory()});
    }
  }
  return mount_list;
}

std::vector<FstabData> DisksLayoutsManager::get_fstab_data() const {
  if (!current_system_state_)
    return {};
  return current_system_state_->get_fstab_data();
}

std::vector<std::string> DisksLayoutsManager::get_changes(bool only_deleted) const {
  std::vector<std::string> result;
  if (!current_system_state_ || !current_system_state_->has_changes())
    return result;

  for (const auto& device : current_system_state_->devices_states()) {
    std::vector<std::string> lines;
    if (device->there_is_action(ActionCode::Device_table_changed)) {
      lines.push_back(translate("All old data on disk will be deleted"));
      const auto lost = lost_with_table(*device);
      lines.insert(lines.end(), lost.begin(), lost.end());
    }
    if (!only_deleted && device->bootable())
      lines.push_back(translate("The bootloader will be installed on this disk"));

    const auto partition_line = [](const std::string& partition_text,
                                   const std::string& actions_text) {
      return translate_format("Partition \"{partition_text}\" will be {actions_text}",
                              fmt::arg("partition_text", partition_text),
                              fmt::arg("actions_text", actions_text));
    };

    for (const auto& partition : device->deleted_partitions()) {
      lines.push_back(partition_line(
          DeviceReader::device_string(DeviceReader::path_to_device(partition->path())),
          translate("deleted")));
    }

    for (const auto& partition : device->partitions_states()) {
      std::vector<std::string> actions;
      const bool is_new = partition->there_is_action(ActionCode::New_partition);
      if (is_new) {
        if (!only_deleted) {
          actions.push_back(partition->type() == PartitionType::Extended
                                ? translate("created as extended")
                                : translate("created"));
        }
      } else if (partition->there_is_action(ActionCode::To_format) ||
                 partition->there_is_action(ActionCode::Filesystem_changed)) {
        // A kept partition given another file system is formatted too.
        actions.push_back(translate("formatted"));
      }
      if (!only_deleted && !is_new && partition->there_is_action(ActionCode::Flags_changed))
        actions.push_back(flag_change_text(*partition));
      if (!only_deleted && partition->there_is_action(ActionCode::Mountpoint_set) &&
          partition->mountpoint()) {
        // Swap is no mount point to be used by: it reads as what the
        // partition becomes.
        actions.push_back(
            partition->mountpoint()->is_swap()
                ? translate("used as swap")
                : translate_format("used by {used_by}",
                                   fmt::arg("used_by", partition->mountpoint()->string())));
      }
      if (actions.empty())
        continue;

      std::string actions_text = actions.front();
      if (actions.size() > 1) {
        actions_text.clear();
        for (std::size_t i = 0; i + 1 < actions.size(); ++i)
          actions_text += (i > 0 ? ", " : "") + actions[i];
        actions_text += translate_format(" and {action}", fmt::arg("action", actions.back()));
      }
      lines.push_back(partition_line(partition->path(), actions_text));
    }

    if (lines.empty())
      continue;
    result.push_back(DeviceReader::device_string(DeviceReader::path_to_device(device->path())) +
                     ":");
    for (const auto& line : lines)
      result.push_back("    " + line);
  }
  return result;
}

}  // namespace tevra_installer
