#include "core/setup/oem/setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/setup/oem/hostname.h"
#include "core/setup/oem/user.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;

namespace {

class FakeHostname : public HostnameInstallOEM {
 public:
  explicit FakeHostname(Strings& calls) : calls_(calls) {}
  void install() override { calls_.push_back("hostname"); }

 private:
  Strings& calls_;
};

class FakeUser : public UserInstallOEM {
 public:
  FakeUser(Strings& calls, bool fail) : calls_(calls), fail_(fail) {}
  void install() override {
    calls_.push_back("user");
    if (fail_)
      throw std::runtime_error("no user");
  }

 private:
  Strings& calls_;
  bool fail_;
};

}  // namespace

TEST(SetupOEM, HostNameThenUserOnTheRunningSystemAndOneReport) {
  tevra_test::SetupSettings settings;
  for (bool fail : {false, true}) {
    Strings calls;
    std::vector<bool> finished;
    ProgressManager::set_progress_callback([&](int value, const std::string& text) {
      calls.push_back(std::to_string(value) + " " + text);
    });
    ProgressManager::set_finished_callback(
        [&](InstallationStatus& status) { finished.push_back(status.error); });
    SetupOEM setup;
    EXPECT_EQ(typeid(*setup.hostname), typeid(HostnameInstallOEM));
    EXPECT_EQ(typeid(*setup.user), typeid(UserInstallOEM));
    setup.hostname = std::make_unique<FakeHostname>(calls);
    setup.user = std::make_unique<FakeUser>(calls, fail);
    tevra_test::LogSpy log;
    EXPECT_NO_THROW(setup.setup());
    EXPECT_EQ(calls, (Strings{"0 Setting hostname", "hostname", "50 Creating users", "user"}));
    EXPECT_EQ(finished, std::vector<bool>{fail});
    EXPECT_EQ(log.lines().size(), fail ? 1u : 0u);
  }
}
