/*
 * Reads a disk's partitions from sysfs and changes the kernel's view of them one at a time through
 * the BLKPG ioctl, so partitions that stay the same are not touched. One snapshot from
 * read_kernel_disk serves both steps: the removal before the table is written and the addition
 * after it. Both find their work with the same comparison, its arguments swapped.
 */
#include "core/disk/device/kernel_partitions.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

namespace fs = std::filesystem;

// sysfs counts partitions' places in 512-byte units whatever the sector size.
constexpr long long kSysfsUnit = 512;

// None when the file is missing, empty or does not start with a number.
std::optional<long long> read_number(const fs::path& file) {
  std::ifstream in(file);
  long long value = 0;
  if (!(in >> value))
    return std::nullopt;
  return value;
}

std::optional<fs::path> sysfs_dir(const std::string& disk_path) {
  struct stat st {};
  if (::stat(disk_path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return std::nullopt;
  // stat follows links, so any link to the disk's node leads to the same folder: device 8:16 gives
  // /sys/dev/block/8:16.
  const fs::path dir = fmt::format("/sys/dev/block/{}:{}", major(st.st_rdev), minor(st.st_rdev));
  std::error_code ec;
  // A partition's folder has a "partition" file; a whole disk's has none.
  if (!fs::is_directory(dir, ec) || fs::exists(dir / "partition", ec))
    return std::nullopt;
  return dir;
}

// Places go to the kernel in bytes, as KernelPartition holds them. On false, errno holds the
// reason, and callers read it before making another call.
bool blkpg(int fd, int op, const KernelPartition& partition) {
  blkpg_partition data{};
  data.start = partition.start;
  data.length = partition.length;
  data.pno = partition.number;
  blkpg_ioctl_arg arg{};
  arg.op = op;
  arg.datalen = sizeof data;
  arg.data = &data;
  return ::ioctl(fd, BLKPG, &arg) == 0;
}

const KernelPartition* find_number(const std::vector<KernelPartition>& list, int number) {
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const KernelPartition& p) { return p.number == number; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

std::optional<KernelDisk> read_kernel_disk(const std::string& disk_path) {
  const auto dir = sysfs_dir(disk_path);
  if (!dir)
    return std::nullopt;
  KernelDisk disk;
  // ext_range counts the whole disk too: 256 allows partition numbers up to 255. A missing file
  // counts as 1 and gives 0, and the lower bound keeps a 0 in the file from giving -1.
  disk.max_number =
      static_cast<int>(std::max(0LL, read_number(*dir / "ext_range").value_or(1) - 1));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    // Partitions are folders with a "partition" file; the disk's own
    // attributes are files.
    std::error_code type_error;
    if (!entry.is_directory(type_error))
      continue;
    const auto number = read_number(entry.path() / "partition");
    if (!number)
      continue;
    const auto start = read_number(entry.path() / "start");
    const auto size = read_number(entry.path() / "size");
    if (start && size) {
      // A start of 2048 becomes byte 1048576, on a disk with 4096-byte sectors too.
      disk.partitions.push_back(
          {static_cast<int>(*number), *start * kSysfsUnit, *size * kSysfsUnit});
    }
  }
  // A folder that cannot be opened gives an empty loop; without this check it would pass for a
  // disk without partitions.
  if (ec)
    return std::nullopt;
  // Directory order is unspecified, so sorting gives callers a stable list.
  std::sort(disk.partitions.begin(), disk.partitions.end(),
            [](const KernelPartition& a, const KernelPartition& b) { return a.number < b.number; });
  return disk;
}

namespace {

FileDescriptor open_disk(const std::string& disk_path) {
  FileDescriptor fd(::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot open " + disk_path + " to tell the kernel of its partitions");
  }
  return fd;
}

// The partitions of `from` that `to` does not hold exactly so.
std::vector<KernelPartition> changed(const std::vector<KernelPartition>& from,
                                     const std::vector<KernelPartition>& to) {
  // Partitions are matched by number, then compared whole. If `from` has 1 and 2, and `to` has the
  // same 1, a moved 2 and a new 3, the result is the old 2; with the arguments swapped it is the
  // new 2 and 3.
  std::vector<KernelPartition> result;
  for (const auto& partition : from) {
    const KernelPartition* same = find_number(to, partition.number);
    if (!same || !(*same == partition))
      result.push_back(partition);
  }
  return result;
}

// Adds the partitions; the ones the kernel refuses, with the reason, in the
// form "NUMBER (REASON)".
std::vector<std::string> add(int fd, const std::vector<KernelPartition>& partitions) {
  std::vector<std::string> refused;
  for (const auto& partition : partitions) {
    // A refusal does not end the loop, so the remaining partitions are still added and the caller
    // can name all the refused ones at once.
    if (!blkpg(fd, BLKPG_ADD_PARTITION, partition))
      refused.push_back(fmt::format("{} ({})", partition.number, std::strerror(errno)));
  }
  return refused;
}

}  // namespace

std::vector<KernelPartition> remove_kernel_partitions(const std::string& disk_path,
                                                      const KernelDisk& now,
                                                      const std::vector<KernelPartition>& wanted) {
  const FileDescriptor fd = open_disk(disk_path);
  std::vector<KernelPartition> removed;
  for (const auto& partition : changed(now.partitions, wanted)) {
    if (blkpg(fd.get(), BLKPG_DEL_PARTITION, partition)) {
      removed.push_back(partition);
      continue;
    }
    // Such a partition is not put in `removed`, so a later rollback does not add back what this
    // call did not take away.
    if (errno == ENXIO)  // gone already
      continue;
    // The text is made before the rollback, whose own ioctls may overwrite errno.
    const std::string refused = fmt::format("{} ({})", partition.number, std::strerror(errno));
    // The kernel keeps its old view whole: nothing is written after this.
    add(fd.get(), removed);
    throw TranslatableError(
        {deferredtr("The kernel cannot let go of the partition {partition} of {disk}; a partition "
                    "in use cannot change. Nothing was written"),
         {{"partition", refused}, {"disk", disk_path}}});
  }
  return removed;
}

void add_kernel_partitions(const std::string& disk_path, const KernelDisk& before,
                           const std::vector<KernelPartition>& wanted) {
  const FileDescriptor fd = open_disk(disk_path);
  // Compared with the view before the removal: a moved partition differs from its old entry and is
  // added at its new place, while an unchanged one, which was never removed, is not added twice.
  const auto refused = add(fd.get(), changed(wanted, before.partitions));
  if (!refused.empty()) {
    throw TranslatableError(
        {deferredtr("The table of {disk} is written, but the kernel refused the partitions "
                    "{partitions}; a partition in use may keep it from seeing the new table until "
                    "the next start"),
         {{"disk", disk_path}, {"partitions", join(refused, ", ")}}});
  }
}

}  // namespace tevra_installer
