#include "console/ui/installation_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logs/logger.h"
#include "core/settings/progress_manager.h"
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
  EXPECT_EQ(lines[2], "After pressing the finish button, the system will restarted.");
  EXPECT_FALSE(page->next_button->hidden);
  EXPECT_EQ(page->next_button->name, "Finish");
  EXPECT_TRUE(page->back_button->hidden);
  EXPECT_TRUE(shows("<Finish>"));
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
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "logged on the settings page");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Installation completed with error.");
  EXPECT_EQ(page.progress_desc->value, "Installation completed with error.");
  EXPECT_EQ(page.infobox->entry_widget->start_display_at,
            page.infobox->entry_widget->last_page_start());
  EXPECT_FALSE(page.next_button->hidden);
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
    // Finish has the focus when the run ends: one Enter.
    cursesui::request_form_switch(false);  // the application's loop would have switched
    screen.push_keys({cursesui::keys::Enter});
    tevra_test::LogSpy log;
    page.edit();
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
// the run's mounts are undone; the signal's own action (ending the installer,
// the terminal restored) comes last.
TEST_F(InstallationFormTest, ARunAskedToEndIsShownAsFailedWithItsMountsUndone) {
  tevra_test::TempDir dir;
  dir.write("mounts", "/dev/loop7p1 /target ext4 rw 0 0\n");
  tevra_test::CommandCalls calls;
  tevra_installer::SetupCreator::set_factory(
      [&] { return tevra_test::setup_asked_to_end(dir / "mounts", calls); });
  // The run must pass the checks made before the disks to get that far.
  tevra_installer::SettingsManager::user->password = "a password";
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
  EXPECT_EQ(calls, (tevra_test::CommandCalls{{"umount", "/target"}}));
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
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
