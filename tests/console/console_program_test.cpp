// The console installer itself in an 80-column terminal (tmux), installing
// onto a loop device in the test environment and stopped by SIGTERM in the
// middle of its disk step: stub formatting programs first on PATH wait there
// until the installer stops them.
#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/settings/config.h"
#include "core/setup/common/disk.h"
#include "tests/support/loop_disk.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::shell_quote;

struct SignalCase {
  const char* locale;
  // What the program says as it ends; {disk} stands for the loop device.
  std::string notice;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.locale;
}

class ConsoleProgramSignalTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    if (!tevra_test::TmuxSession::available())
      GTEST_SKIP() << "needs tmux";
    disk_.emplace(8ull << 30);
    copy_data_with_own_target();
    for (const char* program : {"mkfs.ext4", "mkswap"}) {
      dir_.write("bin/" + std::string(program),
                 "#!/bin/sh\ntouch " + shell_quote(started_.string()) + "\nexec sleep infinity\n",
                 true);
    }
  }

  // A test that failed half-way ends its installer before its disk goes.
  void TearDown() override {
    if (!exists(pid_) || exists(status_))
      return;
    ::kill(std::stoi(tevra_test::read_text(pid_)), SIGTERM);
    tevra_test::TmuxSession::wait_until([&] { return exists(status_); });
  }

  // The shipped configuration, installing into a target folder of this test
  // from an installation medium of its own, which the run reads before the
  // disks.
  void copy_data_with_own_target() {
    std::filesystem::copy(tevra_installer::ConfigLoader::config_file().parent_path().parent_path(),
                          dir_ / "data", std::filesystem::copy_options::recursive);
    const auto config = dir_ / "data/config/installer.yaml";
    std::string text = tevra_test::read_text(config);
    const std::string line = "  target_path: /target\n";
    ASSERT_NE(text.find(line), std::string::npos);
    text.replace(text.find(line), line.size(), "  target_path: " + target_.path().string() + "\n");
    const std::string shipped_medium = "file:///media/cdrom";
    const std::string medium = "file://" + (dir_ / "medium").string();
    ASSERT_NE(text.find(shipped_medium), std::string::npos);
    for (auto at = text.find(shipped_medium); at != std::string::npos;
         at = text.find(shipped_medium, at + medium.size()))
      text.replace(at, shipped_medium.size(), medium);
    tevra_test::write_signed_release(dir_ / "medium", tevra_installer::DiskInstall::suite());
    dir_.write("data/config/installer.yaml", text);
  }

  // The installer in the pane, and after it a line of the shell's own, as
  // scripts/run-installer writes one.
  void start(const std::string& locale) {
    const std::string installer =
        "echo $$ > " + shell_quote(pid_.string()) +
        "; exec env TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_TEST_FIRMWARE=bios" +
        " TEVRA_INSTALLER_TEST_MEMORY=1073741824 TEVRA_INSTALLER_DEVICES=" + disk_->device() +
        // The medium is signed with the tests' key, which debootstrap takes there.
        " DEBOOTSTRAP_DIR=" + shell_quote(tevra_test::TestSigningKey::debootstrap_dir().string()) +
        " TEVRA_INSTALLER_DATA_DIR=" + shell_quote((dir_ / "data").string()) +
        " TEVRA_INSTALLER_LOG_FILE=" + shell_quote((dir_ / "log").string()) +
        " PATH=" + shell_quote((dir_ / "bin").string()) + ":\"$PATH\" " CONSOLE_PROGRAM " " +
        locale;
    const std::string command = "LANG=C.UTF-8 LC_ALL=C.UTF-8 sh -c " + shell_quote(installer) +
                                "; echo $? > " + shell_quote(status_.string()) +
                                "; echo 'a line after the installer'; sleep infinity";
    ASSERT_TRUE(session_.start(command, 80, 24));
  }

  // From the licence through the settings page, a password given, to the
  // confirmation of the installation: steps that read the same in either
  // language. The first line takes the focus; a step back from it wraps
  // round to the buttons and then up the page to the password confirmation.
  void install() {
    ASSERT_TRUE(session_.wait_for("[ ]")) << session_.screen();
    session_.keys({"Tab", "Space", "Tab", "Enter"});
    ASSERT_TRUE(session_.wait_for(disk_->device() + " (")) << session_.screen();
    for (int step = 0; step < 7; ++step)
      session_.keys({"BTab"});
    session_.text("Tester-pass-7");
    session_.keys({"BTab"});
    session_.text("Tester-pass-7");
    for (int step = 0; step < 7; ++step)
      session_.keys({"Tab"});
    session_.keys({"Enter"});
    ASSERT_TRUE(session_.wait_for(disk_->partition_path(1))) << session_.screen();
    session_.keys({"Tab", "Enter"});
  }

  tevra_test::TempDir dir_;
  tevra_test::TempDir target_{tevra_test::kTargetsParent};
  std::optional<tevra_test::LoopDisk> disk_;
  const std::filesystem::path started_ = dir_ / "started";
  const std::filesystem::path pid_ = dir_ / "pid";
  const std::filesystem::path status_ = dir_ / "status";
  // Last, so that the installer ends before its disk and files go.
  tevra_test::TmuxSession session_{"console"};
};

// The screen is left once: the whole notice stays on the terminal above the
// next line written there, and the program dies of the signal it got.
TEST_P(ConsoleProgramSignalTest, SigtermEndsTheProgramByItUnderTheWholeNotice) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam().locale));
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(tevra_test::TmuxSession::wait_until([&] { return exists(started_); }))
      << session_.screen();
  ASSERT_EQ(::kill(std::stoi(tevra_test::read_text(pid_)), SIGTERM), 0);
  ASSERT_TRUE(tevra_test::TmuxSession::wait_until([&] { return exists(status_); }))
      << session_.screen();
  ASSERT_TRUE(session_.wait_for("a line after the installer")) << session_.screen();

  EXPECT_EQ(tevra_test::read_text(status_), "143\n");
  std::string notice = "tevra-installer-console: " + GetParam().notice;
  notice.replace(notice.find("{disk}"), 6, disk_->device());
  const std::string shown = session_.joined_screen();
  EXPECT_NE(shown.find(notice + "\n"), std::string::npos) << shown;
  EXPECT_LT(shown.find(notice), shown.find("a line after the installer")) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ConsoleProgramSignalTest,
    ::testing::Values(
        SignalCase{"en_US", "The installer ends on SIGTERM; disk {disk} was left partly written."},
        SignalCase{"ru_RU",
                   "Программа установки завершает работу по сигналу SIGTERM; диск {disk} "
                   "остался частично записанным."}),
    [](const auto& info) { return std::string(info.param.locale); });

}  // namespace
}  // namespace tevra_installer_console
