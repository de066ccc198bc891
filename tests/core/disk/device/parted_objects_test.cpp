#include "core/disk/device/parted_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "core/commands.h"
#include "core/text_utils.h"
#include "tests/support/test_support.h"

namespace {

// The settings keep their devices until the installer ends and let them go
// while it ends. glibc is told to fill freed memory (and to keep no freed
// blocks aside per thread, which it would not fill), so that letting a device
// go through anything already destroyed crashes every time, not now and then.
TEST(PartedDevices, ADeviceKeptUntilTheProgramEndsIsLetGoCleanly) {
  const tevra_test::TempDir dir;
  const std::string image = dir.write("disk.img", std::string(1 << 20, '\0')).string();
  const auto ended = tevra_installer::run_command(
      {"env", "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165",
       DEVICE_KEPT_UNTIL_EXIT_PROGRAM, image},
      {.enable_logging = false, .expect_success = false});
  EXPECT_EQ(ended.code, 0) << tevra_installer::join(ended.stdout, "\n");
}

}  // namespace
