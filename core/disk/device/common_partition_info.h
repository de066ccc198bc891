#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/disk/config/partition_data.h"
#include "core/disk/device/partition_info.h"
#include "core/disk/device/partition_state.h"
#include "core/disk/device/size.h"
#include "core/disk/device/structures.h"

namespace tevra_installer {

// One "-partition" entry of a disk block together with the existing partition
// it names (none for a partition to make or for space left free), and the
// size that the size calculation works out for it.
class CommonPartitionInfo {
 public:
  // Throws std::invalid_argument without an entry.
  explicit CommonPartitionInfo(std::shared_ptr<PartitionData> partition_data,
                               PartitionStatePtr partition_state = nullptr);

  const PartitionStatePtr& state() const { return state_; }
  const std::shared_ptr<PartitionData>& config_data() const { return config_data_; }

  // The entry's own size; offsets are written into it in place.
  std::optional<Size>& size() { return size_; }
  const std::optional<Size>& size() const { return size_; }
  void set_size(std::optional<Size> size) { size_ = std::move(size); }
  // Whether the size is a share of the disk or of what it leaves, so that
  // a larger disk would give the partition more room; set by the size
  // calculation.
  bool grows_with_disk() const { return grows_with_disk_; }
  void set_grows_with_disk(bool grows) { grows_with_disk_ = grows; }

  // A partition to make: no path and not a stretch of free space.
  bool need_create() const;
  // An existing partition that the entry changes.
  bool need_edit() const;
  // Space the layout leaves free: no path, no file system, not extended.
  bool is_empty_space() const;
  // The existing partition's type, else the entry's, else primary.
  PartitionType partition_type() const;

  // The values of the partition to make or change. Its boot flag is none
  // when the entry gives no flags, so that an edit leaves the flag alone.
  PartitionInfo partition_data_to_info() const;

  std::string to_string() const;

 private:
  bool names_path() const;

  PartitionStatePtr state_;
  std::shared_ptr<PartitionData> config_data_;
  std::optional<Size> size_;
  bool grows_with_disk_ = false;
};

using CommonPartitionInfoPtr = std::shared_ptr<CommonPartitionInfo>;

}  // namespace tevra_installer
