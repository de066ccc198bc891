#include "core/setup/common/user.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/manager.h"
#include "core/settings/user.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;

TEST(UserInstall, TheUserGetsAccountPasswordOnStandardInputAndTheSudoGroup) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings((dir / "target").string());
  dir.write("target/etc/group", "root:x:0:\naudio:x:29:\nsudo:x:27:\nstaff:x:50:\n");
  const std::string password = "e2e-Secret 1";
  SettingsManager::user->password = password;
  UserInstall step;
  step.chroot = Chroot((dir / "target").string());
  std::vector<Strings> calls;
  Strings stdins;
  step.runner = [&](const Strings& argv, const RunOptions& options) {
    calls.push_back(argv);
    stdins.push_back(options.stdin);
    return CommandResult(0, {}, {});
  };
  tevra_test::LogSpy log;

  step.install();

  const std::string root = (dir / "target").string();
  EXPECT_EQ(calls,
            (std::vector<Strings>{
                {"chroot", root, "adduser", "--gecos", "", "--disabled-password", "--", "anna"},
                {"chroot", root, "chpasswd"},
                {"chroot", root, "usermod", "--append", "--groups", "audio,sudo", "--", "anna"}}));
  EXPECT_EQ(stdins, (Strings{"", "anna:" + password + "\n", ""}));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
}

TEST(UserInstall, APasswordThePasswordHashingRefusesNeverReachesChpasswd) {
  tevra_test::SetupSettings settings;
  SettingsManager::user->password = std::string(9003, 'a');
  UserInstall step;
  Strings programs;
  step.runner = [&](const Strings& argv, const RunOptions&) {
    programs.push_back(argv.at(2));
    return CommandResult(0, {}, {});
  };
  EXPECT_THROW(step.check_settings(), std::runtime_error);
  EXPECT_THROW(step.setup_user_password(), std::runtime_error);
  EXPECT_TRUE(programs.empty());
}
