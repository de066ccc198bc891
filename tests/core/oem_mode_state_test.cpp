#include "core/oem_mode_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/globvars.h"
#include "core/text_utils.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;
using tevra_test::TempDir;

// A system root with the installed graphical installer, as the unit needs.
class OemModeStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "needs root: only a root-owned state file counts";
    root_.write(fs::path(OemModeState::installer_program()).relative_path().string(), "#!/bin/sh\n",
                true);
  }
  void TearDown() override {
    oem_mode = false;
    oem_account.reset();
  }
  void write_state(const std::string& text, uid_t owner = 0, fs::perms perms = fs::perms(0644)) {
    const fs::path file = state_.state_file();
    fs::remove(file);
    root_.write(fs::relative(file, root_.path()).string(), text);
    ASSERT_EQ(::chown(file.c_str(), owner, 0), 0);
    fs::permissions(file, perms);
  }

  TempDir root_;
  OemModeState state_{root_.path()};
};

TEST_F(OemModeStateTest, SwitchingOnNamesTheAccountAndSwitchingOffRemovesEverything) {
  EXPECT_FALSE(state_.enabled());
  state_.enable("olga");
  EXPECT_TRUE(state_.enabled());
  EXPECT_EQ(state_.account(), "olga");
  EXPECT_EQ(state_.unit_problem(), std::nullopt);
  EXPECT_EQ(fs::canonical(state_.unit_link()), fs::canonical(state_.unit_file()));
  load_oem_mode(root_.path());
  EXPECT_TRUE(oem_mode);
  EXPECT_EQ(oem_account, "olga");

  state_.enable("olga");  // again: still one link, still on
  EXPECT_TRUE(state_.enabled());

  state_.disable();
  EXPECT_FALSE(state_.enabled());
  for (const fs::path& gone : {state_.state_file(), state_.unit_file(), state_.unit_link()})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  load_oem_mode(root_.path());
  EXPECT_FALSE(oem_mode);
  EXPECT_EQ(oem_account, std::nullopt);
  state_.disable();  // switching off twice is no error
}

// The unit starts the graphical installer through the display start, in a
// session the installer takes for a kiosk, and only while the state exists.
TEST_F(OemModeStateTest, TheUnitStartsTheGraphicalInstallerAsAKioskWhileTheStateExists) {
  std::vector<std::string> exec;
  std::vector<std::unique_ptr<tevra_test::ScopedEnv>> environment;
  std::vector<std::string> conditions;
  for (const auto& line : split_lines(OemModeState::unit_text())) {
    if (line.rfind("ExecStart=", 0) == 0)
      exec = split_whitespace(line.substr(10));
    if (line.rfind("ConditionPathExists=", 0) == 0)
      conditions.push_back(line.substr(20));
    if (line.rfind("Environment=", 0) == 0) {
      const std::string assignment = line.substr(12);
      const auto equals = assignment.find('=');
      environment.push_back(std::make_unique<tevra_test::ScopedEnv>(
          assignment.substr(0, equals).c_str(), assignment.substr(equals + 1)));
    }
  }
  ASSERT_GE(exec.size(), 2u);
  EXPECT_EQ(exec[0], "/usr/bin/xinit");
  EXPECT_EQ(exec[1], OemModeState::installer_program());
  EXPECT_EQ(conditions, std::vector<std::string>{OemModeState::STATE_FILE});
  EXPECT_TRUE(Utils::is_kiosk_session());
}

TEST_F(OemModeStateTest, OnlyAPrivateRootOwnedStateInItsFormCounts) {
  struct Case {
    const char* text;
    uid_t owner;
    fs::perms perms;
    std::optional<std::string> account;
    bool on;
  };
  const Case cases[] = {
      {"1\n", 0, fs::perms(0644), std::nullopt, true},
      {"1\naccount=olga\n", 0, fs::perms(0600), "olga", true},
      {"1\naccount=olga\n", 65534, fs::perms(0644), std::nullopt, false},
      {"1\naccount=olga\n", 0, fs::perms(0664), std::nullopt, false},
      {"1\naccount=olga\n", 0, fs::perms(0646), std::nullopt, false},
      {"yes\n", 0, fs::perms(0644), std::nullopt, false},
      {"1\naccount=Olga\n", 0, fs::perms(0644), std::nullopt, false},
      {"1\naccount=olga; reboot\n", 0, fs::perms(0644), std::nullopt, false},
      {"1\naccount=olga", 0, fs::perms(0644), std::nullopt, false},
      {"1\nuser=olga\n", 0, fs::perms(0644), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_state(c.text, c.owner, c.perms);
    EXPECT_EQ(state_.enabled(), c.on);
    EXPECT_EQ(state_.account(), c.account);
    load_oem_mode(root_.path());
    EXPECT_EQ(oem_mode, c.on);
  }
  fs::remove(state_.state_file());
  fs::create_symlink(root_.write("elsewhere", "1\n"), state_.state_file());
  EXPECT_FALSE(state_.enabled());
}

// Whatever keeps the unit from starting the installer keeps the mode off,
// and the error names the path.
TEST_F(OemModeStateTest, AUnitThatCannotBeReadyLeavesTheModeOff) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string named;
  };
  const fs::path program = root_ / fs::path(OemModeState::installer_program()).relative_path();
  const Case cases[] = {
      {"unit path taken by a folder",
       [&] { root_.write(fs::relative(state_.unit_file(), root_.path()) / "x", ""); },
       state_.unit_file().string()},
      {"installer not installed", [&] { fs::remove(program); }, program.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    try {
      state_.enable("olga");
      ADD_FAILURE() << "switched on";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    EXPECT_FALSE(state_.enabled());
    EXPECT_FALSE(fs::exists(fs::symlink_status(state_.unit_link())));
    fs::remove_all(state_.unit_file());
    root_.write(fs::relative(program, root_.path()).string(), "#!/bin/sh\n", true);
  }
  EXPECT_THROW(state_.enable("olga\nroot"), std::runtime_error);
  EXPECT_FALSE(state_.enabled());
}

TEST_F(OemModeStateTest, UnitProblemsNameWhatKeepsTheOEMConfigurationFromStarting) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* named;
  };
  const Case cases[] = {
      {"unit removed", [&] { fs::remove(state_.unit_file()); }, "is missing"},
      {"unit rewritten",
       [&] { root_.write(fs::relative(state_.unit_file(), root_.path()), "[Unit]\n"); },
       "is not the one"},
      {"unit disabled", [&] { fs::remove(state_.unit_link()); }, "is not enabled"},
      {"installer removed",
       [&] { fs::remove(root_ / fs::path(OemModeState::installer_program()).relative_path()); },
       "is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_.enable("olga");
    c.spoil();
    const auto problem = state_.unit_problem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.named), std::string::npos) << *problem;
    state_.disable();
    root_.write(fs::path(OemModeState::installer_program()).relative_path().string(), "#!/bin/sh\n",
                true);
  }
}

// The state goes first: once it is gone the mode is off, even when the unit
// cannot be removed after it (the unit then no longer starts).
TEST_F(OemModeStateTest, SwitchingOffEndsTheModeBeforeTheUnitGoes) {
  state_.enable("olga");
  fs::remove(state_.unit_file());
  root_.write(fs::relative(state_.unit_file(), root_.path()) / "x", "");
  EXPECT_THROW(state_.disable(), std::runtime_error);
  EXPECT_FALSE(state_.enabled());
  EXPECT_FALSE(fs::exists(state_.state_file()));
}

}  // namespace
}  // namespace tevra_installer
