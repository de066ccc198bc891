#include "core/setup/oem/hostname.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;

TEST(HostnameInstallOEM, ModifyLineRenamesOnlyTheFirstNameAfterAnIPv4Address) {
  struct Case {
    std::string line;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"127.0.1.1\told-pc", "127.0.1.1\tnew-pc"},
      {"127.0.1.1 old-pc", "127.0.1.1\tnew-pc"},
      {"  10.0.0.5   old-pc old-pc.example.org # lab", "10.0.0.5\tnew-pc"},
      {"127.0.0.1 localhost old-pc", std::nullopt},
      {"# 127.0.1.1 old-pc", std::nullopt},
      {"   #127.0.1.1 old-pc", std::nullopt},
      {"::1 old-pc", std::nullopt},
      {"fe80::1 old-pc", std::nullopt},
      {"127.0.1.1x old-pc", std::nullopt},
      {"127.0.1.1 old-pc2", std::nullopt},
      {"127.0.1.1 old-pc.lan", std::nullopt},
      {"127.0.1.1 oldXpc", std::nullopt},
      {"old-pc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostnameInstallOEM::modify_line(c.line, "old-pc", "new-pc"), c.result) << c.line;
  // A dot is a dot, not any character.
  EXPECT_EQ(HostnameInstallOEM::modify_line("127.0.1.1 oldXpc", "old.pc", "new"), std::nullopt);
  EXPECT_EQ(HostnameInstallOEM::modify_line("127.0.1.1 old.pc", "old.pc", "new"), "127.0.1.1\tnew");
  EXPECT_EQ(HostnameInstallOEM::modify_line("127.0.1.1 ", "", "new"), std::nullopt);
}

namespace {

class HostnameInstallOEMTest : public ::testing::Test {
 protected:
  HostnameInstallOEMTest() {
    root.write("etc/hostname", "old-pc\n");
    step.chroot = Chroot(root.path());
    step.runner = [this](const Strings& argv, const RunOptions&) {
      calls.push_back(argv);
      return CommandResult(0, hostname_output, {});
    };
  }

  tevra_test::SetupSettings settings;
  tevra_test::TempDir root;
  HostnameInstallOEM step;
  std::vector<Strings> calls;
  // The name of the machine the tests run on, which is not the system they
  // configure.
  Strings hostname_output{"this-machine"};
};

}  // namespace

TEST_F(HostnameInstallOEMTest, RebuildsTheOldNamesLinesOfTheHostsFile) {
  SettingsManager::hostname->hostname = "new-pc";
  root.write("etc/hosts",
             "127.0.0.1\tlocalhost\n"
             "127.0.1.1\told-pc extra\n"
             "# 127.0.1.1 old-pc\n"
             "192.168.1.7 old-pc\n"
             "::1 localhost ip6-localhost\n"
             "10.1.1.1 old-pc");
  step.install();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(tevra_test::read_text(root / "etc/hostname"), "new-pc\n");
  EXPECT_EQ(tevra_test::read_text(root / "etc/hosts"),
            "127.0.0.1\tlocalhost\n"
            "127.0.1.1\tnew-pc\n"
            "# 127.0.1.1 old-pc\n"
            "192.168.1.7\tnew-pc\n"
            "::1 localhost ip6-localhost\n"
            "10.1.1.1\tnew-pc\n");
}

TEST_F(HostnameInstallOEMTest, WithoutAnOldLineTheDefaultLineIsAdded) {
  root.write("etc/hosts", "127.0.0.1 localhost\n");
  step.set_hosts();
  EXPECT_EQ(tevra_test::read_text(root / "etc/hosts"),
            "127.0.0.1 localhost\n127.0.1.1\ttevra-pc\n");
}

TEST_F(HostnameInstallOEMTest, TheSameNameStillGetsTheTwoFieldForm) {
  root.write("etc/hostname", "tevra-pc\n");
  root.write("etc/hosts", "127.0.1.1 tevra-pc tevra-pc.local\n");
  step.set_hosts();
  EXPECT_EQ(tevra_test::read_text(root / "etc/hosts"), "127.0.1.1\ttevra-pc\n");
}

TEST_F(HostnameInstallOEMTest, AHostileNewNameWritesNothing) {
  root.write("etc/hosts", "127.0.1.1 old-pc\n");
  for (const std::string name : {"new\n10.0.0.1 bank.example", "a b", "x;reboot", ""}) {
    SettingsManager::hostname->hostname = name;
    EXPECT_THROW(step.install(), std::runtime_error);
    EXPECT_THROW(step.set_hosts(), std::runtime_error);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(tevra_test::read_text(root / "etc/hostname"), "old-pc\n");
  EXPECT_EQ(tevra_test::read_text(root / "etc/hosts"), "127.0.1.1 old-pc\n");
}

TEST_F(HostnameInstallOEMTest, ASystemWithoutAHostNameFailsTheStep) {
  root.write("etc/hosts", "127.0.1.1 old-pc\n");
  root.write("etc/hostname", "");
  EXPECT_THROW(step.set_hosts(), std::out_of_range);
  EXPECT_EQ(tevra_test::read_text(root / "etc/hosts"), "127.0.1.1 old-pc\n");
}

// The name being replaced is that of the system the step configures: the
// running machine's own on "/", else the one its root's /etc/hostname holds.
TEST_F(HostnameInstallOEMTest, TheOldNameIsTheConfiguredSystems) {
  EXPECT_EQ(step.old_hostname(), "old-pc");
  EXPECT_TRUE(calls.empty());
  step.chroot = Chroot("/");
  EXPECT_EQ(step.old_hostname(), "this-machine");
  EXPECT_EQ(calls, std::vector<Strings>{{"hostname"}});
  hostname_output = {};
  EXPECT_THROW(step.old_hostname(), std::out_of_range);
}
