#pragma once

#include <parted/parted.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/disk/device/disk_reading.h"
#include "core/disk/device/object_state.h"
#include "core/disk/device/parted_objects.h"
#include "core/disk/device/partition_info.h"
#include "core/disk/device/partition_state.h"
#include "core/disk/device/size.h"
#include "core/disk/device/structures.h"

namespace tevra_installer {

// A partition as the disk holds it when read, for telling the user what
// replacing its table destroys.
struct PartitionOnDisk {
  std::string path;
  Size size;
  // The file system's name as the user reads it; none when nothing is named.
  std::optional<std::string> filesystem;
  std::optional<std::string> label;
};

// The editable, in-memory state of one disk: its libparted device, its own
// copy of the disk label (none when the disk has no readable label), one
// partition state per partition and usable free region, the states of
// deleted partitions, and the device's pending actions. Edits change the
// in-memory label at once; only apply_changes writes to the disk.
class DeviceState : public ObjectState {
 public:
  // Reads the disk at path (DiskReading::read, with its errors).
  explicit DeviceState(const std::string& path);
  // The disk as read before, with a copy of the label of its own.
  explicit DeviceState(const DiskReading& reading);
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;

  std::string to_string() const { return path(); }

  // A disk for the boot loader; never read from or written to the disk.
  bool bootable() const { return bootable_; }
  void set_bootable(bool value) { bootable_ = value; }

  std::string path() const { return device_->path; }
  Size size() const;
  PedDisk* parted_disk() const { return disk_.get(); }
  // The states in disk order, as they stand now; a later edit rebuilds the
  // device's list and leaves this one as it was.
  std::vector<PartitionStatePtr> partitions_states() const { return partitions_states_; }
  std::optional<DevicePartitionTable> partition_table() const;
  // The label's partition alignment intersected with the device's optimum
  // alignment; null without a label.
  AlignmentPtr partition_alignment() const;
  long long sector_size() const { return device_->sector_size; }
  // What the disk holds as a whole when it has no usable label: content on
  // the disk itself, or a table that libparted cannot read. Blank once a
  // table is written.
  const WholeDiskContent& whole_disk() const { return whole_disk_; }
  // The partitions on the disk as read, those of a table libparted cannot
  // read among them; extended partitions, which hold only the logical ones,
  // are left out. Empty once a table is written.
  const std::vector<PartitionOnDisk>& partitions_on_disk() const { return partitions_on_disk_; }

  // Emptied in place by change_partition_table, never replaced.
  const std::vector<PartitionStatePtr>& deleted_partitions() const { return deleted_partitions_; }

  std::vector<PartitionStatePtr> get_partitions(PartitionType partition_type) const;

  bool has_changes(std::optional<ActionInitializer> initializer = std::nullopt) const override;
  void set_all_actions_initializer(ActionInitializer initializer) override;

  // Adds a partition laid out in the free region empty_partition; its new
  // state is in partitions_states afterwards. Does nothing without a label.
  void create_partition(const PartitionStatePtr& empty_partition, const PartitionInfo& info);
  // An extended partition takes its logical partitions with it. Does nothing
  // without a label or for a partition that is not in the label.
  void delete_partition(const PartitionStatePtr& partition);
  // Lays a fresh, empty label of that type in memory.
  void change_partition_table(DevicePartitionTable table);

  // Device paths of the partitions that must not be mounted while the
  // changes are written. The disk is not read again: what is on it is the
  // label as read (or as this state last wrote it).
  std::set<std::string> unmount_requirement_partitions() const;
  // Commits the label when the pending actions need it, then formats or
  // relabels each changed partition. Clears no action.
  void apply_changes() override;

 private:
  void refresh_partitions(const PartitionInfo* new_partition_info = nullptr,
                          const DiskReading* reading = nullptr);
  std::vector<PedPartition*> read_all_partitions() const;
  std::vector<PedPartition*> get_common_partitions() const;
  std::vector<PedPartition*> get_free_spaces_partitions() const;
  bool need_disk_commit() const;
  void mark_new_efi_system_partitions();
  // reading: the disk as read, for the states of the partitions as read.
  PartitionStatePtr create_partition_state(PartedPartitionPtr partition, const PartitionInfo* info,
                                           const DiskReading* reading) const;
  void remember_partitions_on_disk(const DiskReading& reading);
  PartitionStatePtr state_of(const PedPartition* partition) const;

  DeviceHandle device_;
  // The label on the disk as last read or written; never edited.
  DiskHandle stored_disk_;
  DiskHandle disk_;
  std::vector<PartitionStatePtr> partitions_states_;
  std::vector<PartitionStatePtr> deleted_partitions_;
  WholeDiskContent whole_disk_;
  std::vector<PartitionOnDisk> partitions_on_disk_;
  bool bootable_ = false;
};

using DeviceStatePtr = std::shared_ptr<DeviceState>;

}  // namespace tevra_installer
