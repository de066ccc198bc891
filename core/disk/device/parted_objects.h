#pragma once

#include <parted/parted.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// A refusal of libparted, with libparted's own message.
class PartedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces libparted's interactive exception handler by one that never asks:
// errors are answered with Cancel (the call then fails and we throw PartedError
// with the message), warnings and notes with Ignore. Every function of this
// module installs it before it calls libparted; calling it again is harmless.
void install_parted_exception_handler();

struct PedAlignmentDeleter {
  void operator()(PedAlignment* align) const { ped_alignment_destroy(align); }
};
struct PedGeometryDeleter {
  void operator()(PedGeometry* geometry) const { ped_geometry_destroy(geometry); }
};
struct PedConstraintDeleter {
  void operator()(PedConstraint* constraint) const { ped_constraint_destroy(constraint); }
};
using AlignmentPtr = std::unique_ptr<PedAlignment, PedAlignmentDeleter>;
using GeometryPtr = std::unique_ptr<PedGeometry, PedGeometryDeleter>;
using ConstraintPtr = std::unique_ptr<PedConstraint, PedConstraintDeleter>;

// A libparted device shared by everyone who opened the same path. libparted
// caches devices by path and would hand out stale sizes after a loop device
// is re-attached, so the device leaves libparted's cache with its last holder.
using DeviceHandle = std::shared_ptr<PedDevice>;
// A disk label; it keeps its device alive and destroys its partitions with it.
using DiskHandle = std::shared_ptr<PedDisk>;

DeviceHandle parted_device(const std::string& path);
// The label stored on the device, read afresh; null when the device holds no
// label libparted can read. A device that cannot be opened throws.
// The device is opened once for the whole read.
DiskHandle parted_read_disk(const DeviceHandle& device);
// An in-memory copy of a label, edited independently of the original.
DiskHandle parted_duplicate_disk(const DiskHandle& disk);
// A fresh, empty in-memory label of the named type ("msdos", "gpt").
DiskHandle parted_fresh_disk(const DeviceHandle& device, std::string_view type_name);
// Writes the label to the device and tells the kernel. With
// `erase_signatures`, for a label that replaces the table, every signature
// libblkid finds on the whole disk (old tables, an encrypted volume, RAID
// and LVM members, file systems, near both ends) is erased first, once the
// kernel has let go of the partitions that go, so that nothing old is found
// beside the new table.
void parted_commit(PedDisk* disk, bool erase_signatures = false);
// The device a label belongs to, kept alive with the handle.
DeviceHandle parted_disk_device(const DiskHandle& disk);

// Every entry of a label in libparted's order: partitions, free regions and
// metadata; none without a label. Free regions are re-made on every edit of
// the label, so the list is good until the next edit.
std::vector<PedPartition*> parted_entries(const PedDisk* disk);
// A free region, inside the extended partition or not.
bool parted_is_free(const PedPartition& entry);
// A partition: neither a free region nor metadata.
bool parted_is_used(const PedPartition& entry);
bool parted_is_logical(const PedPartition& entry);
// The partition with that number in the label; null when there is none.
PedPartition* parted_partition_by_number(const PedDisk* disk, int number);

// The flags of every partition of a label at one moment, to be put back
// after an edit that failed half way.
class PartedLabelFlags {
 public:
  explicit PartedLabelFlags(const PedDisk* disk);
  void restore() const;

 private:
  struct Flag {
    PedPartition* entry;
    PedPartitionFlag flag;
    bool set;
  };
  std::vector<Flag> flags_;
};

AlignmentPtr parted_alignment(PedSector offset, PedSector grain_size);
AlignmentPtr parted_alignment_copy(const PedAlignment& align);
AlignmentPtr parted_alignment_intersect(const PedAlignment& a, const PedAlignment& b);
// The label's partition alignment intersected with the device's optimum one.
AlignmentPtr parted_partition_alignment(const PedDisk& disk);
bool parted_is_aligned(const PedAlignment& align, const PedGeometry& region, PedSector sector);
// The aligned sector inside region nearest to sector; throws when there is none.
PedSector parted_align_nearest(const PedAlignment& align, const PedGeometry& region,
                               PedSector sector);
GeometryPtr parted_geometry(PedDevice* device, PedSector start, PedSector end);
ConstraintPtr parted_exact_constraint(const PedGeometry& geometry);
// The file-system type libparted knows by that name; throws for an unknown one.
const PedFileSystemType* parted_filesystem_type(std::string_view name);

// One libparted partition together with who owns it. A partition in its label
// belongs to the label; one outside any label (just built, removed by us, or a
// copy of a free region) belongs to this handle and is destroyed with it. The
// handle keeps the label alive either way, so a removed partition stays
// readable (path, geometry, type) for as long as anyone holds it.
class PartedPartition {
 public:
  // A partition that its label owns.
  static std::shared_ptr<PartedPartition> in_label(DiskHandle disk, PedPartition* partition);
  // A partition outside any label, handed over to the handle.
  static std::shared_ptr<PartedPartition> owned(DiskHandle disk, PedPartition* partition);
  // A private copy of a free region: libparted re-makes its free-space entries
  // on every edit of the label, so the original must not be kept.
  static std::shared_ptr<PartedPartition> free_region_copy(DiskHandle disk,
                                                           const PedPartition& region);
  // A new partition of the label, not yet added to it.
  static std::shared_ptr<PartedPartition> create(DiskHandle disk, PedPartitionType type,
                                                 const PedFileSystemType* fs_type, PedSector start,
                                                 PedSector end);

  ~PartedPartition();
  PartedPartition(const PartedPartition&) = delete;
  PartedPartition& operator=(const PartedPartition&) = delete;

  PedPartition* get() const { return partition_; }
  PedPartition* operator->() const { return partition_; }
  PedDisk* disk() const { return disk_.get(); }
  const DiskHandle& disk_handle() const { return disk_; }
  PedDevice* device() const { return disk_->dev; }

  PedPartitionType type() const { return partition_->type; }
  const PedGeometry& geometry() const { return partition_->geom; }
  std::string path() const;
  // Whether the partition is an entry of the given label now.
  bool is_in(const PedDisk* disk) const;
  bool get_flag(int flag) const;
  void set_flag(int flag, bool state);
  // Gives the partition the type by which UEFI firmware finds its EFI system
  // partition, where its label has one: 0xEF on msdos, the ESP GUID on GPT.
  void mark_efi_system_partition();
  // Turns the partition into what a new partition of that file-system type at
  // the same place would be: the type set, every flag cleared. Unlike taking
  // it out and adding a new one, this keeps its number (libparted renumbers
  // logical partitions on removal). On failure the flags are put back.
  void retype(const PedFileSystemType* fs_type);

  // Adds the partition to its label at exactly its geometry; on success the
  // label owns it. On failure it stays with the handle and PartedError is thrown.
  void add_exact();
  // Takes the partition out of its label; the handle owns it afterwards.
  void remove();

 private:
  PartedPartition(DiskHandle disk, PedPartition* partition, bool owned)
      : disk_(std::move(disk)), partition_(partition), owned_(owned) {}

  DiskHandle disk_;
  PedPartition* partition_;
  bool owned_;
};

using PartedPartitionPtr = std::shared_ptr<PartedPartition>;

}  // namespace tevra_installer
