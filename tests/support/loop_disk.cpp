#include "tests/support/loop_disk.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/commands.h"
#include "core/disk/device/utils.h"

namespace tevra_test {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

// A device whose number another process took between the kernel's answer and our claim is busy;
// the kernel then names another.
constexpr int kAttachAttempts = 100;

tevra_installer::FileDescriptor open_device(const std::string& device) {
  tevra_installer::FileDescriptor fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
  // A device the kernel has just made gets its node a moment later without udev.
  if (!fd && errno == ENOENT && tevra_installer::PartitionUtils::wait_for_device_node(device))
    fd = tevra_installer::FileDescriptor(::open(device.c_str(), O_RDWR | O_CLOEXEC));
  return fd;
}

loop_config configuration(int image_fd, const std::string& image,
                          const LoopDisk::Options& options) {
  loop_config config{};
  config.fd = static_cast<__u32>(image_fd);
  config.block_size = options.sector_size;
  // Detached when the last descriptor of it closes, which is ours: see the header.
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (options.partition_scan ? LO_FLAGS_PARTSCAN : 0);
  image.copy(reinterpret_cast<char*>(config.info.lo_file_name), LO_NAME_SIZE - 1);
  return config;
}

}  // namespace

bool LoopDisk::available() {
  if (!is_root())
    return false;
  const int fd = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

LoopDisk::LoopDisk(std::uint64_t size_bytes, const Options& options)
    : image_(dir_ / "disk.img"), size_bytes_(size_bytes) {
  tevra_installer::FileDescriptor image(
      ::open(image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!image)
    fail("cannot create " + image_.string(), errno);
  if (::ftruncate(image.get(), static_cast<off_t>(size_bytes)) != 0)
    fail("cannot size " + image_.string(), errno);
  if (options.prepare)
    options.prepare(image_.string());
  attach(image.get(), options);
}

void LoopDisk::attach(int image_fd, const Options& options) {
  const tevra_installer::FileDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control)
    fail("cannot open /dev/loop-control to attach " + image_.string(), errno);
  const loop_config config = configuration(image_fd, image_.string(), options);
  for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0)
      fail("no free loop device for " + image_.string(), errno);
    const std::string device = "/dev/loop" + std::to_string(number);
    tevra_installer::FileDescriptor fd = open_device(device);
    if (!fd)
      fail("cannot open " + device + " to attach " + image_.string(), errno);
    if (::ioctl(fd.get(), LOOP_CONFIGURE, &config) == 0) {
      device_ = device;
      held_ = std::move(fd);
      return;
    }
    if (errno != EBUSY)
      fail("cannot attach " + image_.string() + " to " + device, errno);
  }
  throw std::runtime_error("every free loop device was taken by another process before " +
                           image_.string() + " could be attached to it");
}

LoopDisk::~LoopDisk() {
  try {
    // Without a partition scan the kernel keeps the partitions libparted
    // added to the device after it is detached, at this image's offsets, and
    // shows them on the next image attached there. The name is still this
    // disk's: the device is held.
    tevra_installer::run_command({"partx", "-d", device_},
                                 {.redirect_stderr = false, .expect_success = false});
  } catch (...) {
  }
  // The last descriptor of the device: the kernel detaches it now, or once a
  // program that still has it open lets it go.
  held_.reset();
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
