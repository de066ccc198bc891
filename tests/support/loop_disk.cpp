#include "tests/support/loop_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/device/utils.h"

namespace tevra_test {

namespace {

bool has_losetup() {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    if (::access((std::string(dir) + "/losetup").c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

bool LoopDisk::available() {
  if (!is_root() || !has_losetup())
    return false;
  const int fd = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

LoopDisk::LoopDisk(std::uint64_t size_bytes, const Options& options)
    : image_(dir_ / "disk.img"), size_bytes_(size_bytes) {
  const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot create " + image_.string());
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size_bytes)) == 0;
  ::close(fd);
  if (!sized)
    throw std::runtime_error("cannot size " + image_.string());

  if (options.prepare)
    options.prepare(image_.string());

  std::vector<std::string> argv = {"losetup", "--find", "--show"};
  if (options.partition_scan)
    argv.push_back("--partscan");
  if (options.sector_size != 512) {
    argv.push_back("--sector-size");
    argv.push_back(std::to_string(options.sector_size));
  }
  argv.push_back(image_.string());
  auto result =
      tevra_installer::run_command(argv, {.redirect_stderr = false, .expect_success = false});
  if (result.is_fail() || result.stdout.empty()) {
    throw std::runtime_error("losetup could not attach " + image_.string());
  }
  device_ = result.stdout.front();
  while (!device_.empty() && (device_.back() == '\n' || device_.back() == '\r')) {
    device_.pop_back();
  }
  if (device_.rfind("/dev/loop", 0) != 0) {
    throw std::runtime_error("losetup gave an unexpected device: " + device_);
  }
}

LoopDisk::~LoopDisk() {
  try {
    // Without a partition scan the kernel keeps the partitions libparted
    // added to the device after it is detached, at this image's offsets, and
    // shows them on the next image attached there.
    tevra_installer::run_command({"partx", "-d", device_},
                                 {.redirect_stderr = false, .expect_success = false});
    tevra_installer::run_command({"losetup", "--detach", device_}, {.expect_success = false});
  } catch (...) {
  }
}

std::string LoopDisk::partition_path(int number) const {
  return device_ + "p" + std::to_string(number);
}

std::string LoopDisk::wait_for_partition(int number) const {
  const std::string path = partition_path(number);
  if (!tevra_installer::PartitionUtils::wait_for_device_node(path)) {
    throw std::runtime_error("partition node did not appear: " + path);
  }
  return path;
}

}  // namespace tevra_test
