#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/file_io.h"
#include "tests/support/test_support.h"

namespace tevra_test {

// A sparse disk image in a temporary folder, attached as a loop device, with
// partition scanning unless asked otherwise. The device is detached and the image removed when the
// object goes, whatever the test's outcome. Needs root.
// The object holds the device open from the moment it claims it until it goes, and the device
// detaches itself when its last descriptor closes: another program that detaches it by its name
// (a name it used before, now this disk's) only marks it for that, and the name stays this
// disk's for as long as the object lives. No name is ever detached: one let go of may be another's
// the moment after.
class LoopDisk {
 public:
  struct Options {
    // Without it the kernel makes no partition nodes, whatever the label holds.
    bool partition_scan = true;
    // The logical sector size the device shows: 512 or 4096.
    unsigned sector_size = 512;
    // Writes to the image before it is attached.
    std::function<void(const std::string& image)> prepare;
  };

  explicit LoopDisk(std::uint64_t size_bytes = 256ull << 20) : LoopDisk(size_bytes, Options{}) {}
  LoopDisk(std::uint64_t size_bytes, const Options& options);
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  // Root and a usable /dev/loop-control; tests GTEST_SKIP otherwise.
  static bool available();

  const std::string& device() const { return device_; }
  const std::filesystem::path& image() const { return image_; }
  std::uint64_t size_bytes() const { return size_bytes_; }

  // "/dev/loopNpK"; the node may not exist yet.
  std::string partition_path(int number) const;
  // The partition's path once its node exists (bounded wait); throws when it
  // does not appear. Without udev the kernel's devtmpfs makes the node.
  std::string wait_for_partition(int number) const;

 private:
  // Claims a free device for the image, with the options, and holds it.
  void attach(int image_fd, const Options& options);

  TempDir dir_;
  std::filesystem::path image_;
  std::uint64_t size_bytes_;
  std::string device_;
  tevra_installer::FileDescriptor held_;
};

}  // namespace tevra_test
