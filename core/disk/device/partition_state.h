#pragma once

#include <parted/parted.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/device/disk_content.h"
#include "core/disk/device/mountpoint.h"
#include "core/disk/device/object_state.h"
#include "core/disk/device/parted_objects.h"
#include "core/disk/device/partition_info.h"
#include "core/disk/device/size.h"
#include "core/disk/device/structures.h"
#include "core/translator.h"

namespace tevra_installer {

// What a partition state does to file systems on disk. The defaults are the
// disk layer's PartitionUtils; tests put recorders in their place.
struct FilesystemTools {
  std::function<void(const std::string& path, Filesystem filesystem,
                     const std::optional<std::string>& label)>
      format;
  std::function<void(const std::string& path, Filesystem filesystem,
                     const std::optional<std::string>& label)>
      set_label;
  std::function<std::optional<std::string>(const std::string& path,
                                           std::optional<Filesystem> found)>
      read_label;

  static FilesystemTools defaults();
};

// The editable state of one entry of an in-memory disk label: a partition in
// use or a free region. What libparted knows is read afresh at every call;
// the state holds only the values chosen for the partition and its pending
// actions. States are shared: hold them through PartitionStatePtr.
class PartitionState : public ObjectState {
 public:
  explicit PartitionState(PartedPartitionPtr partition);
  PartitionState(const PartitionState&) = delete;
  PartitionState& operator=(const PartitionState&) = delete;

  // The process-wide file-system tools (tests replace them).
  static FilesystemTools& tools();

  // The device path.
  std::string to_string() const { return path(); }

  const PartedPartitionPtr& parted_partition() const { return partition_; }
  PedDisk* disk() const { return partition_->disk(); }
  PedDevice* device() const { return partition_->device(); }
  std::string path() const { return partition_->path(); }
  PartitionType type() const;
  std::optional<Filesystem> filesystem() const;
  // The length only; the start is in the geometry of parted_partition.
  Size size() const;

  const std::optional<Mountpoint>& mountpoint() const { return mountpoint_; }
  void set_mountpoint(std::optional<Mountpoint> mountpoint);
  const std::vector<std::string>& options() const { return options_; }
  void set_options(std::vector<std::string> options);
  std::optional<std::int64_t> dump_value() const { return dump_value_; }
  void set_dump_value(std::optional<std::int64_t> value);
  std::optional<std::int64_t> pass_value() const { return pass_value_; }
  void set_pass_value(std::optional<std::int64_t> value);
  const std::optional<std::string>& label() const { return label_; }
  void set_label(std::optional<std::string> label);
  bool to_format() const { return to_format_; }
  void set_to_format(bool value);
  // Whether a larger disk would give the partition more room: one a layout
  // sized as a share of the disk or of what it leaves. A partition kept or
  // made by the user has the size it has.
  bool grows_with_disk() const { return grows_with_disk_; }
  void set_grows_with_disk(bool grows) { grows_with_disk_ = grows; }

  // A free region inside the extended partition counts as logical; the
  // extended partition itself does not.
  bool is_logical() const;
  bool is_free_space() const;
  // The set flags in the declaration order of PartitionFlag.
  std::vector<PartitionFlag> flags() const;

  // What libblkid named on the partition when its disk was read, where
  // libparted knows no file system by name (NTFS, exFAT, an encrypted
  // volume) or may misname it (FAT12 as FAT16); none once the partition is
  // to get a new file system.
  std::optional<FoundContent> found_content() const;
  void set_found_content(std::optional<FoundContent> content) {
    found_content_ = std::move(content);
  }

  // Reads the file-system label from the disk, recording nothing.
  void setup();
  // Takes the file-system label read with its disk, recording nothing.
  void setup(std::optional<std::string> system_label);
  // Formats or relabels this partition after its label has been committed.
  void apply_changes() override;
  // The refusal apply_changes would meet before running a program (a file
  // system the programs cannot make or relabel, a label it cannot hold), so
  // that it is known before any disk is written; none when there is none.
  std::optional<DeferredText> filesystem_error() const;

  // Lays out a new partition inside this free region, outside the label.
  PartedPartitionPtr create_partition(const PartitionInfo& info) const;
  void edit_partition(const PartitionInfo& info);

 private:
  std::optional<std::string> read_system_label() const;
  bool gets_new_filesystem() const;
  void recreate(Filesystem filesystem);

  PartedPartitionPtr partition_;
  std::optional<Mountpoint> mountpoint_;
  std::vector<std::string> options_;
  std::optional<std::int64_t> dump_value_;
  std::optional<std::int64_t> pass_value_;
  std::optional<std::string> label_;
  bool to_format_ = false;
  bool grows_with_disk_ = false;
  std::optional<FoundContent> found_content_;
};

using PartitionStatePtr = std::shared_ptr<PartitionState>;

}  // namespace tevra_installer
