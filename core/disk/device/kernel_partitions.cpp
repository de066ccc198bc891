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

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/text_utils.h"

namespace tevra_installer {

namespace {

namespace fs = std::filesystem;

// sysfs counts partitions' places in 512-byte units whatever the sector size.
constexpr long long kSysfsUnit = 512;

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
  const fs::path dir = fmt::format("/sys/dev/block/{}:{}", major(st.st_rdev), minor(st.st_rdev));
  std::error_code ec;
  // A partition's folder has a "partition" file; a whole disk's has none.
  if (!fs::is_directory(dir, ec) || fs::exists(dir / "partition", ec))
    return std::nullopt;
  return dir;
}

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
  disk.max_number =
      static_cast<int>(std::max(0LL, read_number(*dir / "ext_range").value_or(1) - 1));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    const auto number = read_number(entry.path() / "partition");
    const auto start = read_number(entry.path() / "start");
    const auto size = read_number(entry.path() / "size");
    if (number && start && size) {
      disk.partitions.push_back(
          {static_cast<int>(*number), *start * kSysfsUnit, *size * kSysfsUnit});
    }
  }
  if (ec)
    return std::nullopt;
  std::sort(disk.partitions.begin(), disk.partitions.end(),
            [](const KernelPartition& a, const KernelPartition& b) { return a.number < b.number; });
  return disk;
}

void update_kernel_partitions(const std::string& disk_path, const KernelDisk& now,
                              const std::vector<KernelPartition>& wanted) {
  FileDescriptor fd(::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw std::runtime_error(fmt::format("Cannot open {} to tell the kernel of its partitions: {}",
                                         disk_path, std::strerror(errno)));
  }
  std::vector<std::string> refused;
  const auto refuse = [&](const KernelPartition& partition) {
    refused.push_back(fmt::format("{} ({})", partition.number, std::strerror(errno)));
  };
  for (const auto& partition : now.partitions) {
    const KernelPartition* keep = find_number(wanted, partition.number);
    if (keep && *keep == partition)
      continue;
    if (!blkpg(fd.get(), BLKPG_DEL_PARTITION, partition) && errno != ENXIO)
      refuse(partition);
  }
  for (const auto& partition : wanted) {
    const KernelPartition* was = find_number(now.partitions, partition.number);
    if (was && *was == partition)
      continue;
    if (!blkpg(fd.get(), BLKPG_ADD_PARTITION, partition))
      refuse(partition);
  }
  if (!refused.empty()) {
    throw std::runtime_error(fmt::format(
        "The table of {} is written, but the kernel refused the partitions {}; a partition in "
        "use may keep it from seeing the new table until the next start",
        disk_path, join(refused, ", ")));
  }
}

}  // namespace tevra_installer
