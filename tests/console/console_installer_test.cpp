#include "console/console_installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/ui/disks_layout_config_editor_form.h"
#include "console/ui/installation_form.h"
#include "console/ui/license_form.h"
#include "console/ui/settings_form.h"
#include "core/commands.h"
#include "core/settings/archives.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/text_utils.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::SettingsManager;

class ConsoleInstallerTest : public tevra_test::ConsoleTest {};

TEST_F(ConsoleInstallerTest, StartUpPreparesEverythingAndBuildsEveryPageFirst) {
  tevra_test::LogSpy log;
  ConsoleInstaller installer("en_US");
  EXPECT_EQ(installer.STARTING_FORM, "license");
  SettingsManager::reset();
  installer.onStart();
  EXPECT_EQ(SettingsManager::installer_locale->selected, "en_US");
  EXPECT_EQ(cursesui::MultiLineBase::MORE_LABEL, "- more -");
  EXPECT_EQ(cursesui::ActionFormV2::OK_BUTTON_TEXT, "OK");
  EXPECT_TRUE(cursesui::Widget::set_up_handlers_hook);
  EXPECT_TRUE(cursesui::Pager::scroll_line_down_hook);
  EXPECT_NE(dynamic_cast<LicenseForm*>(&installer.getForm("license")), nullptr);
  EXPECT_NE(dynamic_cast<SettingsForm*>(&installer.getForm("regional_settings")), nullptr);
  EXPECT_NE(dynamic_cast<InstallationForm*>(&installer.getForm("installation")), nullptr);
  EXPECT_NE(dynamic_cast<DisksLayoutConfigEditorForm*>(&installer.getForm("partition_config")),
            nullptr);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "test environment: skipped dmesg -n 1"),
            lines.end());
}

// No disk is offered here, so the settings page's disk check fails while the
// page is built: its message comes over the licence, which is drawn first.
TEST_F(ConsoleInstallerTest, TheLicenceIsOnScreenBeforeTheSettingsPageIsBuilt) {
  std::optional<bool> licence_shown;
  cursesui::notify_confirm_hook = [&](const std::string&, const std::string& title) {
    if (title == "Disks layout error")
      licence_shown = shows("I agree with license");
  };
  ConsoleInstaller installer("en_US");
  installer.onStart();
  ASSERT_TRUE(licence_shown.has_value());
  EXPECT_TRUE(*licence_shown);
}

// At start the archive's message comes over the licence page whole, in
// either language: the message about the disk layout shown before it (no
// disk is offered here), and the disk-layout popup built closed with the
// settings page, leave nothing on it.
TEST_F(ConsoleInstallerTest, TheArchiveMessageAtStartComesOverTheWholeLicence) {
  tevra_test::TempDir data;
  std::filesystem::copy(tevra_installer::ConfigLoader::config_file().parent_path().parent_path(),
                        data.path(), std::filesystem::copy_options::recursive);
  const std::string missing = (data / "missing.tar.gz").string();
  data.write("config/installer.yaml",
             tevra_test::read_text(data / "config/installer.yaml") +
                 "\narchives:\n  - name: Base system\n    path: " + missing + "\n");
  tevra_test::ScopedEnv data_dir("TEVRA_INSTALLER_DATA_DIR", data.path().string());
  cursesui::notify_confirm_hook = nullptr;
  for (const char* locale : {"en_US", "ru_RU"}) {
    ConsoleInstaller installer(locale);
    screen.push_key(cursesui::keys::Enter);                    // closes the disk layout's message
    EXPECT_THROW(installer.onStart(), cursesui::ScreenError);  // the archive's waits for a key
    ASSERT_TRUE(shows(missing)) << locale << "\n" << screen.text();
    const std::string at_start = screen.text();
    installer.getForm("license").display();
    EXPECT_THROW(ConsoleInstaller::report_archive_problem(), cursesui::ScreenError);
    EXPECT_TRUE(at_start == screen.text()) << locale << ", at start:\n" << at_start;
    screen.flush_input();
  }
}

// A system archive the installation could not unpack is shown as soon as the
// installer starts, not after the confirmation; a whole one shows nothing.
TEST_F(ConsoleInstallerTest, ASystemArchiveThatCannotBeUnpackedIsShownAtStart) {
  tevra_test::TempDir dir;
  dir.write("src/etc/hostname", "tevra\n");
  const std::string good = (dir / "good.tar.gz").string();
  tevra_installer::run_command("tar -C " + tevra_installer::shell_quote((dir / "src").string()) +
                                   " -czf " + tevra_installer::shell_quote(good) + " .",
                               {.enable_logging = false});
  const std::string missing = (dir / "missing.tar.gz").string();
  const std::string cut = dir.write("cut.tar.gz", "\x1f\x8b\x08").string();
  struct Case {
    std::string path;
    std::string shown;  // empty: nothing
  };
  const Case cases[] = {{good, ""},
                        {missing, "System archive \"" + missing + "\" does not exist"},
                        {cut, "System archive \"" + cut + "\" is cut short"}};
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    cursesui::notify_confirm_hook = [&](const std::string& message, const std::string& title) {
      shown.push_back(title + ": " + message);
    };
    SettingsManager::components.set(std::make_shared<tevra_installer::ArchivesSetting>(
        tevra_installer::ArchiveList{std::make_shared<tevra_installer::Archive>(
            tevra_installer::ComponentId("base"), "base", "", true, true, true,
            std::vector<tevra_installer::ComponentId>{}, c.path, std::nullopt)}));
    ConsoleInstaller::report_archive_problem();
    EXPECT_EQ(shown, c.shown.empty()
                         ? std::vector<std::string>{}
                         : std::vector<std::string>{"System archive error: " + c.shown});
  }
}

// The start itself shows a missing system archive: the configuration names
// one that does not exist, and the message comes without a key pressed.
TEST_F(ConsoleInstallerTest, StartUpShowsAMissingSystemArchive) {
  tevra_test::TempDir data;
  std::filesystem::copy(tevra_installer::ConfigLoader::config_file().parent_path().parent_path(),
                        data.path(), std::filesystem::copy_options::recursive);
  const std::string missing = (data / "base.tar.gz").string();
  data.write("config/installer.yaml", tevra_test::read_text(data / "config/installer.yaml") +
                                          "\narchives:\n  - name: Base system\n    path: " +
                                          missing + "\n    selected: true\n");
  tevra_test::ScopedEnv data_dir("TEVRA_INSTALLER_DATA_DIR", data.path().string());
  std::vector<std::string> shown;
  cursesui::notify_confirm_hook = [&](const std::string& message, const std::string& title) {
    shown.push_back(title + ": " + message);
  };
  ConsoleInstaller installer("en_US");
  installer.onStart();
  EXPECT_THAT(shown, ::testing::Contains("System archive error: System archive \"" + missing +
                                         "\" does not exist"));
}

TEST_F(ConsoleInstallerTest, ThePowerActionRunsOnlyWhenAskedAndAsOftenAsAsked) {
  int runs = 0;
  ConsoleInstaller installer("en_US");
  installer.run_last_command();
  installer.exit([&runs] { ++runs; });
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(installer.next_form(), std::nullopt);
  installer.run_last_command();
  installer.run_last_command();
  EXPECT_EQ(runs, 2);
  installer.switch_form(std::nullopt);
  EXPECT_TRUE(installer.last_command);
  installer.exit();
  installer.run_last_command();
  EXPECT_EQ(runs, 2);
}

TEST_F(ConsoleInstallerTest, TheCommandLineLanguageTranslatesPagesAndToolkitTexts) {
  ConsoleInstaller installer("ru_RU");
  installer.onStart();
  EXPECT_EQ(installer.getForm("license").name, "Установщик TevraLinux - Лицензия");
  EXPECT_EQ(cursesui::MultiLineBase::MORE_LABEL, "- ещё -");
  EXPECT_EQ(cursesui::ActionFormV2::OK_BUTTON_TEXT, "ОК");
}

// On a text console: the keyboard follows whatever the locale's territory is.
TEST_F(ConsoleInstallerTest, EveryLocaleTheCommandLineTakesStarts) {
  const std::pair<const char*, const char*> cases[] = {
      {"ru_RU.UTF-8", "Установщик TevraLinux - Лицензия"},
      {"sr_RS@latin", "TevraLinux Installer - License"},
      {"en", "TevraLinux Installer - License"},
  };
  for (const auto& [locale, title] : cases) {
    ConsoleInstaller installer(locale);
    ASSERT_NO_THROW(installer.onStart()) << locale;
    EXPECT_EQ(installer.getForm("license").name, title) << locale;
  }
}

// The last line on the terminal after a failed run is in the pages'
// language; the log it names stays English.
TEST_F(ConsoleInstallerTest, TheFailureNoticeIsInThePagesLanguage) {
  const std::string log = tevra_installer::Logger::log_file().string();
  const std::pair<const char*, std::string> cases[] = {
      {"en_US", "the installation failed (log: " + log + ")"},
      {"ru_RU", "установка не удалась (журнал: " + log + ")"},
  };
  for (const auto& [locale, notice] : cases) {
    ConsoleInstaller installer(locale);
    installer.onStart();
    EXPECT_EQ(ConsoleInstaller::failure_notice(), notice) << locale;
  }
}

TEST_F(ConsoleInstallerTest, AMisspeltLocaleStartsUntranslated) {
  ConsoleInstaller installer("xx_YY");
  installer.onStart();
  EXPECT_EQ(installer.getForm("license").name, "TevraLinux Installer - License");
  EXPECT_EQ(cursesui::ActionFormV2::CANCEL_BUTTON_TEXT, "Cancel");
}

}  // namespace
}  // namespace tevra_installer_console

namespace tevra_installer_console {
namespace {

// The program itself: a refused command line and a failed start end with a
// message on standard error and a non-zero status, the terminal given back.
TEST(ConsoleProgramTest, RefusalsAndStartUpErrorsEndNonZeroWithAMessage) {
  using tevra_installer::run_command;
  const auto input = tevra_test::null_input();
  const tevra_installer::RunOptions quiet{.redirect_stderr = false,
                                          .enable_logging = false,
                                          .expect_success = false,
                                          .stdin_fd = input.get()};
  auto usage = run_command({CONSOLE_PROGRAM, "en_US", "ru_RU"}, quiet);
  EXPECT_EQ(usage.code, 2);
  ASSERT_FALSE(usage.stderr.empty());
  EXPECT_EQ(usage.stderr[0], "usage: tevra-installer-console [-h] [locale]");

  tevra_test::TempDir empty;
  auto failed = tevra_test::run_on_own_terminal(
      CONSOLE_PROGRAM " en_US", {"TEVRA_INSTALLER_DATA_DIR=" + empty.path().string()});
  EXPECT_NE(failed.code, 0);
  const std::string output = tevra_installer::join(failed.stdout, "\n");
  EXPECT_NE(output.find("tevra-installer-console: "), std::string::npos) << output;
}

// A locale the configuration does not offer starts the installer all the
// same, untranslated where it has no catalogue, and the user is told so on the
// terminal before the pages come up (here the start then fails: there is no
// terminal), and in the log.
TEST(ConsoleProgramTest, ALocaleNotOfferedIsToldBeforeThePages) {
  tevra_test::TempDir dir;
  const std::string log = (dir / "installer.log").string();
  const auto input = tevra_test::null_input();
  auto started = tevra_installer::run_command(
      {"env", "TEVRA_INSTALLER_TEST=1", "TEVRA_INSTALLER_LOG_FILE=" + log, "TERM=xterm", "timeout",
       "20", CONSOLE_PROGRAM, "xx_XX"},
      {.redirect_stderr = false,
       .enable_logging = false,
       .expect_success = false,
       .stdin_fd = input.get()});
  const std::string notice =
      "xx_XX is not one of the installer's languages (ru_RU, en_US): what has no translation in "
      "it is shown in English";
  ASSERT_FALSE(started.stderr.empty());
  EXPECT_EQ(started.stderr.front(), "tevra-installer-console: " + notice);
  const std::string logged = tevra_test::read_text(log);
  EXPECT_NE(logged.find(notice), std::string::npos) << logged;

  auto offered = tevra_installer::run_command(
      {"env", "TEVRA_INSTALLER_TEST=1", "TEVRA_INSTALLER_LOG_FILE=" + log, "TERM=xterm", "timeout",
       "20", CONSOLE_PROGRAM, "en_US"},
      {.redirect_stderr = false,
       .enable_logging = false,
       .expect_success = false,
       .stdin_fd = input.get()});
  for (const auto& line : offered.stderr)
    EXPECT_EQ(line.find("languages"), std::string::npos) << line;
}

TEST(ConsoleProgramTest, AnOverlongConfiguredLocaleEndsWithStatusOneNamingFileAndKey) {
  tevra_test::TempDir data;
  const std::filesystem::path config = data / "config";
  std::filesystem::copy(tevra_installer::ConfigLoader::config_file().parent_path().parent_path(),
                        data.path(), std::filesystem::copy_options::recursive);
  std::string text = tevra_test::read_text(config / "installer.yaml");
  const std::string line = "installer_locale:\n  all: [ru_RU, en_US]\n  default: ru_RU\n";
  ASSERT_NE(text.find(line), std::string::npos);
  text.replace(
      text.find(line), line.size(),
      "installer_locale:\n  all: [ru_RU, en_US]\n  default: " + std::string(200000, 'r') + "\n");
  data.write("config/installer.yaml", text);
  auto refused = tevra_test::run_on_own_terminal(
      CONSOLE_PROGRAM " en_US",
      {"TEVRA_INSTALLER_TEST=1", "TEVRA_INSTALLER_DATA_DIR=" + data.path().string()});
  EXPECT_EQ(refused.code, 1);
  const std::string output = tevra_installer::join(refused.stdout, "\n");
  EXPECT_NE(output.find((config / "installer.yaml").string() + ": key 'installer_locale/default'"),
            std::string::npos)
      << output.substr(0, 400);
  EXPECT_LT(output.size(), 1000u);
}

// Only the graphical installer configures an OEM-prepared system: on one, the
// console installer says so and ends before it draws anything.
TEST(ConsoleProgramTest, OEMModeIsRefusedWithAMessage) {
  if (!tevra_test::is_root())
    GTEST_SKIP() << "needs root: the mode counts only in a root-owned file";
  tevra_test::TempDir root;
  root.write("var/lib/tevra-installer/oem-mode", "1\naccount=olga\n");
  const auto input = tevra_test::null_input();
  auto refused = tevra_installer::run_command(
      {"env", "TEVRA_INSTALLER_TEST=1", "TEVRA_INSTALLER_SYSTEM_ROOT=" + root.path().string(),
       "TERM=xterm", "timeout", "20", CONSOLE_PROGRAM, "en_US"},
      {.redirect_stderr = false,
       .enable_logging = false,
       .expect_success = false,
       .stdin_fd = input.get()});
  EXPECT_EQ(refused.code, 1);
  const std::string message = tevra_installer::join(refused.stderr, "\n");
  EXPECT_NE(message.find("OEM mode is on: the graphical installer configures this system"),
            std::string::npos)
      << message;
  EXPECT_TRUE(refused.stdout.empty());
}

}  // namespace
}  // namespace tevra_installer_console
