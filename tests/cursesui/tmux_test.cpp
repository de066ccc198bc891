// The toolkit in a real terminal: the demo form runs inside a detached tmux
// session, keys go in with send-keys and the screen comes back with
// capture-pane.
#include <signal.h>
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

  // Runs the demo in a shell of its own that, once the demo has ended,
  // reports the terminal's modes into `done`.
  void start_demo() {
    using tevra_installer::shell_quote;
    const std::string demo = "echo $$ > " + shell_quote(pid_file.string()) + "; exec " +
                             shell_quote(CURSESUI_DEMO) + " " + shell_quote(out.string());
    const std::string part = shell_quote(done.string() + ".part");
    const std::string command = "LANG=C.UTF-8 LC_ALL=C.UTF-8 sh -c " + shell_quote(demo) +
                                "; stty -a > " + part + "; mv " + part + " " +
                                shell_quote(done.string()) + "; sleep 30";
    ASSERT_TRUE(
        tmux({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "24", command}).is_success());
  }
  // The terminal's modes after the demo ended, or "" when it did not end.
  std::string modes_after_demo() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(done) ? tevra_test::read_text(done) : "";
  }

  std::string socket_ = "cursesui-test-" + std::to_string(getpid());
  tevra_test::TempDir dir_;
  const std::filesystem::path out = dir_ / "values";
  const std::filesystem::path done = dir_ / "done";
  const std::filesystem::path pid_file = dir_ / "pid";
};

TEST_F(TmuxTest, DemoFormTakesKeysAndGivesTheTerminalBack) {
  start_demo();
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
  // The terminal is back in its normal mode: canonical input and echo.
  const std::string modes = modes_after_demo();
  ASSERT_FALSE(modes.empty()) << screen();
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
  EXPECT_EQ(tevra_test::read_text(out), "name=Привет\npassword=тайна\nreboot=1\nzone=1\n");
}

class TmuxSignalTest : public TmuxTest, public ::testing::WithParamInterface<int> {};

TEST_P(TmuxSignalTest, ATerminatingSignalGivesTheTerminalBack) {
  start_demo();
  ASSERT_TRUE(wait_for("Toolkit demo")) << screen();
  const pid_t demo = std::stoi(tevra_test::read_text(pid_file));
  ASSERT_EQ(kill(demo, GetParam()), 0);
  const std::string modes = modes_after_demo();
  ASSERT_FALSE(modes.empty()) << screen();
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// curses itself restores the terminal on SIGINT and SIGTERM, not on SIGHUP.
INSTANTIATE_TEST_SUITE_P(Signals, TmuxSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT));

}  // namespace
}  // namespace cursesui
