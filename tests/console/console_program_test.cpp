// The console installer itself in a terminal of its own (tmux), in the test
// environment on a loop device: stopped by SIGTERM in the middle of its disk
// step, where stub formatting programs first on PATH wait until the
// installer stops them; resized there; and typed at while Install waits for
// the system archive's reading.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/settings/config.h"
#include "core/setup/common/disk.h"
#include "tests/support/local_http_server.h"
#include "tests/support/loop_disk.h"
#include "tests/support/own_temporary_folder.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::shell_quote;

// Far more than the check of a local medium takes, debootstrap's dry run and
// apt-get update each, on a machine under a load of 20.
constexpr std::chrono::seconds kCheckBound = std::chrono::minutes(5);

// The installer in a terminal of its own on a loop device of the given size,
// in the test environment; stub formatting programs first on PATH wait
// there until the installer stops them, so a run that starts never gets far.
class ConsoleProgramRun : public ::testing::Test {
 protected:
  void start_on_disk(std::uint64_t disk_size) {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    if (!tevra_test::TmuxSession::available())
      GTEST_SKIP() << "needs tmux";
    disk_.emplace(disk_size);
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
  void start(const std::string& locale, int columns = 80, int rows = 24) {
    const std::string installer =
        "echo $$ > " + shell_quote(pid_.string()) +
        "; exec env TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_TEST_FIRMWARE=bios" +
        " TEVRA_INSTALLER_TEST_MEMORY=1073741824 TEVRA_INSTALLER_DEVICES=" + disk_->device() +
        // The medium is signed with the tests' key, which debootstrap takes there.
        " DEBOOTSTRAP_DIR=" + shell_quote(tevra_test::TestSigningKey::debootstrap_dir().string()) +
        " TEVRA_INSTALLER_DATA_DIR=" + shell_quote((dir_ / "data").string()) +
        " TEVRA_INSTALLER_LOG_FILE=" + shell_quote((dir_ / "log").string()) + more_environment_ +
        " PATH=" + shell_quote((dir_ / "bin").string()) + ":\"$PATH\" " CONSOLE_PROGRAM " " +
        locale;
    const std::string command = "LANG=C.UTF-8 LC_ALL=C.UTF-8 sh -c " + shell_quote(installer) +
                                "; echo $? > " + shell_quote(status_.string()) +
                                "; echo 'a line after the installer'; sleep infinity";
    ASSERT_TRUE(session_.start(command, columns, rows));
  }

  // From the licence through the settings page, a password given, to
  // Install: steps that read the same in either language. The first line
  // takes the focus; a step back from it wraps round to the buttons and then
  // up the page to the password confirmation.
  void press_install() {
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
  }

  // Install, and the installation confirmed: the focus opens on Back, and
  // Tab wraps round to Install. The confirmation, which lists the disk's
  // partitions, comes once the check of the repositories has read the
  // medium, which a busy machine lets it do in its own time.
  void install() {
    ASSERT_NO_FATAL_FAILURE(press_install());
    ASSERT_TRUE(session_.wait_for(disk_->partition_path(1), kCheckBound)) << session_.screen();
    session_.keys({"Tab", "Enter"});
  }

  // Adds the system archive to the configuration as the installation's only
  // base system, as scripts/run-installer does.
  void offer_archive(const std::filesystem::path& archive) {
    const auto config = dir_ / "data/config/installer.yaml";
    dir_.write("data/config/installer.yaml", tevra_test::read_text(config) +
                                                 "\narchives:\n  - name: Base system\n    path: '" +
                                                 archive.string() + "'\n");
  }

  // Words " NAME=value" the installer gets in its environment besides.
  std::string more_environment_;
  tevra_test::TempDir dir_;
  tevra_test::TempDir target_{tevra_test::kTargetsParent};
  std::optional<tevra_test::LoopDisk> disk_;
  const std::filesystem::path started_ = dir_ / "started";
  const std::filesystem::path pid_ = dir_ / "pid";
  const std::filesystem::path status_ = dir_ / "status";
  // Last, so that the installer ends before its disk and files go.
  tevra_test::TmuxSession session_{"console"};
};

struct SignalCase {
  const char* locale;
  // What the program says as it ends; {disk} stands for the loop device.
  std::string notice;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.locale;
}

class ConsoleProgramSignalTest : public ConsoleProgramRun,
                                 public ::testing::WithParamInterface<SignalCase> {
 protected:
  void SetUp() override { start_on_disk(8ull << 30); }
};

// The screen is left once: the whole notice stays on the terminal above the
// next line written there, and the program dies of the signal it got.
TEST_P(ConsoleProgramSignalTest, SigtermEndsTheProgramByItUnderTheWholeNotice) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam().locale));
  ASSERT_NO_FATAL_FAILURE(install());
  // The run checks the repositories again before it writes the disk.
  ASSERT_TRUE(tevra_test::TmuxSession::wait_until([&] { return exists(started_); }, kCheckBound))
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

class ConsoleProgramResizeTest : public ConsoleProgramRun {
 protected:
  void SetUp() override { start_on_disk(8ull << 30); }
};

// The installation runs in the thread that reads keys: a terminal resized
// while it runs gets the whole page at once at its new size, larger or
// smaller, with the step that runs.
TEST_F(ConsoleProgramResizeTest, ATerminalResizedDuringTheInstallationGetsTheWholePage) {
  ASSERT_NO_FATAL_FAILURE(start("en_US"));
  ASSERT_NO_FATAL_FAILURE(install());
  // The run checks the repositories again before it writes the disk.
  ASSERT_TRUE(tevra_test::TmuxSession::wait_until([&] { return exists(started_); }, kCheckBound))
      << session_.screen();
  for (const auto& [columns, rows] : {std::pair{100, 30}, std::pair{90, 26}}) {
    session_.resize(columns, rows);
    EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
      const std::string shown = session_.screen();
      return session_.shows_frame(columns, rows) &&
             shown.find("Installation") != std::string::npos &&
             shown.find("Disk partitioning") != std::string::npos;
    })) << columns
        << "x" << rows << "\n"
        << session_.screen();
  }
}

// The installer whose debootstrap repository is a server that takes the
// connection and keeps silent, with a temporary folder of the test's own.
class ConsoleProgramStopTest : public ConsoleProgramRun {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_on_disk(8ull << 30));
    if (IsSkipped())
      return;
    const auto config = dir_ / "data/config/installer.yaml";
    std::string text = tevra_test::read_text(config);
    const std::string line = "  debootstrap: file://" + (dir_ / "medium").string() + "\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    text.replace(text.find(line), line.size(),
                 "  debootstrap: " + server_.url("/silent/debian") + "\n");
    dir_.write("data/config/installer.yaml", text);
    more_environment_ = " " + shell_quote(tmp_.variable());
  }
  // The popup of the check shows, and the check waits for the server.
  void wait_for_the_check() {
    ASSERT_TRUE(session_.wait_for("Checking the package repositories...")) << session_.screen();
    tmp_.leave_out(std::stoi(tevra_test::read_text(pid_)));
    ASSERT_TRUE(tmp_.wait_for_a_process()) << session_.screen();
  }
  // The page as it was, with nothing of the check left.
  void expect_the_page_back() {
    EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
      const std::string shown = session_.screen();
      return shown.find("Please wait") == std::string::npos &&
             shown.find("Regional settings") != std::string::npos;
    })) << session_.screen();
    EXPECT_TRUE(tmp_.wait_for_no_process());
    EXPECT_EQ(tmp_.installer_folders(), std::vector<std::string>{});
    EXPECT_EQ(session_.screen().find("Validation failed"), std::string::npos) << session_.screen();
    EXPECT_FALSE(exists(status_));
  }

  tevra_test::LocalHttpServer server_;
  tevra_test::OwnTemporaryFolder tmp_{tevra_test::OwnTemporaryFolder::For::AnotherProgram};
};

// In a terminal, the check's popup is one frame on the page, and Escape
// there stops the check and gives the page back as it was, nothing of the
// check left; Install then checks again, and F10 at that popup stops the
// check too and opens the power menu.
TEST_F(ConsoleProgramStopTest, EscapeOrF10AtTheCheckOfASilentServerGivesThePageBack) {
  ASSERT_NO_FATAL_FAILURE(start("en_US"));
  ASSERT_NO_FATAL_FAILURE(press_install());
  ASSERT_NO_FATAL_FAILURE(wait_for_the_check());
  const std::string popup = session_.screen();
  size_t frames = 0;
  for (size_t at = popup.find("┌ Please wait"); at != std::string::npos;
       at = popup.find("┌ Please wait", at + 1))
    ++frames;
  EXPECT_EQ(frames, 1u) << popup;
  EXPECT_NE(popup.find("ESC - Stop the check | F10 - Shutdown"), std::string::npos) << popup;
  session_.keys({"Escape"});
  expect_the_page_back();

  session_.keys({"Enter"});  // the focus stays on Install
  ASSERT_NO_FATAL_FAILURE(wait_for_the_check());
  session_.keys({"F10"});
  EXPECT_TRUE(session_.wait_for("Select action")) << session_.screen();
  session_.keys({"Escape"});
  expect_the_page_back();
}

// A tar header of a file or folder in the ustar format, with octal numbers.
std::string tar_header(const std::string& name, std::uint64_t size, char type) {
  std::string header(512, '\0');
  const auto put = [&header](size_t at, const std::string& text) {
    header.replace(at, text.size(), text);
  };
  put(0, name);
  put(100, type == '5' ? "0000755" : "0000644");
  put(108, "0000000");
  put(116, "0000000");
  put(124, fmt::format("{:011o}", size));
  put(136, "00000000000");
  header[156] = type;
  put(257, "ustar");
  put(263, "00");
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : header)
    sum += c;
  put(148, fmt::format("{:06o}", sum));
  header[154] = '\0';
  return header;
}

// A system archive whose reading takes seconds: dpkg's record of the kernel
// and both boot loaders (an installation from it reads no repository), and
// `files` files of 7 GiB of zeros, which the gzip members of 64 MiB of zeros
// that follow their headers unpack to; made in moments.
std::filesystem::path slow_archive(const tevra_test::TempDir& dir, int files) {
  using tevra_installer::DiskInstall;
  std::string status;
  for (const std::string& package : {DiskInstall::kernel_package(), std::string("grub-pc"),
                                     "grub-efi-" + DiskInstall::deb_arch()})
    status += "Package: " + package + "\nStatus: install ok installed\n\n";
  std::string head;
  for (const char* folder : {"./", "./etc/", "./var/", "./var/lib/", "./var/lib/dpkg/"})
    head += tar_header(folder, 0, '5');
  head += tar_header("./var/lib/dpkg/status", status.size(), '0') + status;
  head.resize((head.size() + 511) / 512 * 512, '\0');
  constexpr std::uint64_t kFile = 7ull << 30, kPiece = 64ull << 20;
  std::string headers[2] = {head + tar_header("./big0", kFile, '0'), std::string(1024, '\0')};
  const auto gzip = [&dir](const std::string& name, const std::string& command) {
    tevra_installer::run_command(command + " | gzip -9 > " + shell_quote((dir / name).string()),
                                 {.enable_logging = false});
    return tevra_test::read_text(dir / name);
  };
  const std::string zeros = gzip("zeros.gz", "head -c " + std::to_string(kPiece) + " /dev/zero");
  const auto gzipped = [&](const std::string& bytes) {
    dir.write("raw", bytes);
    return gzip("raw.gz", "cat " + shell_quote((dir / "raw").string()));
  };
  const std::filesystem::path archive = dir / "slow.tar.gz";
  std::ofstream out(archive, std::ios::binary);
  for (int file = 0; file < files; ++file) {
    out << gzipped(file == 0 ? headers[0] : tar_header("./big" + std::to_string(file), kFile, '0'));
    for (std::uint64_t piece = 0; piece < kFile / kPiece; ++piece)
      out << zeros;
  }
  out << gzipped(headers[1]);
  return archive;
}

// The installer on a disk of 48 GiB that nothing has written, installing
// from a system archive whose reading Install waits for.
class ConsoleProgramTypeAheadTest : public ConsoleProgramRun,
                                    public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_on_disk(48ull << 30));
    if (IsSkipped())
      return;
    offer_archive(slow_archive(archive_dir_, 5));
  }
  // Blocks of the image in use: none until the installer writes.
  std::uint64_t allocated_blocks() const {
    struct stat st {};
    EXPECT_EQ(::stat(disk_->image().c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_blocks);
  }

  tevra_test::TempDir archive_dir_;
};

class ConsoleProgramWaitResizeTest : public ConsoleProgramRun {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_on_disk(48ull << 30));
    if (IsSkipped())
      return;
    offer_archive(slow_archive(archive_dir_, 5));
  }

  tevra_test::TempDir archive_dir_;
};

// Keys typed at the wait popup that Install opens while the archive is read
// never answer what opens after it: neither Tab Enter nor Down Enter presses
// Install on the confirmation, and F10 opens no power menu. The
// confirmation is shown, and nothing is written to the disk.
TEST_P(ConsoleProgramTypeAheadTest, KeysTypedAtTheWaitPopupNeverAnswerTheConfirmation) {
  const bool russian = GetParam() == std::string("ru_RU");
  ASSERT_NO_FATAL_FAILURE(start(GetParam(), russian ? 132 : 80, russian ? 43 : 24));
  ASSERT_NO_FATAL_FAILURE(press_install());
  ASSERT_TRUE(session_.wait_for(russian ? "Пожалуйста, подождите" : "Please wait"))
      << session_.screen();
  session_.keys({"Tab", "Enter"});
  session_.keys({"Down", "Enter"});
  session_.keys({"F10"});
  const std::string confirmation = russian ? "Подтверждение установки" : "Install confirmation";
  // The reading takes its time: a minute at the most.
  bool confirmed = false;
  for (int wait = 0; wait < 3 && !confirmed; ++wait)
    confirmed = session_.wait_for(confirmation);
  EXPECT_TRUE(confirmed) << session_.screen();
  // A run started by the keys would have written the partition table by now.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string screen = session_.screen();
  EXPECT_NE(screen.find(confirmation), std::string::npos) << screen;
  EXPECT_EQ(screen.find(russian ? "Выберите действие" : "Select action"), std::string::npos)
      << screen;
  EXPECT_FALSE(exists(started_));
  EXPECT_FALSE(exists(status_)) << screen;
  EXPECT_EQ(allocated_blocks(), 0u);
}

// The same wait, the terminal resized during it: the page and the wait popup
// are drawn again at the new size at once, and the confirmation that follows
// opens over the whole page at that size, listing the disk's changes.
TEST_F(ConsoleProgramWaitResizeTest, ATerminalResizedDuringTheWaitGetsTheWholeScreen) {
  ASSERT_NO_FATAL_FAILURE(start("en_US"));
  ASSERT_NO_FATAL_FAILURE(press_install());
  ASSERT_TRUE(session_.wait_for("Please wait")) << session_.screen();
  session_.resize(100, 30);
  EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
    const std::string shown = session_.screen();
    return session_.shows_frame(100, 30) && shown.find("Please wait") != std::string::npos &&
           shown.find("Regional settings") != std::string::npos;
  })) << session_.screen();
  // The reading takes its time: a minute at the most.
  bool confirmed = false;
  for (int wait = 0; wait < 3 && !confirmed; ++wait)
    confirmed = session_.wait_for("Install confirmation");
  ASSERT_TRUE(confirmed) << session_.screen();
  EXPECT_TRUE(tevra_test::TmuxSession::wait_until([&] {
    const std::string shown = session_.screen();
    return session_.shows_frame(100, 30) && shown.find("F10 - Shutdown") != std::string::npos &&
           shown.find(disk_->partition_path(1)) != std::string::npos;
  })) << session_.screen();
}

INSTANTIATE_TEST_SUITE_P(Languages, ConsoleProgramTypeAheadTest,
                         ::testing::Values("en_US", "ru_RU"),
                         [](const auto& info) { return std::string(info.param); });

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
