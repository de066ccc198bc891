/*
 * Joins one configuration entry with the partition it names, if there is one, and decides what has
 * to happen to it. An entry with a path is either edited or left alone; one without is either
 * created or counts as empty space. The entry must exist, while the state may be null.
 */
#include "core/disk/device/common_partition_info.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/disk/config/structures.h"

namespace tevra_installer {

CommonPartitionInfo::CommonPartitionInfo(std::shared_ptr<PartitionData> partition_data,
                                         PartitionStatePtr partition_state)
    : state_(std::move(partition_state)), config_data_(std::move(partition_data)) {
  if (!config_data_)
    throw std::invalid_argument("a partition pair needs its entry");
}

bool CommonPartitionInfo::names_path() const {
  return config_data_->path().has_value();
}

bool CommonPartitionInfo::need_create() const {
  if (names_path())
    return false;
  return !is_empty_space();
}

// A type or a size alone does not count as an edit of a named partition.
bool CommonPartitionInfo::need_edit() const {
  if (!names_path())
    return false;
  const PartitionData& data = *config_data_;
  if (data.mountpoint() || data.dump_value() || data.pass_value() || data.label() ||
      data.filesystem() || data.flags()) {
    return true;
  }
  // Reusing a partition with "-format" must not install over its old files.
  if (data.to_format())
    return true;
  return !data.options().empty();
}

// An entry with just a size of 10 GiB is a gap, not a partition. An extended entry needs no
// filesystem to be created, but a primary or logical one does.
bool CommonPartitionInfo::is_empty_space() const {
  if (names_path())
    return false;
  if (config_data_->filesystem())
    return false;
  return partition_type() != PartitionType::Extended;
}

// The type of the present partition wins over the one written in the entry.
PartitionType CommonPartitionInfo::partition_type() const {
  if (state_)
    return state_->type();
  if (const auto type = config_data_->partition_type())
    return backend_value(*type);
  return PartitionType::Primary;
}

// The size and the growth mark come from this pair, not from the entry's size expression, so
// sizing has to come first.
PartitionInfo CommonPartitionInfo::partition_data_to_info() const {
  const PartitionData& data = *config_data_;
  PartitionInfo info;
  info.mountpoint = data.mountpoint();
  info.options = data.options();
  info.dump_value = data.dump_value();
  info.pass_value = data.pass_value();
  info.label = data.label();
  info.size = size_;
  info.grows_with_disk = grows_with_disk_;
  if (const auto filesystem = data.filesystem())
    info.filesystem = backend_value(*filesystem);
  if (const auto type = data.partition_type())
    info.extended = backend_value(*type) == PartitionType::Extended;
  if (const auto& flags = data.flags()) {
    // Of the flags only Boot is carried over: boot with lba gives true, lba with raid gives false.
    info.boot = std::any_of(flags->begin(), flags->end(), [](ConfigPartitionFlag flag) {
      return backend_value(flag) == PartitionFlag::Boot;
    });
  }
  info.to_format = data.to_format();
  return info;
}

std::string CommonPartitionInfo::to_string() const {
  return config_data_->to_string();
}

}  // namespace tevra_installer
