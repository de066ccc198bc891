// The console installer itself in a terminal of its own (tmux), in the test
// environment with no disk offered: it draws on the terminal it reads keys
// from whatever its standard output is, refuses to start without a terminal
// on its standard input, draws its page and a wait popup again at once when
// the terminal is resized during the wait, and says that a terminal below
// 80x24 is too small instead of drawing its pages over each other.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/settings/config.h"
#include "core/text_utils.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::shell_quote;

class ConsoleTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::TmuxSession::available())
      GTEST_SKIP() << "needs tmux";
    copy_data_with_own_target();
    dir_.write("keyboard",
               "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"us\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\n");
    // Applying a keyboard takes as long as the test wants once it holds it.
    dir_.write("bin/setupcon",
               "#!/bin/sh\n[ -e " + shell_quote(hold_.string()) + " ] || exit 0\nuntil [ -e " +
                   shell_quote(go_.string()) + " ]; do sleep 0.1; done\n",
               true);
  }

  // The shipped configuration, installing into a target folder of this test.
  void copy_data_with_own_target() {
    std::filesystem::copy(tevra_installer::ConfigLoader::config_file().parent_path().parent_path(),
                          dir_ / "data", std::filesystem::copy_options::recursive);
    const auto config = dir_ / "data/config/installer.yaml";
    std::string text = tevra_test::read_text(config);
    const std::string line = "  target_path: /target\n";
    ASSERT_NE(text.find(line), std::string::npos);
    text.replace(text.find(line), line.size(), "  target_path: " + target_.path().string() + "\n");
    dir_.write("data/config/installer.yaml", text);
  }

  // The installer's command line in English, in the test environment without
  // a disk, its keyboard the test's file, with `redirections` after it.
  std::string installer(const std::string& redirections) const {
    return "env -u DISPLAY -u WAYLAND_DISPLAY TEVRA_INSTALLER_TEST=1"
           " TEVRA_INSTALLER_TEST_FIRMWARE=bios TEVRA_INSTALLER_DEVICES="
           " TEVRA_INSTALLER_TEST_MEMORY=1073741824 TEVRA_INSTALLER_DATA_DIR=" +
           shell_quote((dir_ / "data").string()) +
           " TEVRA_INSTALLER_LOG_FILE=" + shell_quote((dir_ / "log").string()) +
           " TEVRA_INSTALLER_KEYBOARD_FILE=" + shell_quote((dir_ / "keyboard").string()) +
           " PATH=" + shell_quote((dir_ / "bin").string()) +
           ":\"$PATH\" " CONSOLE_PROGRAM " en_US" + redirections;
  }

  void start(const std::string& redirections = "", int columns = 80, int rows = 24) {
    const std::string command = "LANG=C.UTF-8 LC_ALL=C.UTF-8 sh -c " +
                                shell_quote(installer(redirections)) + "; sleep infinity";
    ASSERT_TRUE(session_.start(command, columns, rows));
  }

  // Past the message that no disk is offered and the licence, to the
  // settings page, whose first line has the focus.
  void open_settings_page() {
    ASSERT_TRUE(session_.wait_for("No disk to install on")) << session_.screen();
    session_.keys({"Enter"});
    session_.keys({"Tab", "Space", "Tab", "Enter"});
    ASSERT_TRUE(session_.wait_for("Hostname:")) << session_.screen();
  }

  tevra_test::TempDir dir_;
  tevra_test::TempDir target_{tevra_test::kTargetsParent};
  const std::filesystem::path hold_ = dir_ / "hold";
  const std::filesystem::path go_ = dir_ / "go";
  // Last, so that the installer ends before its files go.
  tevra_test::TmuxSession session_{"console-terminal"};
};

class ConsoleThroughAPipeTest : public ConsoleTerminalTest,
                                public ::testing::WithParamInterface<const char*> {};

// The terminal's modes are set on the terminal the keys come from: the Tabs
// walk the settings page to the host name, which takes what is typed.
TEST_P(ConsoleThroughAPipeTest, TheSettingsPageTakesKeysWithTheOutputThroughAPipe) {
  std::string redirections = GetParam();
  const std::string log = (dir_ / "output").string();
  redirections.replace(redirections.find("LOG"), 3, shell_quote(log));
  ASSERT_NO_FATAL_FAILURE(start(redirections));
  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  session_.keys({"Tab", "Tab", "Tab", "Tab"});
  session_.text("zz");
  EXPECT_TRUE(session_.wait_for("Hostname:                      tevralinuxzz"))
      << session_.screen();
}

INSTANTIATE_TEST_SUITE_P(Pipes, ConsoleThroughAPipeTest,
                         ::testing::Values(" | cat > LOG", " 2>&1 | tee LOG"),
                         [](const auto& info) { return info.index == 0 ? "Cat" : "Tee"; });

// Keys read from a file or a pipe would end the installer at the first one:
// it refuses at once, saying why, and draws nothing.
TEST_F(ConsoleTerminalTest, WithoutATerminalOnItsInputTheInstallerRefusesToStart) {
  const auto out = dir_ / "out", errors = dir_ / "errors";
  const auto result =
      tevra_installer::run_command({"sh", "-c",
                                    installer(" < /dev/null > " + shell_quote(out.string()) +
                                              " 2> " + shell_quote(errors.string()))},
                                   {.enable_logging = false, .expect_success = false});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(tevra_test::read_text(errors),
            "tevra-installer-console: the console installer needs a terminal on its standard "
            "input, where it reads keys and draws its pages; its standard input is not a "
            "terminal.\n");
  EXPECT_EQ(tevra_test::read_text(out), "");
}

// Started at 70x20, the installer says that the terminal is too small and
// draws nothing of its pages (whose boxes would overlap their frames there).
// At 80x24 it draws the licence page and the message over it whole, as it
// would have at the start; too small again, in either direction, it says so
// again; and from the settings page on it does the same.
TEST_F(ConsoleTerminalTest, BelowEightyByTwentyFourTheTerminalIsSaidToBeTooSmall) {
  ASSERT_NO_FATAL_FAILURE(start("", 70, 20));
  // The screen's words, one blank apart: the text is wrapped and centred.
  const auto words = [this] {
    std::string text;
    for (const std::string& row : session_.rows())
      for (const std::string& word : tevra_installer::split_whitespace(row))
        text += (text.empty() ? "" : " ") + word;
    return text;
  };
  const auto too_small = [&](const std::string& size) {
    return tevra_test::TmuxSession::wait_until([&] {
      return words() == "The terminal is too small: " + size +
                            ". The installer needs at least 80×24; make the window larger.";
    });
  };
  EXPECT_TRUE(too_small("70×20")) << session_.screen();

  session_.resize(80, 24);
  EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
    return session_.shows_frame(80, 24) &&
           session_.screen().find("No disk to install on") != std::string::npos;
  })) << session_.screen();
  EXPECT_NE(session_.screen().find("TevraLinux Installer - License"), std::string::npos)
      << session_.screen();

  session_.resize(120, 23);
  EXPECT_TRUE(too_small("120×23")) << session_.screen();
  session_.resize(80, 24);
  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  session_.resize(79, 40);
  EXPECT_TRUE(too_small("79×40")) << session_.screen();
  session_.resize(80, 24);
  EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
    return session_.shows_frame(80, 24) && session_.screen().find("Hostname:") != std::string::npos;
  })) << session_.screen();
}

// The system language applied while the keyboard waits: the page and the
// wait popup over it are drawn again at the terminal's new size at once, and
// the page stays at that size when the popup goes.
TEST_F(ConsoleTerminalTest, ATerminalResizedDuringTheWaitPopupGetsPageAndPopupAtItsSize) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  dir_.write("hold", "");
  // The language list opens on English; Russian, above it, brings a second
  // keyboard layout.
  session_.keys({"Enter"});
  ASSERT_TRUE(session_.wait_for("Russian - Русский")) << session_.screen();
  session_.keys({"Up", "Enter"});
  ASSERT_TRUE(session_.wait_for("Please wait")) << session_.screen();

  session_.resize(100, 30);
  EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
    return session_.shows_frame(100, 30) &&
           session_.screen().find("Please wait") != std::string::npos &&
           session_.screen().find("Regional settings") != std::string::npos;
  })) << session_.screen();

  dir_.write("go", "");
  EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
    return session_.screen().find("Please wait") == std::string::npos &&
           session_.shows_frame(100, 30);
  })) << session_.screen();
  EXPECT_NE(session_.screen().find("Russian - Русский"), std::string::npos) << session_.screen();
}

}  // namespace
}  // namespace tevra_installer_console
