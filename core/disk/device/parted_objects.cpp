#include "core/disk/device/parted_objects.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/disk/device/device_reader.h"
#include "core/disk/device/kernel_partitions.h"
#include "core/disk/device/utils.h"
#include "core/file_io.h"

namespace tevra_installer {

namespace {

// The message of the last error libparted raised on this thread during the
// current call; cleared before each call so an old message never explains a
// new failure.
thread_local std::string t_last_error;

bool single_option(int options) {
  return options != 0 && (options & (options - 1)) == 0;
}

PedExceptionOption answer(PedException* ex) {
  const int options = ex->options;
  if (ex->type >= PED_EXCEPTION_ERROR) {
    t_last_error = ex->message ? ex->message : "";
    if (options & PED_EXCEPTION_CANCEL)
      return PED_EXCEPTION_CANCEL;
    if (options & PED_EXCEPTION_NO)
      return PED_EXCEPTION_NO;
  } else {
    // Warnings while a label is read offer to "fix" it on disk; we only read.
    if (options & PED_EXCEPTION_IGNORE)
      return PED_EXCEPTION_IGNORE;
    if (options & PED_EXCEPTION_OK)
      return PED_EXCEPTION_OK;
    if (options & PED_EXCEPTION_NO)
      return PED_EXCEPTION_NO;
    if (options & PED_EXCEPTION_CANCEL)
      return PED_EXCEPTION_CANCEL;
  }
  if (single_option(options))
    return static_cast<PedExceptionOption>(options);
  return PED_EXCEPTION_UNHANDLED;
}

PedExceptionOption exception_handler(PedException* ex) {
  return answer(ex);
}

// Starts one libparted call: the handler is in place and no old message lingers.
void begin_call() {
  install_parted_exception_handler();
  t_last_error.clear();
}

[[noreturn]] void fail(const std::string& what) {
  throw PartedError(t_last_error.empty() ? what : t_last_error);
}

struct DeviceRegistry {
  std::mutex mutex;
  std::map<PedDevice*, std::weak_ptr<PedDevice>> devices;
};

// Never destroyed: the settings keep their devices in objects of static
// storage duration, made before the first device is opened and so destroyed
// after anything made later; their last handles go while the program ends.
DeviceRegistry& registry() {
  static DeviceRegistry* const devices = new DeviceRegistry;
  return *devices;
}

void release_device(PedDevice* device) {
  DeviceRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.devices.find(device);
  // A newer handle may have taken the device over while this one was dying.
  if (it != r.devices.end() && !it->second.expired())
    return;
  if (it != r.devices.end())
    r.devices.erase(it);
  ped_device_destroy(device);
}

struct DiskDeleter {
  DeviceHandle device;
  void operator()(PedDisk* disk) const { ped_disk_destroy(disk); }
};

DiskHandle wrap_disk(const DeviceHandle& device, PedDisk* disk) {
  return DiskHandle(disk, DiskDeleter{device});
}

// Why libparted found no device at path when it said nothing itself: it
// takes a device of no size (a loop device without its image, a drive
// without its medium) for none at all, without a message. Empty when the
// device looks usable from here.
std::string why_not_opened(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::strerror(errno);
  if (!S_ISBLK(st.st_mode))
    return S_ISREG(st.st_mode) ? std::string() : "not a block device";
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  std::uint64_t bytes = 0;
  if (!fd || ::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0)
    return std::strerror(errno);
  if (bytes == 0)
    return "the device has no size (a loop device without its image, a drive without a medium)";
  return {};
}

std::string unopened(const std::string& path) {
  const std::string reason = why_not_opened(path);
  return "Could not open the device " + path + (reason.empty() ? "" : ": " + reason);
}

}  // namespace

void install_parted_exception_handler() {
  static std::once_flag once;
  std::call_once(once, [] { ped_exception_set_handler(exception_handler); });
}

DeviceHandle parted_device(const std::string& path) {
  begin_call();
  DeviceRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  PedDevice* raw = ped_device_get(path.c_str());
  if (!raw)
    fail(unopened(path));
  auto& slot = r.devices[raw];
  if (auto held = slot.lock())
    return held;
  DeviceHandle handle(raw, release_device);
  slot = handle;
  return handle;
}

DiskHandle parted_read_disk(const DeviceHandle& device) {
  begin_call();
  // Every first open flushes the caches of the disk and of its partitions and
  // makes the next reads go to the disk; the read below opens the device
  // again, which costs nothing while it is held open here.
  if (!ped_device_open(device.get()))
    fail(unopened(device->path));
  // A disk without a label is one ped_disk_new refuses ("unrecognised disk
  // label", answered by the handler); it probes the label types itself, so
  // no probe of ours goes first.
  PedDisk* disk = ped_disk_new(device.get());
  ped_device_close(device.get());
  if (!disk)
    return nullptr;
  return wrap_disk(device, disk);
}

namespace {

// A loop label is a file system on the whole disk, as one partition. A
// fresh loop label already holds that partition, so libparted's copy would
// hold it twice, once without its file system: the fresh label takes the
// file system instead.
PedDisk* duplicate_loop_label(const PedDisk& disk) {
  PedDisk* copy = ped_disk_new_fresh(disk.dev, disk.type);
  if (!copy)
    return nullptr;
  const PedPartition* original = parted_partition_by_number(&disk, 1);
  PedPartition* whole = parted_partition_by_number(copy, 1);
  if (original && whole && original->fs_type &&
      !ped_partition_set_system(whole, original->fs_type)) {
    ped_disk_destroy(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

DiskHandle parted_duplicate_disk(const DiskHandle& disk) {
  begin_call();
  PedDisk* copy = std::string_view(disk->type->name) == "loop" ? duplicate_loop_label(*disk)
                                                               : ped_disk_duplicate(disk.get());
  if (!copy)
    fail(std::string("Could not copy the partition table of ") + disk->dev->path);
  return wrap_disk(parted_disk_device(disk), copy);
}

DiskHandle parted_fresh_disk(const DeviceHandle& device, std::string_view type_name) {
  begin_call();
  const std::string name(type_name);
  const PedDiskType* type = ped_disk_type_get(name.c_str());
  if (!type)
    fail("Unknown partition table type " + name);
  PedDisk* disk = ped_disk_new_fresh(device.get(), type);
  if (!disk)
    fail("Could not create a " + name + " partition table");
  return wrap_disk(device, disk);
}

namespace {

// The partitions of the label as the kernel should know them, or none when
// the kernel is better told by libparted itself: device-mapper disks (whose
// partitions are mappings), image files, labels without partitions and
// numbers the kernel does not take.
std::optional<std::vector<KernelPartition>> kernel_view(const PedDisk& disk,
                                                        const KernelDisk& kernel) {
  const PedDevice& device = *disk.dev;
  if (device.type == PED_DEVICE_DM || device.type == PED_DEVICE_FILE ||
      std::string_view(disk.type->name) == "loop" || kernel.max_number < 1) {
    return std::nullopt;
  }
  std::vector<KernelPartition> partitions;
  for (const PedPartition* entry : parted_entries(&disk)) {
    if (!parted_is_used(*entry))
      continue;
    if (entry->num < 1 || entry->num > kernel.max_number)
      return std::nullopt;
    long long length = entry->geom.length * device.sector_size;
    // The kernel shows an extended partition as its first sectors only (at
    // least 1 KiB), so that nothing formats the table of logical ones.
    if (entry->type & PED_PARTITION_EXTENDED)
      length = std::min(length, std::max(1024LL, device.sector_size));
    partitions.push_back({entry->num, entry->geom.start * device.sector_size, length});
  }
  return partitions;
}

}  // namespace

void parted_commit(PedDisk* disk, bool erase_signatures) {
  begin_call();
  const std::string path = disk->dev->path;
  const auto kernel = read_kernel_disk(path);
  const auto wanted = kernel ? kernel_view(*disk, *kernel) : std::nullopt;
  if (!wanted) {
    if (erase_signatures)
      detail::wipe_signatures(path);
    if (!ped_disk_commit(disk))
      fail("Could not write the partition table of " + path);
    return;
  }
  // libparted would remove and add back every partition number the disk
  // can hold (hundreds of calls, each opening the device), and run udevadm
  // through a shell twice; only the partitions that changed are told here.
  // The ones that go or move leave the kernel before the table is written:
  // one in use then stops the change before anything is written, and the
  // cache flushes of every libparted open while writing skip them.
  std::vector<KernelPartition> removed;
  try {
    removed = remove_kernel_partitions(path, *kernel, *wanted);
  } catch (const std::runtime_error& e) {
    throw PartedError(e.what());
  }
  // The old table may still be on the disk: the kernel gets its partitions back.
  const auto restore_removed = [&] {
    try {
      add_kernel_partitions(path, KernelDisk{}, removed);
    } catch (const std::runtime_error&) {
      // The failed write is the error to report.
    }
  };
  if (erase_signatures) {
    try {
      detail::wipe_signatures(path);
    } catch (const std::runtime_error&) {
      restore_removed();
      throw;
    }
  }
  if (!ped_disk_commit_to_dev(disk)) {
    restore_removed();
    fail("Could not write the partition table of " + path);
  }
  PartitionUtils::settle_udev();
  try {
    add_kernel_partitions(path, *kernel, *wanted);
  } catch (const std::runtime_error& e) {
    throw PartedError(e.what());
  }
  PartitionUtils::settle_udev();
}

DeviceHandle parted_disk_device(const DiskHandle& disk) {
  if (const auto* deleter = std::get_deleter<DiskDeleter>(disk))
    return deleter->device;
  return nullptr;
}

std::vector<PedPartition*> parted_entries(const PedDisk* disk) {
  std::vector<PedPartition*> entries;
  if (!disk)
    return entries;
  for (PedPartition* entry = ped_disk_next_partition(disk, nullptr); entry;
       entry = ped_disk_next_partition(disk, entry)) {
    entries.push_back(entry);
  }
  return entries;
}

bool parted_is_free(const PedPartition& entry) {
  return entry.type & PED_PARTITION_FREESPACE;
}

bool parted_is_used(const PedPartition& entry) {
  return !(entry.type & (PED_PARTITION_FREESPACE | PED_PARTITION_METADATA));
}

bool parted_is_logical(const PedPartition& entry) {
  return parted_is_used(entry) && (entry.type & PED_PARTITION_LOGICAL);
}

PedPartition* parted_partition_by_number(const PedDisk* disk, int number) {
  if (!disk || number < 1)
    return nullptr;
  return ped_disk_get_partition(disk, number);
}

PartedLabelFlags::PartedLabelFlags(const PedDisk* disk) {
  for (PedPartition* entry : parted_entries(disk)) {
    // libparted asserts on flags of free space and metadata.
    if (!ped_partition_is_active(entry))
      continue;
    for (auto flag = ped_partition_flag_next(PedPartitionFlag(0)); flag;
         flag = ped_partition_flag_next(flag)) {
      if (ped_partition_is_flag_available(entry, flag))
        flags_.push_back({entry, flag, ped_partition_get_flag(entry, flag) != 0});
    }
  }
}

void PartedLabelFlags::restore() const {
  begin_call();
  // Clearing first: setting a flag that a label holds once (the msdos boot
  // flag) clears it on the other partitions.
  for (bool state : {false, true}) {
    for (const auto& [entry, flag, set] : flags_) {
      if (set == state && (ped_partition_get_flag(entry, flag) != 0) != state)
        ped_partition_set_flag(entry, flag, state ? 1 : 0);
    }
  }
}

AlignmentPtr parted_alignment(PedSector offset, PedSector grain_size) {
  begin_call();
  AlignmentPtr align(ped_alignment_new(offset, grain_size));
  if (!align)
    fail("Invalid alignment");
  return align;
}

AlignmentPtr parted_alignment_copy(const PedAlignment& align) {
  return parted_alignment(align.offset, align.grain_size);
}

AlignmentPtr parted_alignment_intersect(const PedAlignment& a, const PedAlignment& b) {
  begin_call();
  AlignmentPtr align(ped_alignment_intersect(&a, &b));
  if (!align)
    fail("The alignments have no sector in common");
  return align;
}

AlignmentPtr parted_partition_alignment(const PedDisk& disk) {
  begin_call();
  AlignmentPtr label(ped_disk_get_partition_alignment(&disk));
  if (!label)
    fail("No partition alignment for the label");
  AlignmentPtr optimum(ped_device_get_optimum_alignment(disk.dev));
  if (!optimum)
    fail("No optimum alignment for the device");
  return parted_alignment_intersect(*label, *optimum);
}

bool parted_is_aligned(const PedAlignment& align, const PedGeometry& region, PedSector sector) {
  return ped_alignment_is_aligned(&align, &region, sector);
}

PedSector parted_align_nearest(const PedAlignment& align, const PedGeometry& region,
                               PedSector sector) {
  begin_call();
  const PedSector aligned = ped_alignment_align_nearest(&align, &region, sector);
  if (aligned < 0) {
    fail("No aligned sector between " + std::to_string(region.start) + " and " +
         std::to_string(region.end));
  }
  return aligned;
}

GeometryPtr parted_geometry(PedDevice* device, PedSector start, PedSector end) {
  begin_call();
  GeometryPtr geometry(ped_geometry_new(device, start, end - start + 1));
  if (!geometry) {
    fail("Invalid geometry " + std::to_string(start) + " to " + std::to_string(end));
  }
  return geometry;
}

ConstraintPtr parted_exact_constraint(const PedGeometry& geometry) {
  begin_call();
  ConstraintPtr constraint(ped_constraint_exact(&geometry));
  if (!constraint)
    fail("Could not make a constraint");
  return constraint;
}

const PedFileSystemType* parted_filesystem_type(std::string_view name) {
  begin_call();
  const std::string text(name);
  const PedFileSystemType* type = ped_file_system_type_get(text.c_str());
  if (!type)
    fail("Unknown file system type " + text);
  return type;
}

std::shared_ptr<PartedPartition> PartedPartition::in_label(DiskHandle disk,
                                                           PedPartition* partition) {
  return std::shared_ptr<PartedPartition>(new PartedPartition(std::move(disk), partition, false));
}

std::shared_ptr<PartedPartition> PartedPartition::owned(DiskHandle disk, PedPartition* partition) {
  return std::shared_ptr<PartedPartition>(new PartedPartition(std::move(disk), partition, true));
}

std::shared_ptr<PartedPartition> PartedPartition::free_region_copy(DiskHandle disk,
                                                                   const PedPartition& region) {
  begin_call();
  PedPartition* copy =
      ped_partition_new(disk.get(), region.type, nullptr, region.geom.start, region.geom.end);
  if (!copy)
    fail("Could not read a free region");
  copy->num = region.num;
  return owned(std::move(disk), copy);
}

std::shared_ptr<PartedPartition> PartedPartition::create(DiskHandle disk, PedPartitionType type,
                                                         const PedFileSystemType* fs_type,
                                                         PedSector start, PedSector end) {
  begin_call();
  PedPartition* partition = ped_partition_new(disk.get(), type, fs_type, start, end);
  if (!partition) {
    fail("Could not create the partition " + std::to_string(start) + " to " + std::to_string(end));
  }
  return owned(std::move(disk), partition);
}

PartedPartition::~PartedPartition() {
  if (owned_)
    ped_partition_destroy(partition_);
}

std::string PartedPartition::path() const {
  begin_call();
  char* path = ped_partition_get_path(partition_);
  if (!path)
    fail("No device path for a partition");
  std::string result(path);
  std::free(path);
  return result;
}

bool PartedPartition::is_in(const PedDisk* disk) const {
  const auto entries = parted_entries(disk);
  return std::find(entries.begin(), entries.end(), partition_) != entries.end();
}

bool PartedPartition::get_flag(int flag) const {
  // libparted asserts on flags of free space and metadata.
  if (!ped_partition_is_active(partition_))
    return false;
  begin_call();
  return ped_partition_get_flag(partition_, static_cast<PedPartitionFlag>(flag)) != 0;
}

void PartedPartition::set_flag(int flag, bool state) {
  if (!ped_partition_is_active(partition_))
    throw PartedError("A free region has no flags");
  begin_call();
  if (!ped_partition_set_flag(partition_, static_cast<PedPartitionFlag>(flag), state ? 1 : 0)) {
    fail(std::string("Could not change the flag ") +
         ped_partition_flag_get_name(static_cast<PedPartitionFlag>(flag)));
  }
}

void PartedPartition::mark_efi_system_partition() {
  if (!ped_partition_is_active(partition_) ||
      !ped_partition_is_flag_available(partition_, PED_PARTITION_ESP))
    return;
  set_flag(PED_PARTITION_ESP, true);
}

void PartedPartition::retype(const PedFileSystemType* fs_type) {
  if (!ped_partition_is_active(partition_))
    throw PartedError("A free region has no file system");
  std::vector<PedPartitionFlag> cleared;
  try {
    for (auto flag = ped_partition_flag_next(PedPartitionFlag(0)); flag;
         flag = ped_partition_flag_next(flag)) {
      if (ped_partition_is_flag_available(partition_, flag) && get_flag(flag)) {
        set_flag(flag, false);
        cleared.push_back(flag);
      }
    }
    begin_call();
    if (!ped_partition_set_system(partition_, fs_type)) {
      fail(std::string("Could not give the partition the type ") + fs_type->name);
    }
  } catch (...) {
    for (auto flag : cleared)
      ped_partition_set_flag(partition_, flag, 1);
    throw;
  }
}

void PartedPartition::add_exact() {
  if (!owned_)
    throw std::logic_error("The partition is already in its label");
  auto constraint = parted_exact_constraint(partition_->geom);
  begin_call();
  if (!ped_disk_add_partition(disk_.get(), partition_, constraint.get())) {
    fail("Could not add the partition " + std::to_string(partition_->geom.start) + " to " +
         std::to_string(partition_->geom.end));
  }
  owned_ = false;
}

void PartedPartition::remove() {
  if (owned_ || !is_in(disk_.get()))
    throw std::logic_error("The partition is not in its label");
  begin_call();
  if (!ped_disk_remove_partition(disk_.get(), partition_)) {
    fail("Could not remove the partition " + std::to_string(partition_->geom.start) + " to " +
         std::to_string(partition_->geom.end));
  }
  owned_ = true;
}

}  // namespace tevra_installer
