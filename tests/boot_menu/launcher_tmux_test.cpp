// The real tevra-installer-launcher in an 80x25 terminal under tmux, with a
// copy of the installer's data whose menu runs only record.sh. Keys go in
// with send-keys and the screen comes back with capture-pane.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "tests/support/boot_menu_support.h"
#include "tests/support/tmux_session.h"

namespace tevra_installer_launcher {
namespace {

namespace tv = tevra_installer;
using ::testing::HasSubstr;

class LauncherTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::TmuxSession::available())
      GTEST_SKIP() << "needs tmux";
  }
  void TearDown() override { tv::Translator::reset(); }

  std::string screen() { return session_.screen(); }
  bool wait_for(const std::string& text) { return session_.wait_for(text); }
  void keys(std::vector<std::string> names) { session_.keys(std::move(names)); }

  // The row of the pane that shows `text`, from column `column` on.
  bool shows_at(int row, int column, const std::string& text) {
    const auto lines = session_.rows();
    if (row >= static_cast<int>(lines.size()))
      return false;
    const std::u32string line = tv::decode_utf8(lines[static_cast<size_t>(row)]);
    return line.size() > static_cast<size_t>(column) &&
           tv::encode_utf8(line.substr(static_cast<size_t>(column))).rfind(text, 0) == 0;
  }

  void start_launcher() {
    using tv::shell_quote;
    const std::string run =
        "TEVRA_INSTALLER_TEST=1 TEVRA_INSTALLER_DATA_DIR=" + shell_quote(data.path().string()) +
        " TEVRA_INSTALLER_LOG_FILE=" + shell_quote(log.string()) + " " +
        shell_quote(TEVRA_LAUNCHER) + "; echo $? > " + shell_quote(done.string() + ".part") +
        "; mv " + shell_quote(done.string() + ".part") + " " + shell_quote(done.string()) +
        "; sleep 30";
    ASSERT_TRUE(session_.start("LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen sh -c " + shell_quote(run),
                               80, 25));
  }
  // The launcher's exit status, or "" when it did not end.
  std::string status() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(done) ? tevra_test::read_text(done) : "";
  }
  static std::string russian(const char* text) {
    tv::Translator::change_locale("ru_RU");
    std::string out = tv::translate(text);
    tv::Translator::change_locale("en_US");
    return out;
  }

  tevra_test::BootMenuData data;
  const std::filesystem::path log = data.dir_ / "installer.log";
  const std::filesystem::path done = data.dir_ / "done";
  // Last, so that the terminal's programs end before the files go.
  tevra_test::TmuxSession session_{"launcher"};
};

TEST_F(LauncherTmuxTest, EnglishThenRussianAndF10PowersOffThroughTheControl) {
  start_launcher();
  ASSERT_TRUE(wait_for("TevraLinux installer")) << screen();
  // Centred at 80 columns: 20 columns from column 30, the menu box below,
  // the key help from row 20.
  EXPECT_TRUE(shows_at(8, 30, "TevraLinux installer")) << screen();
  EXPECT_TRUE(shows_at(20, 2, "F2 - Change language")) << screen();
  EXPECT_TRUE(shows_at(21, 2, "F10 - Shutdown")) << screen();
  EXPECT_TRUE(shows_at(22, 2, "↓ - Down | ↑ - Up | ENTER, SPACE - Execute")) << screen();
  EXPECT_THAT(screen(), HasSubstr("│ First"));

  keys({"F2"});
  ASSERT_TRUE(wait_for("Select language")) << screen();
  EXPECT_THAT(screen(), HasSubstr("Russian - Русский"));
  keys({"Enter"});
  const std::string welcome = russian("TevraLinux installer");
  ASSERT_TRUE(wait_for(welcome)) << screen();
  EXPECT_TRUE(shows_at(8, static_cast<int>(80 - tv::decode_utf8(welcome).size()) / 2, welcome))
      << screen();
  EXPECT_THAT(screen(), HasSubstr(russian("Select an action")));
  EXPECT_THAT(screen(), HasSubstr("F2 - " + russian("Change language") + " (Change language)"));

  keys({"F10"});
  ASSERT_TRUE(wait_for(russian("Shutdown computer"))) << screen();
  keys({"Enter"});
  EXPECT_EQ(status(), "0\n") << screen();
  EXPECT_THAT(tevra_test::read_text(log), HasSubstr("test environment: power-off skipped"));
  // The console was cleared before the power control ran.
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr(welcome)));
}

TEST_F(LauncherTmuxTest, ActionsGetTheChosenLocaleAsTheirOwnArgument) {
  start_launcher();
  ASSERT_TRUE(wait_for("TevraLinux installer")) << screen();
  // The second line runs at once and the menu comes back.
  keys({"Down", "Enter"});
  ASSERT_TRUE(wait_for("F10 - Shutdown")) << screen();
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (data.record().empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(data.record(), "second en_US\n");

  keys({"F2"});
  ASSERT_TRUE(wait_for("Select language")) << screen();
  keys({"Enter"});
  ASSERT_TRUE(wait_for(russian("TevraLinux installer"))) << screen();
  // The third line runs after the menu has ended.
  keys({"Down", "Space"});
  EXPECT_EQ(status(), "0\n") << screen();
  EXPECT_EQ(data.record(), "second en_US\nlater ru_RU\n");
  EXPECT_THAT(screen(), HasSubstr("Later"));
}

TEST_F(LauncherTmuxTest, AMenuFileOthersMayWriteEndsTheStartWithAMessage) {
  std::filesystem::permissions(data.menu_file(), std::filesystem::perms(0666));
  start_launcher();
  EXPECT_EQ(status(), "1\n") << screen();
  EXPECT_THAT(screen(), HasSubstr("tevra-installer-launcher: the menu file"));
}

}  // namespace
}  // namespace tevra_installer_launcher
