// The test disks themselves: a loop device a test attached stays its own
// while other programs attach and detach theirs, also when one of them
// detaches it by a name it used before.
#include "tests/support/loop_disk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/commands.h"
#include "core/disk/device/parted_objects.h"

namespace tevra_test {
namespace {

// The image the kernel has attached at the device, or nothing once it is free.
std::string backing_file(const std::string& device) {
  std::ifstream in("/sys/block/" + device.substr(device.rfind('/') + 1) + "/loop/backing_file");
  std::string path;
  std::getline(in, path);
  return path;
}

TEST(LoopDiskTest, StaysTheTestsWhenDetachedByNameAndGoesWithTheTest) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  std::string device;
  std::string image;
  {
    LoopDisk disk(64ull << 20);
    device = disk.device();
    image = disk.image().string();
    // Another program whose run used this name before, or made it up.
    tevra_installer::run_command({"losetup", "--detach", device},
                                 {.enable_logging = false, .expect_success = false});
    EXPECT_EQ(backing_file(device), image);
    const auto handle = tevra_installer::parted_device(device);
    EXPECT_EQ(handle->length * handle->sector_size, 64ll << 20);
  }
  EXPECT_NE(backing_file(device), image) << device << " is still attached";
}

}  // namespace
}  // namespace tevra_test
