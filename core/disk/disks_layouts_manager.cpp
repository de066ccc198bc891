#include "core/disk/disks_layouts_manager.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/disk/config/layout_config_file.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/old_disk_setting.h"
#include "core/settings/config.h"
#include "core/text_utils.h"
#include "core/translator.h"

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
      std::string name = config_file.name().value_or(translate("Untitled"));
      layouts_.push_back(std::make_unique<DisksLayout>(std::move(name), std::move(config_file)));
    }
  }
  layouts_.push_back(std::make_unique<DisksLayout>(translate("Manual layout")));
  old_disks_setting_ = std::make_unique<OldDiskSetting>(*this);
}

std::vector<std::optional<std::string>> DisksLayoutsManager::refresh_layouts(
    const std::optional<std::string>& device_path) {
  const DisksReading reading = DisksReading::read();
  std::vector<std::optional<std::string>> errors;
  for (const auto& layout : layouts_) {
    try {
      layout->system_state(device_path, reading);
      errors.emplace_back();
    } catch (const ConfigException& e) {
      errors.emplace_back(e.message());
    }
  }
  return errors;
}

std::optional<std::string> DisksLayoutsManager::validate() const {
  if (!current_system_state_)
    return translate("Disks layout is empty");
  if (const auto error = current_system_state_->validate())
    return error->to_string();

  // Partitions in use as swap are as busy as mounted ones: writing the
  // table under them fails only after the user has confirmed.
  std::set<std::string> mounted_sources;
  read_sources(mount_tables().mounts, true, mounted_sources);
  read_sources(mount_tables().swaps, false, mounted_sources);

  std::set<std::string> used_partitions;
  for (const auto& device : current_system_state_->devices_states()) {
    const auto paths = device->unmount_requirement_partitions();
    used_partitions.insert(paths.begin(), paths.end());
    // A file system made on the whole disk, without a partition table, is as
    // busy as a mounted partition once the disk is to be written.
    if (device->has_changes() && mounted_sources.count(device->path()))
      used_partitions.insert(device->path());
  }

  std::vector<std::string> conflicted_partitions;
  std::set_intersection(mounted_sources.begin(), mounted_sources.end(), used_partitions.begin(),
                        used_partitions.end(), std::back_inserter(conflicted_partitions));
  if (conflicted_partitions.empty())
    return std::nullopt;
  return translate_format("Partitions {partitions} are mounted. Please unmount partitions",
                          fmt::arg("partitions", join(conflicted_partitions, ", ")));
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

std::vector<MountData> DisksLayoutsManager::get_mounting_partitions() const {
  std::vector<MountData> mount_list;
  if (!current_system_state_)
    return mount_list;
  for (const auto& device : current_system_state_->devices_states()) {
    for (const auto& partition : device->partitions_states()) {
      const auto& mountpoint = partition->mountpoint();
      if (mountpoint && !mountpoint->is_swap())
        mount_list.push_back({.target = partition->path(), .mountpoint = mountpoint->string()});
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
    if (device->there_is_action(ActionCode::Device_table_changed))
      lines.push_back(translate("All old data on disk will be deleted"));
    if (!only_deleted && device->bootable())
      lines.push_back(translate("The bootloader will be installed on this disk"));

    const std::string partition_template =
        translate("Partition \"{partition_text}\" will be {actions_text}");
    const auto partition_line = [&](const std::string& partition_text,
                                    const std::string& actions_text) {
      try {
        return fmt::format(fmt::runtime(partition_template),
                           fmt::arg("partition_text", partition_text),
                           fmt::arg("actions_text", actions_text));
      } catch (const fmt::format_error&) {
        return fmt::format("Partition \"{}\" will be {}", partition_text, actions_text);
      }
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
      } else if (partition->there_is_action(ActionCode::To_format)) {
        actions.push_back(translate("formatted"));
      }
      if (!only_deleted && partition->there_is_action(ActionCode::Mountpoint_set) &&
          partition->mountpoint()) {
        const std::string used_by = partition->mountpoint()->is_swap()
                                        ? translate("page file")
                                        : partition->mountpoint()->string();
        actions.push_back(translate_format("used by {used_by}", fmt::arg("used_by", used_by)));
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
