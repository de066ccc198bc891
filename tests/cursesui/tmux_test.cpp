// The toolkit in a real terminal: the demo form runs inside a detached tmux
// session, keys go in with send-keys and the screen comes back with
// capture-pane.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/text_utils.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace cursesui {
namespace {

using tevra_installer::run_command;

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::TmuxSession::available())
      GTEST_SKIP() << "needs tmux";
  }

  std::string screen() { return session_.screen(); }
  bool wait_for(const std::string& text) { return session_.wait_for(text); }
  void keys(std::vector<std::string> names) { session_.keys(std::move(names)); }
  void text(const std::string& typed) { session_.text(typed); }

  // Runs the demo in a shell of its own that, once the demo has ended,
  // reports its exit status into `status` and the terminal's modes into
  // `done`; `redirections` apply to the demo alone.
  void start_demo(const std::string& redirections = "") {
    using tevra_installer::shell_quote;
    const std::string demo = "echo $$ > " + shell_quote(pid_file.string()) + "; exec " +
                             shell_quote(CURSESUI_DEMO) + " " + shell_quote(out.string()) +
                             redirections;
    const std::string part = shell_quote(done.string() + ".part");
    const std::string command = "LANG=C.UTF-8 LC_ALL=C.UTF-8 sh -c " + shell_quote(demo) +
                                "; echo $? > " + shell_quote(status.string()) + "; stty -a > " +
                                part + "; mv " + part + " " + shell_quote(done.string()) +
                                "; sleep 30";
    ASSERT_TRUE(session_.start(command, 80, 24));
  }
  // The terminal's modes after the demo ended, or "" when it did not end.
  std::string modes_after_demo() {
    tevra_test::TmuxSession::wait_until([this] { return std::filesystem::exists(done); });
    return std::filesystem::exists(done) ? tevra_test::read_text(done) : "";
  }

  tevra_test::TempDir dir_;
  const std::filesystem::path out = dir_ / "values";
  const std::filesystem::path done = dir_ / "done";
  const std::filesystem::path pid_file = dir_ / "pid";
  const std::filesystem::path status = dir_ / "status";
  // Last, so that the terminal's programs end before the files go.
  tevra_test::TmuxSession session_{"demo"};
};

class TmuxOutputTest : public TmuxTest, public ::testing::WithParamInterface<const char*> {};

// The screen is drawn on the terminal the keys come from, also with the
// demo's output through a pipe, whose descriptor has no terminal modes, and
// with standard input open for reading alone.
TEST_P(TmuxOutputTest, DemoFormTakesKeysAndGivesTheTerminalBack) {
  start_demo(GetParam());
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

// The terminal as standard output, a pipe, and a pipe with the terminal
// opened again for reading alone as standard input.
const char* const kOutputNames[] = {"Terminal", "Pipe", "PipeAndInputForReading"};
INSTANTIATE_TEST_SUITE_P(Outputs, TmuxOutputTest,
                         ::testing::Values("", " | cat", " < \"$(tty)\" | cat"),
                         [](const auto& info) { return std::string(kOutputNames[info.index]); });

// Input that is no terminal (here at its end at once) would have every key
// read come back empty: the screen does not start.
TEST_F(TmuxTest, InputThatIsNoTerminalEndsTheProgramWithAnError) {
  const std::filesystem::path errors = dir_ / "errors";
  start_demo(" < /dev/null 2> " + tevra_installer::shell_quote(errors.string()));
  const std::string modes = modes_after_demo();
  ASSERT_FALSE(modes.empty()) << "the demo did not end\n" << screen();
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_EQ(tevra_test::read_text(status), "1\n");
  EXPECT_EQ(tevra_test::read_text(errors),
            "cursesui_demo: standard input is not a terminal, which the screen reads keys from "
            "and draws on\n");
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
  // It died of the signal, as the shell reports it.
  EXPECT_EQ(tevra_test::read_text(status), std::to_string(128 + GetParam()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, TmuxSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

}  // namespace
}  // namespace cursesui
