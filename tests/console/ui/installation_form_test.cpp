#include "console/ui/installation_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/translator.h"
#include "cursesui/text.h"
#include "tests/support/console_support.h"
#include "tests/support/setup_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::InstallationStatus;
using tevra_installer::Logger;
using tevra_installer::ProgressManager;

class InstallationFormTest : public tevra_test::ConsoleTest {
 protected:
  InstallationForm& form() { return app.addForm<InstallationForm>("installation"); }
};

TEST_F(InstallationFormTest, ReportsRepaintTheBarAndTheDescription) {
  InstallationForm* page = nullptr;
  std::vector<double> percents;
  setup_script = [&] {
    ProgressManager::set_max(200);
    ProgressManager::report(100, "Copying files");
    percents.push_back(page->progress->percent());
    EXPECT_TRUE(shows("Copying files"));
    EXPECT_TRUE(shows(" 50%"));
    ProgressManager::report(120, "");
    EXPECT_EQ(page->progress_desc->value, "");
    InstallationStatus status;
    ProgressManager::finished(status.success());
  };
  page = &form();
  EXPECT_TRUE(page->next_button->hidden);
  EXPECT_TRUE(page->back_button->hidden);
  EXPECT_TRUE(page->help_label->hidden);
  EXPECT_TRUE(page->infobox->hidden);
  page->pre_edit_loop();
  EXPECT_EQ(percents, std::vector<double>{50});
  EXPECT_EQ(page->progress->value, 200);
  EXPECT_EQ(page->progress_desc->value, "Installation completed successfully.");
  const auto& lines = page->infobox->entry_widget->values;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Installation completed successfully.");
  EXPECT_EQ(lines[1].rfind("Installation time - 00:00:0", 0), 0u);
  EXPECT_EQ(lines[2], "Press Finish to close the installer.");
  EXPECT_FALSE(page->next_button->hidden);
  EXPECT_EQ(page->next_button->name, "Finish");
  EXPECT_TRUE(page->back_button->hidden);
  EXPECT_TRUE(shows("<Finish>"));
}

// A stage names its long pieces of work at its own position: the line shows
// the latest description, whole, the bar stays.
TEST_F(InstallationFormTest, AReportAtTheStagesPositionShowsItsDescriptionInPlaceOfTheStages) {
  InstallationForm* page = nullptr;
  setup_script = [&] {
    ProgressManager::change_progress(99, 100, "Finalizing installation");
    ProgressManager::report(99, "Applying the additional OS settings");
    ProgressManager::report(99, "Building the initramfs");
    const int row = page->progress_desc->rely;
    EXPECT_EQ(screen.cells(row, page->progress_desc->relx, 36),
              "Building the initramfs              ");
    EXPECT_TRUE(shows(" 99%"));
    InstallationStatus status;
    ProgressManager::finished(status.success());
  };
  page = &form();
  page->pre_edit_loop();
}

TEST_F(InstallationFormTest, AFailureShowsTheWholeLogEndingInTheError) {
  setup_script = [] {
    Logger::log("step one");
    InstallationStatus status;
    ProgressManager::finished(status.fail());
  };
  InstallationForm& page = form();
  Logger::log("logged on the settings page");
  page.pre_edit_loop();
  const auto& lines = page.infobox->entry_widget->values;
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "logged on the settings page");
  EXPECT_EQ(lines[lines.size() - 3], "");
  EXPECT_EQ(lines[lines.size() - 2], "Installation completed with error.");
  EXPECT_EQ(lines.back(), "Press Finish to close the installer.");
  EXPECT_EQ(page.progress_desc->value, "Installation completed with error.");
  // The line is as wide as the screen allows, not as its first text.
  EXPECT_EQ(screen.cells(page.progress_desc->rely, page.progress_desc->relx, 35),
            "Installation completed with error. ");
  EXPECT_EQ(page.infobox->entry_widget->start_display_at,
            page.infobox->entry_widget->last_page_start());
  EXPECT_FALSE(page.next_button->hidden);
}

// The archive is unpacked by two commands at once, the decompressor's run on
// a thread of its own: both log, and no line may be lost or tear the page's
// log. Lines of other threads logged after the failure show in its box too.
TEST_F(InstallationFormTest, LinesLoggedByThreadsOfTheSetupAreAllKept) {
  constexpr int kThreads = 4, kLines = 3000;
  setup_script = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          Logger::log("thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    for (int i = 0; i < kLines; ++i)
      Logger::log("setup line " + std::to_string(i));
    for (auto& thread : threads)
      thread.join();
    InstallationStatus status;
    ProgressManager::finished(status.fail());
  };
  InstallationForm& page = form();
  page.pre_edit_loop();
  std::thread([] { Logger::log("logged after the failure"); }).join();
  const auto& lines = page.infobox->entry_widget->values;
  const auto count = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(count("thread "), kThreads * kLines);
  EXPECT_EQ(count("setup line "), kLines);
  EXPECT_EQ(lines.back(), "logged after the failure");
}

TEST_F(InstallationFormTest, ASetupThatThrowsEndsAsAFailedInstallation) {
  setup_script = [] { throw std::runtime_error("the disk went away"); };
  InstallationForm& page = form();
  page.pre_edit_loop();
  EXPECT_EQ(page.progress_desc->value, "Installation completed with error.");
  const auto& lines = page.infobox->entry_widget->values;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Installation failed: the disk went away"),
            lines.end());
  EXPECT_FALSE(page.next_button->hidden);
}

// A failed run tells, in the page's language, at which step it stopped and
// why, with no names of the program's own types; a failed command is named by
// the program it ran, and the bar stays where the run stopped.
TEST_F(InstallationFormTest, AFailureShowsItsStepAndReasonInThePageLanguage) {
  struct Case {
    const char* locale;
    std::function<void()> fail;
    std::vector<std::string> end;
  };
  const auto tar = [] {
    throw tevra_installer::CommandError("tar --acls -pxvf - -C /target 1>/tmp/untar.log", 2,
                                        {"tar: Unexpected EOF in archive"});
  };
  const auto apt = [] {
    throw tevra_installer::CommandError(
        "chroot /target /bin/bash -c 'DEBIAN_FRONTEND=noninteractive apt-get -y install x'", 100);
  };
  const auto refusal = [] { throw std::runtime_error("Unknown size expression"); };
  const Case cases[] = {
      {"en_US",
       tar,
       {"Installation completed with error.", "Failed step: Base system installation",
        "Reason: The command tar failed (exit status 2)", "Press Finish to close the installer."}},
      {"ru_RU",
       tar,
       {"Установка завершилась с ошибкой.", "Шаг с ошибкой: Установка базовой системы",
        "Причина: Команда tar завершилась с ошибкой (код возврата 2)",
        "Нажмите «Завершить», чтобы закрыть программу установки."}},
      {"en_US",
       apt,
       {"Reason: The command apt-get failed (exit status 100)",
        "Press Finish to close the installer."}},
      {"ru_RU",
       refusal,
       {"Причина: Неизвестное выражение размера",
        "Нажмите «Завершить», чтобы закрыть программу установки."}},
  };
  int run = 0;
  tevra_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end.front());
    tevra_installer::SettingsManager::installer_locale->change_locale(c.locale);
    tevra_installer::SetupCreator::set_factory(
        [&c] { return std::make_unique<tevra_test::FailingSetup>(c.fail); });
    const auto log_file = dir / ("log" + std::to_string(run));
    Logger::set_log_file(log_file);
    InstallationForm& page = app.addForm<InstallationForm>("failed" + std::to_string(run++));
    page.pre_edit_loop();
    const auto& lines = page.infobox->entry_widget->values;
    ASSERT_GE(lines.size(), c.end.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.end.size(), lines.end()), c.end);
    // The log's English line of the failure stands above the summary only
    // where the page speaks the log's language; the log keeps it.
    const auto english = [](const std::string& line) {
      return line.find("Installation failed: ") != std::string::npos;
    };
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(), english), c.locale == std::string("en_US"));
    EXPECT_TRUE(english(tevra_test::read_text(log_file)));
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("std::"), std::string::npos) << line;
      EXPECT_EQ(line.find("tevra_installer::"), std::string::npos) << line;
    }
    EXPECT_TRUE(shows(c.end[c.end.size() - 2]));
    EXPECT_EQ(page.progress->value, 1);
  }
}

// Two Enters typed while the run went on would press Finish and reboot.
TEST_F(InstallationFormTest, KeysTypedDuringTheRunNeverReachTheResult) {
  for (const bool failed : {true, false}) {
    setup_script = [this, failed] {
      screen.push_keys({cursesui::keys::Enter, cursesui::keys::Enter});
      InstallationStatus status;
      ProgressManager::finished(failed ? status.fail() : status.success());
    };
    InstallationForm& page = app.addForm<InstallationForm>(failed ? "failed" : "installed");
    page.pre_edit_loop();
    EXPECT_EQ(screen.pending_keys(), 0u) << failed;
  }
}

TEST_F(InstallationFormTest, FinishShowsWholeInsideTheFrameInEitherLanguage) {
  for (const char* locale : {"en_US", "ru_RU"}) {
    tevra_installer::SettingsManager::installer_locale->change_locale(locale);
    InstallationForm& page = app.addForm<InstallationForm>(locale);
    page.pre_edit_loop();
    const std::string label = "<" + tevra_installer::translate("Finish") + ">";
    EXPECT_EQ(screen.cells(22, page.next_button->relx, cursesui::text_length(label)), label);
    EXPECT_LE(page.next_button->relx + page.next_button->width, 78) << locale;
  }
}

// The result page opens on Finish; a step back reaches the box above it,
// whose arrow keys scroll the result, and its title shows the focus there.
TEST_F(InstallationFormTest, TheResultBoxShowsWhenItHasTheFocus) {
  InstallationForm& page = form();
  page.editing = true;
  page.pre_edit_loop();
  EXPECT_THROW(page.edit_loop(), cursesui::ScreenError);  // waits for a key
  EXPECT_EQ(page.focused_widget(), page.next_button);
  EXPECT_FALSE(title_marked(*page.infobox));
  screen.push_key(cursesui::keys::BackTab);
  EXPECT_THROW(page.edit_loop(), cursesui::ScreenError);
  EXPECT_EQ(page.focused_widget(), page.infobox);
  EXPECT_TRUE(title_marked(*page.infobox));
}

// The program tells its caller how the installation went, and Finish ends
// it before the restart, so that it ends where no restart comes.
TEST_F(InstallationFormTest, FinishEndsTheProgramWhichKnowsWhetherTheInstallationFailed) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed);
    setup_script = [failed] {
      InstallationStatus status;
      ProgressManager::finished(failed ? status.fail() : status.success());
    };
    InstallationForm& page =
        app.addForm<InstallationForm>(failed ? "installation-failed" : "installation");
    // Finish has the focus when the run ends: one Enter, typed once the
    // result shows.
    cursesui::request_form_switch(false);  // the application's loop would have switched
    tevra_test::LogSpy log;
    page.editing = true;
    page.pre_edit_loop();
    screen.push_keys({cursesui::keys::Enter});
    page.edit_loop();
    page.post_edit_loop();
    EXPECT_EQ(app.installation_failed, failed);
    EXPECT_EQ(screen.pending_keys(), 0u);
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(app.last_command);
    app.run_last_command();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"test environment: reboot skipped"});
  }
}

// The console installer runs the installation on its only thread: asked to
// end meanwhile, it shows the failed run with the request in its log, after
// the run's mounts are undone, and leaves its main loop; once the screen is
// gone it says on the terminal why it ends, and the signal's own action
// (ending the installer) comes last.
TEST_F(InstallationFormTest, ARunAskedToEndIsShownAsFailedWithItsMountsUndone) {
  tevra_test::TempDir dir;
  dir.write("mounts", "/dev/loop7p1 " + tevra_test::unused_target() + " ext4 rw 0 0\n");
  tevra_test::CommandCalls calls;
  tevra_installer::SetupCreator::set_factory(
      [&] { return tevra_test::setup_asked_to_end(dir / "mounts", calls); });
  // The run must pass the checks made before the disks to get that far.
  tevra_installer::SettingsManager::user->password = "a password";
  tevra_test::LocalRepository medium;
  tevra_installer::SettingsManager::disk->debootstrap = tevra_installer::Repository(medium.url());
  tevra_test::SignalRecorder recorder;
  InstallationForm& page = form();

  page.pre_edit_loop();

  EXPECT_EQ(page.progress_desc->value, "Installation completed with error.");
  const auto& lines = page.infobox->entry_widget->values;
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.find("asked to end (SIGTERM)") != std::string::npos;
                         }),
            lines.end());
  EXPECT_EQ(calls, (tevra_test::CommandCalls{{"umount", tevra_test::unused_target()}}));
  EXPECT_THAT(recorder.received(), ::testing::IsEmpty());
  EXPECT_EQ(app.next_form(), std::nullopt);
  EXPECT_EQ(app.ending_signal, SIGTERM);

  ::testing::internal::CaptureStderr();
  app.end_by_signal();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tevra-installer-console: The installer ends on SIGTERM; no disk was written.\n");
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
}

// A refusal before the disks is shown whole in the page's language: the
// step before the disks, the refusal and the reason inside it.
TEST_F(InstallationFormTest, ARefusalBeforeTheDisksReadsWholeInThePageLanguage) {
  struct Case {
    const char* locale;
    std::vector<std::string> end;
  };
  const Case cases[] = {
      {"en_US",
       {"Installation completed with error.", "Failed step: Checking the settings before the disks",
        "Reason: Refused before any disk was written: The password of anna is refused: "
        "Password must not contain control characters",
        "Press Finish to close the installer."}},
      {"ru_RU",
       {"Установка завершилась с ошибкой.",
        "Шаг с ошибкой: Проверка настроек перед записью на диски",
        "Причина: Установка отклонена до записи на диски: Пароль пользователя anna отклонён: "
        "Пароль не может содержать управляющие символы",
        "Нажмите «Завершить», чтобы закрыть программу установки."}},
  };
  tevra_test::TempDir dir;
  dir.write("mounts", "");
  tevra_test::CommandCalls calls;
  tevra_installer::SetupCreator::set_factory(
      [&] { return tevra_test::setup_asked_to_end(dir / "mounts", calls); });
  tevra_installer::SettingsManager::user->username = "anna";
  tevra_installer::SettingsManager::user->password = "pass\nroot:x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    tevra_installer::SettingsManager::installer_locale->change_locale(c.locale);
    InstallationForm& page = app.addForm<InstallationForm>(c.locale);
    page.pre_edit_loop();
    const auto& lines = page.infobox->entry_widget->values;
    ASSERT_GE(lines.size(), c.end.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.end.size(), lines.end()), c.end);
    EXPECT_EQ(page.progress->value, 0);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(InstallationFormTest, ElapsedTimeIsHoursMinutesSecondsOfTheDay) {
  using namespace std::chrono;
  EXPECT_EQ(InstallationForm::format_elapsed(minutes(42) + seconds(7)), "00:42:07");
  EXPECT_EQ(InstallationForm::format_elapsed(hours(25) + minutes(3)), "01:03:00");
  EXPECT_EQ(InstallationForm::format_elapsed(milliseconds(59900)), "00:00:59");
}

TEST_F(InstallationFormTest, ThePageTakesItsCallbacksAlongWhenItGoes) {
  {
    tevra_installer_console::ConsoleInstaller other("en_US");
    other.addForm<InstallationForm>("installation");
  }
  Logger::log("after the page");
  ProgressManager::report(1, "after the page");
  SUCCEED();
}

}  // namespace
}  // namespace tevra_installer_console
