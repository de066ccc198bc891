/*
 * Works out what a disk block asks of a disk by comparing its entries with the partitions present.
 * The constructor does all the checking and sizing and throws if the block cannot be met. The
 * resulting pairs are the shared state from which the lists to delete, create and change are
 * derived anew on each call.
 */
#include "core/disk/device/common_device_info.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/disk/config/structures.h"
#include "core/disk/device/size_calculator.h"
#include "core/translator.h"

namespace tevra_installer {

CommonDeviceInfo::CommonDeviceInfo(DeviceStatePtr device_state,
                                   std::shared_ptr<DeviceData> device_data)
    : device_state_(std::move(device_state)), device_config_data_(std::move(device_data)) {
  setup();
}

// The order matters: the later steps both work on the pairs that the first one builds, and a
// missing extended partition is reported before any sizing is tried.
void CommonDeviceInfo::setup() {
  create_partitions_info();
  check_logical_partitions();
  calculate_sizes();
}

void CommonDeviceInfo::create_partitions_info() {
  for (const auto& data : device_config_data_->partitions_data()) {
    if (!data)
      continue;
    PartitionStatePtr state;
    if (const auto& path = data->path()) {
      // The partitions of the present table are gone once the new one is laid.
      if (need_new_table()) {
        throw ConfigException(
            {deferredtr("A new partition table will be created on this disk. Unable to use "
                        "old partitions with the \"-path\" argument")},
            data->block_data());
      }
      // An empty path is not looked up; the state stays null and the entry is reported as not
      // found.
      if (!path->empty())
        state = find_partition_state(*path);
      // A free region has no partition to keep or change.
      if (!state || state->is_free_space()) {
        throw ConfigException(
            {deferredtr("Partition \"{partition}\" not found"), {{"partition", *path}}},
            data->block_data());
      }
    }
    // An entry without a path is paired with a null state, which marks it as new or as empty
    // space. The pairs keep the order of the block.
    common_partitions_info_.push_back(std::make_shared<CommonPartitionInfo>(data, state));
  }
}

// New logical partitions go into an extended partition: one the block makes
// or names, or the present one that stays for the logical partitions it keeps.
void CommonDeviceInfo::check_logical_partitions() const {
  const auto& pairs = common_partitions_info_;
  const auto first_new_logical = std::find_if(pairs.begin(), pairs.end(), [](const auto& pair) {
    return pair->need_create() && pair->partition_type() == PartitionType::Logical;
  });
  if (first_new_logical == pairs.end())
    return;
  // All pairs are searched, so the extended entry may stand before or after the logical one that
  // needs it.
  const bool has_extended = std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
    return pair->partition_type() == PartitionType::Extended ||
           (pair->state() && pair->state()->type() == PartitionType::Logical);
  });
  if (!has_extended) {
    throw ConfigException({deferredtr("Extended partition is required for logical partitions")},
                          (*first_new_logical)->config_data()->block_data());
  }
}

PartitionStatePtr CommonDeviceInfo::find_partition_state(const std::string& path) const {
  for (const auto& state : device_state_->partitions_states()) {
    if (state->path() == path)
      return state;
  }
  return nullptr;
}

// The calculator is local, and its results outlive it only through the pairs it is given.
void CommonDeviceInfo::calculate_sizes() {
  SizeCalculator calculator(common_partitions_info_, device_state_->size(), device_state_->path());
  calculator.calculate_sizes();
}

bool CommonDeviceInfo::need_new_table() const {
  return device_config_data_->table().has_value();
}

std::optional<DevicePartitionTable> CommonDeviceInfo::device_table() const {
  if (const auto table = device_config_data_->table())
    return backend_value(*table);
  return std::nullopt;
}

// With partitions sda1 (primary), sda2 (extended), sda5 and sda6 (both logical) and a block that
// names only sda5, the used paths are {sda5}. The result is sda1 and sda6, as sda2 is held back
// for sda5. With a new table no entry can name a path, so every partition except free space is
// returned.
std::vector<PartitionStatePtr> CommonDeviceInfo::partitions_to_delete() const {
  std::set<std::string> used_partitions;
  for (const auto& pair : common_partitions_info_) {
    if (pair->need_create())
      continue;
    if (const auto& path = pair->config_data()->path())
      used_partitions.insert(*path);
  }

  const auto states = device_state_->partitions_states();
  // Deleting the extended partition would take its logical partitions with it.
  const bool keeps_logical = std::any_of(states.begin(), states.end(), [&](const auto& state) {
    return state->type() == PartitionType::Logical && used_partitions.count(state->path());
  });

  std::vector<PartitionStatePtr> result;
  for (const auto& state : states) {
    if (state->is_free_space() || used_partitions.count(state->path()))
      continue;
    if (keeps_logical && state->type() == PartitionType::Extended)
      continue;
    result.push_back(state);
  }
  return result;
}

// Entries that only describe empty space are left out, although they do have a pair.
std::vector<CommonPartitionInfoPtr> CommonDeviceInfo::partitions_to_create() const {
  std::vector<CommonPartitionInfoPtr> result;
  for (const auto& pair : common_partitions_info_) {
    if (pair->need_create())
      result.push_back(pair);
  }
  return result;
}

// An entry that names a partition but sets nothing on it is missing here and in
// partitions_to_create, yet its path still keeps the partition from deletion.
std::vector<CommonPartitionInfoPtr> CommonDeviceInfo::partitions_to_change() const {
  std::vector<CommonPartitionInfoPtr> result;
  for (const auto& pair : common_partitions_info_) {
    if (pair->need_edit())
      result.push_back(pair);
  }
  return result;
}

}  // namespace tevra_installer
