#include "core/disk/device/disk_content.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/disk/device/device_reader.h"
#include "core/file_io.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

using ProbePtr = std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)>;

// libblkid counts partitions' places in 512-byte units whatever the sector size.
constexpr long long kBlkidUnit = 512;

[[noreturn]] void cannot_read(const std::string& path, int error) {
  throw std::runtime_error(translate_format("Cannot read device {path}: {reason}",
                                            fmt::arg("path", path),
                                            fmt::arg("reason", std::strerror(error))));
}

FileDescriptor open_disk(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    cannot_read(path, errno);
  return fd;
}

ProbePtr new_probe(int fd, long long offset, long long length, const std::string& path) {
  errno = 0;
  ProbePtr probe(blkid_new_probe(), blkid_free_probe);
  if (!probe || blkid_probe_set_device(probe.get(), fd, offset, length) != 0)
    cannot_read(path, errno ? errno : EIO);
  return probe;
}

std::optional<std::string> lookup(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  std::size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data)
    return std::nullopt;
  // The length counts the terminating zero.
  return std::string(data, length > 0 ? length - 1 : 0);
}

// The one signature in a region, or none when there is none or more than
// one (left-overs beside each other name nothing for sure). A RAID
// signature wins over the file system in the member's data area.
std::optional<FoundContent> probe_superblocks(int fd, long long offset, long long length,
                                              const std::string& path, bool raid_only = false) {
  ProbePtr probe = new_probe(fd, offset, length, path);
  blkid_probe_enable_superblocks(probe.get(), 1);
  if (raid_only)
    blkid_probe_filter_superblocks_usage(probe.get(), BLKID_FLTR_ONLYIN, BLKID_USAGE_RAID);
  blkid_probe_set_superblocks_flags(probe.get(),
                                    BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_VERSION);
  const int rc = blkid_do_safeprobe(probe.get());
  if (rc == -1)
    cannot_read(path, errno ? errno : EIO);
  if (rc != 0)
    return std::nullopt;
  auto type = lookup(probe.get(), "TYPE");
  if (!type || type->empty())
    return std::nullopt;
  return FoundContent{*type, lookup(probe.get(), "VERSION"), lookup(probe.get(), "LABEL")};
}

std::optional<UnreadableTable> probe_table(int fd, const std::string& path) {
  ProbePtr probe = new_probe(fd, 0, 0, path);
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  // A GPT whose protective MBR is damaged is still read.
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_FORCE_GPT);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  blkid_parttable root = list ? blkid_partlist_get_table(list) : nullptr;
  if (!root)
    return std::nullopt;
  const char* type = blkid_parttable_get_type(root);
  UnreadableTable table{.type = type ? type : ""};
  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition partition = blkid_partlist_get_partition(list, i);
    // An extended partition only holds the logical ones, listed themselves.
    if (!partition || blkid_partition_is_extended(partition))
      continue;
    const int number = blkid_partition_get_partno(partition);
    const long long start = blkid_partition_get_start(partition) * kBlkidUnit;
    const long long length = blkid_partition_get_size(partition) * kBlkidUnit;
    table.partitions.push_back({.path = partition_node_path(path, number),
                                .number = number,
                                .start = start,
                                .length = length,
                                .content = probe_superblocks(fd, start, length, path)});
  }
  return table;
}

// The md driver's superblock magic: little-endian in metadata 1.x, in the
// byte order of the machine that wrote it in 0.90.
constexpr std::uint32_t kMdMagic = 0xa92b4efc;

// Where a software RAID member of `length` bytes keeps its superblock, as
// the md driver puts it and libblkid looks for it: 0.90 in the last 64
// KiB-aligned 64 KiB, 1.0 8 KiB before the end rounded down to 4 KiB, 1.1
// at the start, 1.2 4 KiB in.
std::vector<long long> md_superblock_offsets(long long length) {
  constexpr long long k64KiB = 64 * 1024;
  constexpr long long k4KiB = 4 * 1024;
  std::vector<long long> offsets;
  if (length > k64KiB)
    offsets.push_back((length & ~(k64KiB - 1)) - k64KiB);
  if (length > 2 * k4KiB)
    offsets.push_back((length & ~(k4KiB - 1)) - 2 * k4KiB);
  offsets.push_back(0);
  if (length > k4KiB)
    offsets.push_back(k4KiB);
  return offsets;
}

// libparted flushed the disk's cache as it opened the disk, and libblkid
// turns read-ahead off: asked for at once, the superblock places of all
// partitions are read from the disk side by side, not one after another.
void read_ahead_md_superblocks(int fd, const std::vector<ProbedRegion>& regions) {
  for (const ProbedRegion& region : regions) {
    if (region.probe != RegionProbe::PartitionRaidMember)
      continue;
    for (const long long offset : md_superblock_offsets(region.length))
      ::posix_fadvise(fd, region.start + offset, sizeof kMdMagic, POSIX_FADV_WILLNEED);
  }
}

bool holds_md_magic(int fd, const ProbedRegion& region, const std::string& path) {
  for (const long long offset : md_superblock_offsets(region.length)) {
    std::uint32_t word = 0;
    const ssize_t got = ::pread(fd, &word, sizeof word, region.start + offset);
    if (got < 0)
      cannot_read(path, errno);
    if (got == sizeof word && (word == kMdMagic || word == __builtin_bswap32(kMdMagic)))
      return true;
  }
  return false;
}

}  // namespace

bool is_raid_member(const FoundContent& content) {
  return content.type.ends_with("_raid_member");
}

std::string content_name(const FoundContent& content) {
  if (content.type == "crypto_LUKS") {
    return translate_format("LUKS{version} encrypted volume",
                            fmt::arg("version", content.version.value_or("")));
  }
  if (content.type == "LVM2_member")
    return translate("LVM physical volume");
  if (is_raid_member(content))
    return translate("RAID member");
  if (content.type == "vfat" && content.version) {
    // "fat12", as libparted names FAT16 and FAT32.
    std::string name = *content.version;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
  }
  return content.type;
}

std::optional<std::string> WholeDiskContent::text() const {
  if (content)
    return content_name(*content);
  if (table) {
    return translate_format("unreadable {table} partition table",
                            fmt::arg("table", table->type == "dos" ? "msdos" : table->type));
  }
  return std::nullopt;
}

std::string partition_node_path(const std::string& disk_path, int number) {
  const bool ends_in_digit =
      !disk_path.empty() && std::isdigit(static_cast<unsigned char>(disk_path.back()));
  return disk_path + (ends_in_digit ? "p" : "") + std::to_string(number);
}

WholeDiskContent probe_whole_disk(const std::string& path, bool with_table) {
  const FileDescriptor fd = open_disk(path);
  WholeDiskContent result;
  result.content = probe_superblocks(fd.get(), 0, 0, path);
  if (!result.content && with_table)
    result.table = probe_table(fd.get(), path);
  return result;
}

RegionProber::RegionProber(std::string disk_path, std::vector<ProbedRegion> regions)
    : disk_path_(std::move(disk_path)), regions_(std::move(regions)) {
  if (regions_.empty())
    return;
  fd_ = open_disk(disk_path_);
  read_ahead_md_superblocks(fd_.get(), regions_);
}

std::vector<std::optional<FoundContent>> RegionProber::probe() const {
  std::vector<std::optional<FoundContent>> result;
  for (const ProbedRegion& region : regions_) {
    if (region.probe == RegionProbe::Everything)
      result.push_back(probe_superblocks(fd_.get(), region.start, region.length, disk_path_));
    else
      result.push_back(probe_raid_member(region));
  }
  return result;
}

std::optional<std::string> RegionProber::label(std::size_t index, Filesystem found) const {
  const ProbedRegion& region = regions_.at(index);
  return detail::probe_filesystem_at(fd_.get(), region.start, region.length, disk_path_,
                                     detail::ProbeScope::FileSystemLabel, found)
      .label;
}

std::optional<FoundContent> RegionProber::probe_raid_member(const ProbedRegion& region) const {
  if (region.probe == RegionProbe::PartitionRaidMember &&
      !holds_md_magic(fd_.get(), region, disk_path_)) {
    return std::nullopt;
  }
  auto found = probe_superblocks(fd_.get(), region.start, region.length, disk_path_, true);
  // libblkid counts LVM physical volumes as RAID too.
  if (found && !is_raid_member(*found))
    found.reset();
  return found;
}

}  // namespace tevra_installer
