#include "core/disk/device/device_state.h"

#include <algorithm>
#include <utility>

namespace tevra_installer {

DeviceState::DeviceState(const std::string& path) : DeviceState(DiskReading::read(path)) {}

DeviceState::DeviceState(const DiskReading& reading)
    : device_(reading.device),
      stored_disk_(reading.disk),
      disk_(reading.disk ? parted_duplicate_disk(reading.disk) : nullptr),
      whole_disk_(reading.whole_disk) {
  refresh_partitions(nullptr, &reading);
  remember_partitions_on_disk(reading);
}

namespace {

// The file-system label read with the disk, or that of content libparted
// does not name.
std::optional<std::string> read_label(const DiskReading& reading, const std::string& path) {
  if (const auto label = reading.labels.find(path); label != reading.labels.end())
    return label->second;
  if (const auto found = reading.contents.find(path); found != reading.contents.end())
    return found->second.label;
  return std::nullopt;
}

}  // namespace

void DeviceState::remember_partitions_on_disk(const DiskReading& reading) {
  const auto size = [&](long long sectors) {
    return Size(device_->sector_size, {.sectors = sectors});
  };
  for (PedPartition* entry : parted_entries(stored_disk_.get())) {
    if (!parted_is_used(*entry) || (entry->type & PED_PARTITION_EXTENDED))
      continue;
    const std::string path = PartedPartition::in_label(stored_disk_, entry)->path();
    partitions_on_disk_.push_back({path, size(entry->geom.length),
                                   reading.filesystem_name(*entry, path),
                                   read_label(reading, path)});
  }
  if (!reading.whole_disk.table)
    return;
  for (const auto& found : reading.whole_disk.table->partitions) {
    partitions_on_disk_.push_back(
        {found.path, size(found.length / device_->sector_size),
         found.content ? std::optional(content_name(*found.content)) : std::nullopt,
         found.content ? found.content->label : std::nullopt});
  }
}

Size DeviceState::size() const {
  return Size(device_->sector_size, {.sectors = device_->length});
}

std::optional<DevicePartitionTable> DeviceState::partition_table() const {
  if (!disk_)
    return std::nullopt;
  return device_partition_table_from_parted_type(disk_->type->name);
}

AlignmentPtr DeviceState::partition_alignment() const {
  if (!disk_)
    return nullptr;
  return parted_partition_alignment(*disk_);
}

std::vector<PartitionStatePtr> DeviceState::get_partitions(PartitionType partition_type) const {
  std::vector<PartitionStatePtr> result;
  for (const auto& state : partitions_states_) {
    if (state->type() == partition_type)
      result.push_back(state);
  }
  return result;
}

// --- The partition list ------------------------------------------------------

std::vector<PedPartition*> DeviceState::get_common_partitions() const {
  std::vector<PedPartition*> result;
  for (PedPartition* entry : parted_entries(disk_.get())) {
    if (parted_is_used(*entry))
      result.push_back(entry);
  }
  return result;
}

std::vector<PedPartition*> DeviceState::get_free_spaces_partitions() const {
  std::vector<PedPartition*> result;
  if (!disk_)
    return result;
  // A region of one grain cannot hold an aligned partition.
  const PedSector grain = partition_alignment()->grain_size;
  for (PedPartition* entry : parted_entries(disk_.get())) {
    if (parted_is_free(*entry) && entry->geom.length > grain)
      result.push_back(entry);
  }
  return result;
}

std::vector<PedPartition*> DeviceState::read_all_partitions() const {
  std::vector<PedPartition*> entries = get_common_partitions();
  const auto free = get_free_spaces_partitions();
  entries.insert(entries.end(), free.begin(), free.end());
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const PedPartition* a, const PedPartition* b) { return a->geom.start < b->geom.start; });
  return entries;
}

void DeviceState::refresh_partitions(const PartitionInfo* new_partition_info,
                                     const DiskReading* reading) {
  const auto entries = read_all_partitions();

  std::vector<PartitionStatePtr> kept;
  for (const auto& state : partitions_states_) {
    if (!state->is_free_space())
      kept.push_back(state);
  }
  partitions_states_ = kept;

  std::vector<PartitionStatePtr> states;
  for (PedPartition* entry : entries) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const PartitionStatePtr& state) {
      return state->parted_partition()->get() == entry;
    });
    if (same != kept.end()) {
      states.push_back(*same);
    } else if (parted_is_free(*entry)) {
      states.push_back(create_partition_state(PartedPartition::free_region_copy(disk_, *entry),
                                              nullptr, nullptr));
    } else {
      states.push_back(create_partition_state(PartedPartition::in_label(disk_, entry),
                                              new_partition_info, reading));
      new_partition_info = nullptr;
    }
  }
  partitions_states_ = std::move(states);
}

PartitionStatePtr DeviceState::create_partition_state(PartedPartitionPtr partition,
                                                      const PartitionInfo* info,
                                                      const DiskReading* reading) const {
  auto state = std::make_shared<PartitionState>(std::move(partition));
  if (info)
    state->append_action(ActionCode::New_partition);
  if (reading) {
    state->setup(read_label(*reading, state->path()));
    if (const auto found = reading->contents.find(state->path()); found != reading->contents.end())
      state->set_found_content(found->second);
  } else {
    state->setup();
  }
  if (info && state->type() != PartitionType::Extended) {
    state->set_mountpoint(info->mountpoint);
    state->set_options(info->options);
    state->set_dump_value(info->dump_value);
    state->set_pass_value(info->pass_value);
    state->set_label(info->label);
    state->set_to_format(info->to_format);
    state->set_grows_with_disk(info->grows_with_disk);
  }
  return state;
}

PartitionStatePtr DeviceState::state_of(const PedPartition* partition) const {
  for (const auto& state : partitions_states_) {
    if (state->parted_partition()->get() == partition)
      return state;
  }
  return nullptr;
}

// --- Edits --------------------------------------------------------------------

void DeviceState::create_partition(const PartitionStatePtr& empty_partition,
                                   const PartitionInfo& info) {
  if (!disk_)
    return;
  // Laying out a boot partition on msdos clears the boot flag of the others
  // before the label is asked to take it: a refused partition puts them back.
  const PartedLabelFlags flags(disk_.get());
  try {
    PartedPartitionPtr partition = empty_partition->create_partition(info);
    partition->add_exact();
  } catch (...) {
    flags.restore();
    throw;
  }
  refresh_partitions(&info);
}

void DeviceState::delete_partition(const PartitionStatePtr& partition) {
  if (!disk_)
    return;
  const PartedPartitionPtr& parted = partition->parted_partition();
  // A partition of a replaced label, or one deleted before, is gone already.
  if (parted->disk() != disk_.get() || !parted->is_in(disk_.get()))
    return;

  // The logical partitions go with their extended partition, and their
  // states with it into the deleted list, so that they are unmounted first
  // and reported as destroyed.
  std::vector<PartitionStatePtr> logical_states;
  std::vector<PartedPartitionPtr> removed;
  try {
    if (partition->type() == PartitionType::Extended) {
      std::vector<PedPartition*> logicals;
      for (PedPartition* entry : parted_entries(disk_.get())) {
        if (parted_is_logical(*entry))
          logicals.push_back(entry);
      }
      // Last first: libparted renumbers the logical partitions behind a
      // removed one, and each should keep the path it has on disk.
      std::reverse(logicals.begin(), logicals.end());
      for (PedPartition* logical : logicals) {
        PartitionStatePtr state = state_of(logical);
        PartedPartitionPtr handle =
            state ? state->parted_partition() : PartedPartition::in_label(disk_, logical);
        handle->remove();
        removed.push_back(handle);
        if (state)
          logical_states.push_back(state);
      }
    }
    std::reverse(logical_states.begin(), logical_states.end());
    parted->remove();
  } catch (...) {
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
      (*it)->add_exact();
    throw;
  }

  bool remembered = false;
  auto remember = [&](const PartitionStatePtr& state) {
    // A partition the user made in memory has nothing on disk to lose.
    if (state->there_is_action(ActionCode::New_partition, ActionInitializer::User))
      return;
    deleted_partitions_.push_back(state);
    remembered = true;
  };
  remember(partition);
  for (const auto& state : logical_states)
    remember(state);
  if (remembered)
    append_action(ActionCode::Has_deleted_partitions);

  refresh_partitions();
}

void DeviceState::change_partition_table(DevicePartitionTable table) {
  DiskHandle fresh = parted_fresh_disk(device_, value(table));
  disk_ = std::move(fresh);
  append_action(ActionCode::Device_table_changed);
  remove_action(ActionCode::Has_deleted_partitions);
  deleted_partitions_.clear();
  refresh_partitions();
}

// --- Pending changes ------------------------------------------------------------

bool DeviceState::has_changes(std::optional<ActionInitializer> initializer) const {
  for (const auto& state : partitions_states_) {
    if (state->has_changes(initializer))
      return true;
  }
  return ObjectState::has_changes(initializer);
}

void DeviceState::set_all_actions_initializer(ActionInitializer initializer) {
  for (const auto& state : partitions_states_)
    state->set_all_actions_initializer(initializer);
  ObjectState::set_all_actions_initializer(initializer);
}

bool DeviceState::need_disk_commit() const {
  for (ActionCode code : {ActionCode::Device_table_changed, ActionCode::Has_deleted_partitions}) {
    if (there_is_action(code))
      return true;
  }
  for (const auto& state : partitions_states_) {
    if (!state->has_changes())
      continue;
    for (ActionCode code :
         {ActionCode::New_partition, ActionCode::Filesystem_changed, ActionCode::Flags_changed}) {
      if (state->there_is_action(code))
        return true;
    }
  }
  return false;
}

std::set<std::string> DeviceState::unmount_requirement_partitions() const {
  std::set<std::string> paths;
  if (there_is_action(ActionCode::Device_table_changed)) {
    // Every partition on the disk goes, whatever the new label keeps.
    for (PedPartition* entry : parted_entries(stored_disk_.get())) {
      if (parted_is_used(*entry))
        paths.insert(PartedPartition::in_label(stored_disk_, entry)->path());
    }
    // The kernel may read a table that libparted refuses and use its partitions.
    if (whole_disk_.table) {
      for (const auto& found : whole_disk_.table->partitions)
        paths.insert(found.path);
    }
    return paths;
  }
  for (const auto& state : deleted_partitions_)
    paths.insert(state->path());
  // libparted renumbers the logical partitions behind a deleted one: their
  // device nodes go and come back under other numbers at the commit.
  if (disk_ && need_disk_commit()) {
    for (PedPartition* entry : parted_entries(stored_disk_.get())) {
      if (!parted_is_used(*entry))
        continue;
      const PedPartition* now = parted_partition_by_number(disk_.get(), entry->num);
      if (!now || now->geom.start != entry->geom.start || now->geom.end != entry->geom.end) {
        paths.insert(PartedPartition::in_label(stored_disk_, entry)->path());
      }
    }
  }
  for (const auto& state : partitions_states_) {
    for (ActionCode code :
         {ActionCode::New_partition, ActionCode::Filesystem_changed, ActionCode::Label_set,
          ActionCode::Flags_changed, ActionCode::To_format}) {
      if (state->there_is_action(code)) {
        paths.insert(state->path());
        break;
      }
    }
  }
  return paths;
}

// UEFI firmware finds its EFI system partition by the partition's type. On
// GPT the boot flag gives that type; on msdos only the esp flag does, and a
// FAT file system alone gives FAT32's 0x0b. A new partition for /boot/efi gets
// the type however the layout or the editor made it; a kept one keeps its own.
void DeviceState::mark_new_efi_system_partitions() {
  for (const auto& state : partitions_states_) {
    const auto& mountpoint = state->mountpoint();
    if (state->there_is_action(ActionCode::New_partition) && mountpoint && !mountpoint->is_swap() &&
        mountpoint->directory() == "/boot/efi")
      state->parted_partition()->mark_efi_system_partition();
  }
}

void DeviceState::apply_changes() {
  if (disk_ && need_disk_commit()) {
    mark_new_efi_system_partitions();
    parted_commit(disk_.get(), there_is_action(ActionCode::Device_table_changed));
    stored_disk_ = parted_duplicate_disk(disk_);
    whole_disk_ = {};
    partitions_on_disk_.clear();
    refresh_partitions();
  }
  const auto states = partitions_states_;
  for (const auto& state : states) {
    if (state->has_changes())
      state->apply_changes();
  }
}

}  // namespace tevra_installer
