#include "core/disk/device/device_reader.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/translator.h"
#include "core/utils.h"  // core Utils; "utils.h" here is this folder's

namespace tevra_installer {

namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;

UdevPtr open_udev() {
  UdevPtr context(udev_new());
  if (!context)
    throw std::runtime_error("udev_new failed");
  return context;
}

std::string_view text_or_empty(const char* value) {
  return value ? value : "";
}

// Display texts come from the hardware: keep them on one line and trimmed.
std::string clean_model(std::string_view raw) {
  std::string model;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    model += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  const auto first = model.find_first_not_of(' ');
  if (first == std::string::npos)
    return "";
  return model.substr(first, model.find_last_not_of(' ') - first + 1);
}

std::uint64_t size_bytes(udev_device* device) {
  // sysfs counts in 512-byte units whatever the logical sector size.
  const char* sectors = udev_device_get_sysattr_value(device, "size");
  if (!sectors)
    return 0;
  return std::strtoull(sectors, nullptr, 10) * 512;
}

BlockDevice make_device(udev_device* device) {
  BlockDevice result;
  result.device_node = text_or_empty(udev_device_get_devnode(device));
  result.size_bytes = size_bytes(device);
  // sysfs always has the model when the driver reports one; the udev database,
  // present only with a running daemon, is the second source.
  result.model = clean_model(text_or_empty(udev_device_get_sysattr_value(device, "device/model")));
  if (result.model.empty()) {
    std::string model(text_or_empty(udev_device_get_property_value(device, "ID_MODEL")));
    std::replace(model.begin(), model.end(), '_', ' ');
    result.model = clean_model(model);
  }
  return result;
}

UdevDevicePtr device_of_block_node(udev* context, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return nullptr;
  return UdevDevicePtr(udev_device_new_from_devnum(context, 'b', st.st_rdev));
}

bool is_whole_disk(udev_device* device) {
  return text_or_empty(udev_device_get_devtype(device)) == "disk";
}

bool sysattr_is_one(udev_device* device, const char* name) {
  return text_or_empty(udev_device_get_sysattr_value(device, name)) == "1";
}

// Kernel names of block devices that are not disks one installs on: virtual
// devices, stacked devices (device-mapper and software RAID are built from
// the disks that are listed themselves), network blocks, floppies, optical drives.
bool is_excluded_kind(std::string_view name) {
  for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "md", "nbd", "fd", "sr"}) {
    if (name.substr(0, prefix.size()) == prefix)
      return true;
  }
  return false;
}

// Numbers inside device paths compare by value: sdb < sdaa, nvme0n2 < nvme0n10.
bool natural_less(std::string_view a, std::string_view b) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t i_end = i, j_end = j;
      while (i_end < a.size() && is_digit(a[i_end]))
        ++i_end;
      while (j_end < b.size() && is_digit(b[j_end]))
        ++j_end;
      std::string_view x = a.substr(i, i_end - i), y = b.substr(j, j_end - j);
      while (x.size() > 1 && x.front() == '0')
        x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0')
        y.remove_prefix(1);
      if (x.size() != y.size())
        return x.size() < y.size();
      if (x != y)
        return x < y;
      i = i_end;
      j = j_end;
    } else {
      if (a[i] != b[j])
        return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

std::vector<std::string> split_device_list(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = list.find_first_of(":,", start);
    const auto item = list.substr(start, end == std::string_view::npos ? end : end - start);
    const auto first = item.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      names.emplace_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return names;
}

// The test environment runs the installers for real against disk images:
// only loop devices that the tester attached are offered, never a real disk.
std::vector<BlockDevice> test_environment_devices(udev* context) {
  const char* list = std::getenv("TEVRA_INSTALLER_DEVICES");
  std::vector<BlockDevice> devices;
  for (const auto& name : split_device_list(text_or_empty(list))) {
    auto device = device_of_block_node(context, name);
    const bool attached_loop =
        device && is_whole_disk(device.get()) &&
        text_or_empty(udev_device_get_sysname(device.get())).substr(0, 4) == "loop" &&
        udev_device_get_sysattr_value(device.get(), "loop/backing_file") != nullptr &&
        size_bytes(device.get()) > 0;
    if (!attached_loop) {
      throw std::runtime_error(fmt::format(
          "TEVRA_INSTALLER_DEVICES names {}, which is not an attached loop device", name));
    }
    BlockDevice block = make_device(device.get());
    const bool seen = std::any_of(devices.begin(), devices.end(), [&](const BlockDevice& d) {
      return d.device_node == block.device_node;
    });
    if (!seen)
      devices.push_back(std::move(block));
  }
  return devices;
}

std::string size_text(std::uint64_t bytes) {
  // The same units as disk sizes elsewhere in the installer.
  double value = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const char* unit = "Mb";
  if (value / 1024.0 > 1.0) {
    value /= 1024.0;
    unit = "Gb";
    if (value / 1024.0 > 1.0) {
      value /= 1024.0;
      unit = "Tb";
    }
  }
  return fmt::format("{:.2f} {}", value, translate(unit));
}

}  // namespace

std::vector<BlockDevice> DeviceReader::all_physical_devices() {
  UdevPtr context = open_udev();
  if (Utils::is_test_environment())
    return test_environment_devices(context.get());

  UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
  if (!enumerate)
    throw std::runtime_error("udev_enumerate_new failed");
  udev_enumerate_add_match_subsystem(enumerate.get(), "block");
  udev_enumerate_scan_devices(enumerate.get());

  std::vector<BlockDevice> devices;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevDevicePtr device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device || !is_whole_disk(device.get()))
      continue;
    if (is_excluded_kind(text_or_empty(udev_device_get_sysname(device.get()))))
      continue;
    if (sysattr_is_one(device.get(), "ro") || sysattr_is_one(device.get(), "hidden"))
      continue;
    BlockDevice block = make_device(device.get());
    if (block.device_node.empty() || block.size_bytes == 0)
      continue;
    devices.push_back(std::move(block));
  }
  std::sort(devices.begin(), devices.end(), [](const BlockDevice& a, const BlockDevice& b) {
    return natural_less(a.device_node, b.device_node);
  });
  return devices;
}

BlockDevice DeviceReader::path_to_device(const std::string& path) {
  UdevPtr context = open_udev();
  if (auto device = device_of_block_node(context.get(), path)) {
    BlockDevice block = make_device(device.get());
    if (!block.device_node.empty())
      return block;
  }
  return BlockDevice{.device_node = path};
}

std::string DeviceReader::device_string(const BlockDevice& device) {
  std::string text = device.device_node;
  if (!device.model.empty())
    text += " " + device.model;
  if (device.size_bytes > 0)
    text += " (" + size_text(device.size_bytes) + ")";
  return text;
}

std::string DeviceReader::type_device_string(InstallingType type,
                                             const std::optional<BlockDevice>& device) {
  if (type == InstallingType::Manual)
    return translate("Manual layout text");
  if (!device)
    return translate("No disk to install on");
  const std::string text = device_string(*device);
  // The console's type becomes Empty when the layout chosen is refused on the
  // disk; another layout may still apply.
  if (type == InstallingType::Empty)
    return translate_format("The chosen layout is refused on {device}", fmt::arg("device", text));
  return translate_format("Automatic layout on {device}", fmt::arg("device", text));
}

std::string DeviceReader::get_device_uuid(const std::string& partition_path) {
  const auto probed = detail::probe_filesystem(partition_path);
  if (!probed.uuid || probed.uuid->empty()) {
    throw std::runtime_error(translate_format("No file system with a UUID found on {path}",
                                              fmt::arg("path", partition_path)));
  }
  return *probed.uuid;
}

namespace detail {

namespace {

// libblkid's names of a file system of ours; none for Unknown.
std::vector<std::string> blkid_types(Filesystem filesystem) {
  switch (filesystem) {
    case Filesystem::Btrfs:
      return {"btrfs"};
    case Filesystem::Ext2:
    case Filesystem::Ext3:
    case Filesystem::Ext4:
      // libparted and libblkid may tell the generations apart differently.
      return {"ext2", "ext3", "ext4", "ext4dev"};
    case Filesystem::Fat16:
    case Filesystem::Fat32:
      return {"vfat"};
    case Filesystem::Jfs:
      return {"jfs"};
    case Filesystem::Xfs:
      return {"xfs"};
    case Filesystem::Swap:
      return {"swap"};
    case Filesystem::Unknown:
      break;
  }
  return {};
}

void filter_superblocks(blkid_probe probe, int flag, std::vector<std::string> types) {
  std::vector<char*> names;
  for (auto& type : types)
    names.push_back(type.data());
  names.push_back(nullptr);
  blkid_probe_filter_superblocks_type(probe, flag, names.data());
}

}  // namespace

namespace {

using ProbePtr = std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)>;

[[noreturn]] void cannot_read(const std::string& path, int error) {
  throw std::runtime_error(translate_format("Cannot read device {path}: {reason}",
                                            fmt::arg("path", path),
                                            fmt::arg("reason", std::strerror(error))));
}

ProbedFilesystem run_probe(blkid_probe probe, const std::string& path, ProbeScope scope,
                           std::optional<Filesystem> found) {
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  if (scope == ProbeScope::FileSystemLabel) {
    // Signatures of other kinds left over beside the file system do not hide its label.
    if (auto types = found ? blkid_types(*found) : std::vector<std::string>{}; !types.empty())
      filter_superblocks(probe, BLKID_FLTR_ONLYIN, std::move(types));
    else
      filter_superblocks(probe, BLKID_FLTR_NOTIN, {"zfs_member", "xfs_external_log"});
  }

  ProbedFilesystem result;
  const int rc = blkid_do_safeprobe(probe);
  if (rc == -1) {
    throw std::runtime_error(translate_format("Cannot read device {path}", fmt::arg("path", path)));
  }
  if (rc != 0)
    return result;  // 1: nothing found; -2: more than one signature

  result.identified = true;
  const auto lookup = [&](const char* name) -> std::optional<std::string> {
    const char* data = nullptr;
    std::size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data)
      return std::nullopt;
    // The length counts the terminating zero.
    return std::string(data, length > 0 ? length - 1 : 0);
  };
  result.type = lookup("TYPE");
  result.label = lookup("LABEL");
  result.uuid = lookup("UUID");
  return result;
}

}  // namespace

ProbedFilesystem probe_filesystem(const std::string& path, ProbeScope scope,
                                  std::optional<Filesystem> found) {
  errno = 0;
  ProbePtr probe(blkid_new_probe_from_filename(path.c_str()), blkid_free_probe);
  if (!probe)
    cannot_read(path, errno);
  return run_probe(probe.get(), path, scope, found);
}

ProbedFilesystem probe_filesystem_at(int fd, long long offset, long long length,
                                     const std::string& path, ProbeScope scope,
                                     std::optional<Filesystem> found) {
  errno = 0;
  ProbePtr probe(blkid_new_probe(), blkid_free_probe);
  if (!probe || blkid_probe_set_device(probe.get(), fd, offset, length) != 0)
    cannot_read(path, errno ? errno : EIO);
  return run_probe(probe.get(), path, scope, found);
}

namespace {

// The signature probes read many small areas near both ends of the device,
// one after another, and the ZFS probe four 256 KiB labels there. Asked for
// in one go, the kernel reads both ends side by side instead of in turn.
void read_ahead_probed_areas(int fd) {
  constexpr std::uint64_t kEnd = 512 * 1024;
  std::uint64_t size = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0 || size == 0)
    return;
  const std::uint64_t head = std::min(size, kEnd);
  ::posix_fadvise(fd, 0, static_cast<off_t>(head), POSIX_FADV_WILLNEED);
  if (size > head) {
    const std::uint64_t tail = std::max(head, size - kEnd);
    ::posix_fadvise(fd, static_cast<off_t>(tail), static_cast<off_t>(size - tail),
                    POSIX_FADV_WILLNEED);
  }
}

// Where a signature's magic lies on the device and how long it is.
struct Magic {
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// The signatures one probe of the device found, and the kinds of their
// superblocks ("ext4", "zfs_member").
struct Signatures {
  std::vector<Magic> magics;
  std::set<std::string> filesystems;
  bool all_kinds_known = true;
  bool table_found = false;

  // Whether the next pass may look for these superblock kinds alone. A
  // partition table hides some superblocks behind it (ZFS labels in the
  // area it covers) until it is gone.
  bool narrows_next_pass() const { return all_kinds_known && !table_found; }
};

// More passes than any device needs: a signature kind that keeps copies
// shows the next one to each pass.
constexpr int kMaxWipePasses = 4096;

// Probes the device for file-system, RAID and partition-table signatures,
// one per kind. With `only`, the superblock probes look for its kinds
// alone; they read most. The partition-table probes always run: one table
// hides another (a GPT its protective MBR) until it is gone. 0, or the error.
int find_signatures(int fd, const Signatures* only, Signatures& found) {
  std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(blkid_new_probe(),
                                                                         blkid_free_probe);
  errno = 0;
  if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
    return errno ? errno : EIO;
  blkid_probe_enable_superblocks(probe.get(), !only || !only->filesystems.empty());
  blkid_probe_set_superblocks_flags(probe.get(),
                                    BLKID_SUBLKS_TYPE | BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_BADCSUM);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_MAGIC | BLKID_PARTS_FORCE_GPT);
  if (only && !only->filesystems.empty()) {
    filter_superblocks(probe.get(), BLKID_FLTR_ONLYIN,
                       {only->filesystems.begin(), only->filesystems.end()});
  }

  const auto value = [&](const char* name) -> std::optional<std::string> {
    const char* data = nullptr;
    std::size_t length = 0;
    if (blkid_probe_lookup_value(probe.get(), name, &data, &length) != 0 || !data)
      return std::nullopt;
    return std::string(data, length);
  };
  int rc = 0;
  while ((rc = blkid_do_probe(probe.get())) == 0) {
    for (const bool superblock : {true, false}) {
      const auto offset = value(superblock ? "SBMAGIC_OFFSET" : "PTMAGIC_OFFSET");
      const auto magic = value(superblock ? "SBMAGIC" : "PTMAGIC");
      if (!offset || !magic || magic->empty())
        continue;
      found.magics.push_back({std::strtoull(offset->c_str(), nullptr, 10), magic->size()});
      if (!superblock) {
        found.table_found = true;
        continue;
      }
      if (const auto type = value("TYPE"); type && !type->empty())
        found.filesystems.insert(type->c_str());  // without the terminating zero
      else
        found.all_kinds_known = false;
    }
  }
  return rc < 0 ? (errno ? errno : EIO) : 0;
}

// Zeroes the four 256 KiB labels of a ZFS pool member: two at the start
// of the device, two at the end of its size rounded down to whole labels,
// and the unrounded end as well. 0, or the error.
int clear_zfs_labels(int fd) {
  constexpr std::uint64_t kLabel = 256 * 1024;
  std::uint64_t size = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      return errno;
    size = static_cast<std::uint64_t>(st.st_size);
  }
  const std::uint64_t rounded = size / kLabel * kLabel;
  const std::uint64_t tail = rounded >= 2 * kLabel ? rounded - 2 * kLabel : 0;
  const std::vector<char> zeros(kLabel, 0);
  for (const auto& [start, end] :
       {std::pair{std::uint64_t{0}, std::min(size, 2 * kLabel)}, std::pair{tail, size}}) {
    for (std::uint64_t at = start; at < end;) {
      const std::size_t length = std::min<std::uint64_t>(zeros.size(), end - at);
      if (::pwrite(fd, zeros.data(), length, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(length))
        return errno ? errno : EIO;
      at += length;
    }
  }
  return 0;
}

}  // namespace

void wipe_signatures(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  const auto fail = [&](int error) {
    throw std::runtime_error(translate_format("Cannot wipe device {path}: {reason}",
                                              fmt::arg("path", path),
                                              fmt::arg("reason", std::strerror(error))));
  };
  if (fd < 0)
    fail(errno);
  read_ahead_probed_areas(fd);
  int error = 0;
  // Each pass erases the first signature of every kind it finds. A kind
  // that keeps another copy (a GPT's backup header) shows
  // it to the next pass, which looks for the superblock kinds found before
  // only, unless a table went too. The erasures are ordinary writes: every
  // pass reads the device as the ones before left it, and one fsync writes
  // them all through.
  std::set<std::uint64_t> erased;
  std::optional<Signatures> previous;
  for (int pass = 0; !error; ++pass) {
    Signatures found;
    error = find_signatures(fd, previous && previous->narrows_next_pass() ? &*previous : nullptr,
                            found);
    if (error || found.magics.empty())
      break;
    std::set<std::uint64_t> this_pass;
    if (found.filesystems.count("zfs_member")) {
      // Erased one uberblock at a time, a member keeps what libblkid stops
      // looking at once too few are left: the rest of the uberblocks and
      // the pool's name/value pairs, which ZFS tools still read.
      error = clear_zfs_labels(fd);
      if (error)
        break;
    }
    for (const Magic& magic : found.magics) {
      if (!this_pass.insert(magic.offset).second)
        continue;
      // A magic found again where it was erased: the write did not take.
      if (erased.count(magic.offset) || pass >= kMaxWipePasses) {
        error = EIO;
        break;
      }
      const std::vector<char> zeros(magic.length, 0);
      if (::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(magic.offset)) !=
          static_cast<ssize_t>(zeros.size())) {
        error = errno ? errno : EIO;
        break;
      }
    }
    erased.insert(this_pass.begin(), this_pass.end());
    previous = std::move(found);
  }
  if (!error && ::fsync(fd) != 0)
    error = errno;
  ::close(fd);
  if (error)
    fail(error);
}

}  // namespace detail

}  // namespace tevra_installer
