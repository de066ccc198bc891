// Disk layouts on a machine without disks (the test environment offers only
// the loop devices it is given, here none): the per-disk cache and how a
// failing template is remembered. The loop-device tests configure real disks.
#include "core/disk/device/disks_layout.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

using tevra_test::ScopedEnv;

// Both placeholders are filled in when a layout is applied: for "/dev/sdz" the first line becomes
// "-disk -path /dev/sdz -table msdos -bootable".
const char* kTemplate =
    "-disk -path {device} -table {table} -bootable\n"
    "-partition -size max -filesystem ext4 -mountpoint /\n";

class DisksLayoutTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so both variables are set before a test body creates
  // its layout.
  ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  ScopedEnv devices_{"TEVRA_INSTALLER_DEVICES", ""};
};

TEST_F(DisksLayoutTest, ManualLayoutGivesTheDisksAsTheyAreOncePerPath) {
  DisksLayout layout("Manual");
  EXPECT_FALSE(layout.can_used_on_device());
  EXPECT_EQ(layout.layout_config_file(), nullptr);
  EXPECT_EQ(layout.to_string(), "Manual");
  EXPECT_TRUE(DisksLayout::read_system_devices().empty());

  const auto first = layout.system_state("/dev/sda");
  ASSERT_TRUE(first);
  // A manual layout doesn't require the disk to exist: an absent path gives an empty state, where
  // a template raises.
  EXPECT_TRUE(first->devices_states().empty());
  // These compare pointers, not contents: one object per path, and the call without a path has its
  // own.
  EXPECT_EQ(layout.system_state("/dev/sda"), first);
  EXPECT_NE(layout.system_state("/dev/sdb"), first);
  EXPECT_NE(layout.system_state(), first);

  // Passing true skips the cached state and stores the new one in its place, so the next plain
  // call returns the replacement.
  const auto again = layout.system_state("/dev/sda", true);
  EXPECT_NE(again, first);
  EXPECT_EQ(layout.system_state("/dev/sda"), again);
}

TEST_F(DisksLayoutTest, FailingTemplateRaisesOnceThenGivesNothingUntilReset) {
  DisksLayout layout("Standard", LayoutConfigFile(kTemplate, {.name = "Standard"}));
  EXPECT_TRUE(layout.can_used_on_device());
  ASSERT_NE(layout.layout_config_file(), nullptr);
  EXPECT_EQ(layout.layout_config_file()->name(), "Standard");

  try {
    layout.system_state("/dev/sdz");
    FAIL() << "no exception";
  } catch (const ConfigException& e) {
    EXPECT_EQ(e.message(), "Device \"/dev/sdz\" not found");
    ASSERT_TRUE(e.block_data());
    // The exception carries the block with its placeholders already filled in, so the user sees
    // the disk that was tried.
    EXPECT_EQ(e.block_data()->to_string(), "-disk -path /dev/sdz -table msdos -bootable");
    EXPECT_EQ(e.code(), 1);
  }
  // The failure itself is cached: a repeated call returns null instead of raising, so callers must
  // handle both outcomes. Passing true tries again, raises again, and leaves the failure
  // remembered once more.
  EXPECT_EQ(layout.system_state("/dev/sdz"), nullptr);
  EXPECT_THROW(layout.system_state("/dev/sdz", true), ConfigException);
  EXPECT_EQ(layout.system_state("/dev/sdz"), nullptr);
}

TEST_F(DisksLayoutTest, TemplateWithoutTargetDiskIsAnError) {
  DisksLayout layout("Standard", LayoutConfigFile(kTemplate));
  // Without a path there is nothing to put in for {device}. This failure is remembered in the same
  // way.
  EXPECT_THROW(layout.system_state(), ConfigException);
  EXPECT_EQ(layout.system_state(), nullptr);
}

}  // namespace
}  // namespace tevra_installer
