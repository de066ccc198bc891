#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/oem_mode_state.h"
#include "core/text_utils.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tevra_installer::OemModeState;

// The condition commands of the unit, each as its words.
std::vector<std::vector<std::string>> unit_conditions() {
  std::vector<std::vector<std::string>> commands;
  for (const auto& line : tevra_installer::split_lines(OemModeState::unit_text())) {
    if (line.rfind("ExecCondition=", 0) == 0)
      commands.push_back(tevra_installer::split_whitespace(line.substr(14)));
  }
  return commands;
}

// Runs a condition of the unit as systemd would at boot, on the system under
// root, with the installed program taken from the build; gives its status.
int run_condition(std::vector<std::string> command, const fs::path& root) {
  const fs::path built = OEM_CHECK_PROGRAM;
  EXPECT_EQ(fs::path(command.at(0)),
            fs::path(OemModeState::installer_program()).parent_path() / built.filename());
  command[0] = built;
  tevra_installer::StartSettings settings;
  settings.env = {{"TEVRA_INSTALLER_TEST", "1"}, {"TEVRA_INSTALLER_SYSTEM_ROOT", root.string()}};
  return tevra_installer::run_command(
             command, {.spargs = settings, .enable_logging = false, .expect_success = false})
      .code;
}

}  // namespace

// Before the unit starts the installer, what it runs ends at once unless the
// state counts: the installers take any other state for no OEM mode, and the
// full installer would otherwise take the first console at every boot. A
// status from 1 to 254 makes systemd skip the rest of the unit without
// failing it, and the boot goes on to the display manager.
TEST(OemBootUnit, GoesOnToTheInstallerOnlyWhileTheStateCounts) {
  if (!tevra_test::is_root())
    GTEST_SKIP() << "needs root: only a root-owned state counts";
  const auto conditions = unit_conditions();
  ASSERT_EQ(conditions.size(), 1u) << OemModeState::unit_text();
  struct Case {
    const char* what;
    std::optional<std::string> state;
    uid_t owner;
    bool goes_on;
  };
  const Case cases[] = {
      {"a state naming the account", "1\naccount=olga\n", 0, true},
      {"a state naming no account", "1\n", 0, false},
      {"a state of another owner", "1\naccount=olga\n", 65534, false},
      {"no state", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tevra_test::TempDir root;
    const OemModeState state(root.path());
    if (c.state) {
      root.write(fs::relative(state.state_file(), root.path()).string(), *c.state);
      ASSERT_EQ(::chown(state.state_file().c_str(), c.owner, 0), 0);
      fs::permissions(state.state_file(), fs::perms(0644));
    }
    const int status = run_condition(conditions.front(), root.path());
    if (c.goes_on) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_GE(status, 1);
      EXPECT_LE(status, 254);
    }
  }
}
