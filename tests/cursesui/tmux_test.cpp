// The toolkit in a real terminal: the demo form runs inside a detached tmux
// session, keys go in with send-keys and the screen comes back with
// capture-pane.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/text_utils.h"
#include "tests/support/test_support.h"

namespace cursesui {
namespace {

using tevra_installer::run_command;

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux", {.enable_logging = false, .expect_success = false})
            .is_fail())
      GTEST_SKIP() << "needs tmux";
  }
  void TearDown() override { tmux({"kill-server"}); }

  tevra_installer::CommandResult tmux(std::vector<std::string> args) {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, {.enable_logging = false, .expect_success = false});
  }
  std::string screen() {
    auto result = tmux({"capture-pane", "-p", "-t", "demo"});
    return tevra_installer::join(result.stdout, "\n");
  }
  // Polls the pane until `text` shows (a real terminal draws when it can).
  bool wait_for(const std::string& text) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      if (screen().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void keys(std::vector<std::string> names) {
    std::vector<std::string> args = {"send-keys", "-t", "demo"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  void text(const std::string& typed) { tmux({"send-keys", "-t", "demo", "-l", typed}); }

  std::string socket_ = "cursesui-test-" + std::to_string(getpid());
  tevra_test::TempDir dir_;
};

TEST_F(TmuxTest, DemoFormTakesKeysAndGivesTheTerminalBack) {
  const auto out = dir_ / "values";
  const auto done = dir_ / "done";
  const std::string command = "LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
                              tevra_installer::shell_quote(CURSESUI_DEMO) + " " +
                              tevra_installer::shell_quote(out.string()) + "; stty -a > " +
                              tevra_installer::shell_quote(done.string() + ".part") + "; mv " +
                              tevra_installer::shell_quote(done.string() + ".part") + " " +
                              tevra_installer::shell_quote(done.string()) + "; sleep 30";
  ASSERT_TRUE(
      tmux({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "24", command}).is_success());
  ASSERT_TRUE(wait_for("Toolkit demo")) << screen();

  text("Привет");
  keys({"Tab"});
  text("тайна");
  keys({"Tab", "Space", "Tab", "Enter"});
  ASSERT_TRUE(wait_for("Kaliningrad")) << screen();  // the zone list is open
  keys({"Down", "Enter"});
  ASSERT_TRUE(wait_for("Omsk")) << screen();
  const std::string shown = screen();
  EXPECT_NE(shown.find("Name:       Привет"), std::string::npos) << shown;
  EXPECT_NE(shown.find("*****"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("тайна"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[X] Reboot when done"), std::string::npos) << shown;

  keys({"Tab", "Enter"});
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(done)) << screen();
  EXPECT_EQ(tevra_test::read_text(out), "name=Привет\npassword=тайна\nreboot=1\nzone=1\n");
  // The terminal is back in its normal mode: canonical input and echo.
  const std::string modes = tevra_test::read_text(done);
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
}

}  // namespace
}  // namespace cursesui
