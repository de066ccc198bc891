/*
 * Puts a recording object in place of the active power control and checks that the Utils calls
 * reach it until it is removed. The active object is shared by the whole process.
 */
#include "core/power_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utils.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

using ::testing::ElementsAre;

class RecordingPower : public PowerControl {
 public:
  void poweroff() override { calls.push_back("poweroff"); }
  void reboot() override { calls.push_back("reboot"); }
  std::vector<std::string> calls;
};

TEST(PowerControlTest, UtilsGoThroughTheReplacementUntilItIsTakenBack) {
  // Needed for the last part: once the replacement is gone, this setting makes the power-off a
  // logged skip.
  tevra_test::ScopedEnv test_environment("TEVRA_INSTALLER_TEST", "1");
  auto recording = std::make_shared<RecordingPower>();
  PowerControl::set_active(recording);
  Utils::poweroff();
  Utils::reboot();
  EXPECT_THAT(recording->calls, ElementsAre("poweroff", "reboot"));

  PowerControl::set_active(nullptr);
  tevra_test::LogSpy spy;
  Utils::poweroff();
  EXPECT_EQ(recording->calls.size(), 2u);
  EXPECT_THAT(spy.lines(), ElementsAre("test environment: power-off skipped"));
}

}  // namespace
}  // namespace tevra_installer
