#include "core/setup/oem/setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/oem_mode_state.h"
#include "core/setup/oem/hostname.h"
#include "core/setup/oem/user.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// A step that records its run, and fails when its name is the one to fail.
template <typename Step>
class FakeStep : public Step {
 public:
  FakeStep(std::string name, Strings& calls, const std::string& failing)
      : name_(std::move(name)), calls_(calls), failing_(failing) {}
  void install() override {
    calls_.push_back(name_ + " in " + this->chroot.chroot());
    if (name_ == failing_)
      throw std::runtime_error(name_ + " failed");
  }

 private:
  std::string name_;
  Strings& calls_;
  const std::string& failing_;
};

// The OEM setup over a system root of the test's own, in OEM mode, every
// step replaced by a fake.
class SetupOEMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "needs root: the mode counts only in a root-owned file";
    tevra_test::install_oem_unit_programs(root);
    OemModeState(root.path()).enable("olga");
    ProgressManager::set_progress_callback([this](int value, const std::string& text) {
      calls.push_back(std::to_string(value) + " " + text);
    });
    ProgressManager::set_finished_callback([this](InstallationStatus& status) {
      finished.push_back(status.error);
      failed_steps = status.failed_steps;
    });
  }

  std::unique_ptr<SetupOEM> make_setup() {
    auto setup = std::make_unique<SetupOEM>();
    const std::string at = setup->chroot.chroot();
    setup->datetime = fake<DateTimeInstall>("datetime", at);
    setup->timezone = fake<TimezoneInstall>("timezone", at);
    setup->hostname = fake<HostnameInstallOEM>("hostname", at);
    setup->layout = fake<LayoutInstall>("layout", at);
    setup->locale = fake<LocaleInstall>("locale", at);
    setup->tasks = fake<TasksInstall>("tasks", at);
    setup->user = fake<UserInstallOEM>("user", at);
    setup->security = fake<SecurityInstall>("security", at);
    return setup;
  }
  template <typename Step>
  std::unique_ptr<Step> fake(const std::string& name, const std::string& at) {
    auto step = std::make_unique<FakeStep<Step>>(name, calls, failing);
    step->chroot = Chroot(at);
    return step;
  }

  tevra_test::TempDir root;
  tevra_test::ScopedEnv test{"TEVRA_INSTALLER_TEST", "1"};
  tevra_test::ScopedEnv system_root{"TEVRA_INSTALLER_SYSTEM_ROOT", root.path().string()};
  tevra_test::SetupSettings settings;
  std::string failing;
  Strings calls;
  std::vector<bool> finished;
  Strings failed_steps;
};

}  // namespace

TEST_F(SetupOEMTest, EveryStepWorksOnTheRunningSystem) {
  const SetupOEM setup;
  const std::vector<const InstallStep*> steps{
      setup.disk.get(),     setup.tasks.get(),    setup.security.get(),
      setup.datetime.get(), setup.timezone.get(), setup.hostname.get(),
      setup.layout.get(),   setup.locale.get(),   setup.user.get()};
  for (const InstallStep* step : steps)
    EXPECT_EQ(step->chroot.chroot(), root.path().string());
  EXPECT_EQ(setup.chroot.chroot(), root.path().string());
}

TEST_F(SetupOEMTest, ASuccessfulRunAppliesTheChoicesAndSwitchesTheModeOff) {
  tevra_test::LogSpy log;
  make_setup()->setup();
  const std::string in = " in " + root.path().string();
  EXPECT_EQ(calls, (Strings{"0 Setting date and time", "datetime" + in, "11 Setting timezone",
                            "timezone" + in, "22 Setting hostname", "hostname" + in,
                            "33 Setting keyboard layout", "layout" + in, "44 Setting system locale",
                            "locale" + in, "55 Installing packages", "tasks" + in,
                            "66 Creating users", "user" + in, "77 Finalizing installation",
                            "security" + in, "88 Switching OEM mode off"}));
  EXPECT_EQ(finished, std::vector<bool>{false});
  const OemModeState state(root.path());
  EXPECT_FALSE(state.enabled());
  EXPECT_FALSE(fs::exists(state.unit_file()));
  EXPECT_EQ(log.lines(), Strings{"Installation completed successfully"});
}

// A failed run leaves the mode on, so the configuration comes back at the
// next boot; the failure is logged and reported with its step.
TEST_F(SetupOEMTest, AFailedRunKeepsTheModeOnAndReportsTheFailure) {
  for (const std::string step : {"timezone", "user", "security"}) {
    SCOPED_TRACE(step);
    failing = step;
    finished.clear();
    tevra_test::LogSpy log;
    make_setup()->setup();
    EXPECT_EQ(finished, std::vector<bool>{true});
    ASSERT_EQ(failed_steps.size(), 1u);
    EXPECT_NE(failed_steps[0].find(step + " failed"), std::string::npos) << failed_steps[0];
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(step + " failed"), std::string::npos);
    EXPECT_TRUE(OemModeState(root.path()).enabled());
    EXPECT_EQ(OemModeState(root.path()).unit_problem(), std::nullopt);
  }
}

// In the test environment the running system is this machine unless a root
// is named: nothing runs there.
TEST_F(SetupOEMTest, TheTestEnvironmentNeverConfiguresThisMachine) {
  tevra_test::ScopedEnv no_root("TEVRA_INSTALLER_SYSTEM_ROOT", std::nullopt);
  tevra_test::LogSpy log;
  make_setup()->setup();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(finished, std::vector<bool>{true});
}
