#include "graphical/ui/extended_options_dialog.h"

#include <optional>

#include <QComboBox>
#include <QDateEdit>
#include <QMessageBox>
#include <QTimeEdit>

#include "core/logs/logger.h"
#include "core/settings/date_time.h"
#include "core/settings/manager.h"
#include "core/settings/system_locale.h"
#include "core/settings/timezone.h"
#include "graphical/date_time_manager.h"
#include "graphical/system_locale_manager.h"
#include "graphical/timezone_manager.h"
#include "tests/graphical/settings_pages_test_support.h"
#include "tests/support/qt_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer_qt;
using tevra_installer::SettingsManager;
using tevra_test::ModalScript;

namespace {

class ExtendedOptionsDialogTest : public tevra_test::ShippedSettingsTest {
 protected:
  void SetUp() override {
    tevra_test::ShippedSettingsTest::SetUp();
    // The clock and zone commands reach the stub only outside the test
    // environment; the settings above are made inside it.
    live.emplace("TEVRA_INSTALLER_TEST", std::nullopt);
    calls = stubs.dir() / "calls";
    // Records every call; set-time fails when the flag file exists.
    stubs.add("timedatectl", "echo \"$*\" >> '" + calls.string() +
                                 "'\n"
                                 "if [ \"$1\" = set-time ] && [ -e '" +
                                 (stubs.dir() / "refuse").string() +
                                 "' ]; then echo 'Failed to set time: refused'; exit 1; fi\n"
                                 "if [ \"$1\" = set-timezone ] && [ -e '" +
                                 (stubs.dir() / "refuse-zone").string() +
                                 "' ]; then echo 'no zone' >&2; exit 1; fi\n");
    timezones = std::make_unique<TimeZoneManager>(&zones);
  }
  void TearDown() override {
    live.reset();
    tevra_test::ShippedSettingsTest::TearDown();
  }

  std::vector<std::string> call_lines() const {
    return std::filesystem::exists(calls) ? tevra_test::lines_of(calls)
                                          : std::vector<std::string>{};
  }
  void touch(const char* name) { stubs.add(name, ""); }

  std::optional<tevra_test::ScopedEnv> live;
  tevra_test::StubBin stubs;
  std::filesystem::path calls;
  QComboBox zones;
  std::unique_ptr<TimeZoneManager> timezones;
};

// Moves the open dialog's time one hour on, then presses OK.
ModalScript::Action edit_time_and_ok() {
  return [](QWidget* modal) {
    auto* time = modal->findChild<QTimeEdit*>("timeEditTime");
    time->setTime(time->time().addSecs(3600));
    tevra_test::click("pushButtonOk")(modal);
  };
}

}  // namespace

TEST_F(ExtendedOptionsDialogTest, OpeningAppliesTheZoneAndOkWithoutChangeSetsNoClock) {
  ExtendedOptionsDialog dialog(*timezones);
  ModalScript script;
  script.then(tevra_test::click("pushButtonOk"));
  dialog.show();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const auto lines = call_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "set-timezone " + *SettingsManager::timezone->selected);
}

TEST_F(ExtendedOptionsDialogTest, ARefusedClockKeepsTheDialogOpenWithTheError) {
  touch("refuse");
  ExtendedOptionsDialog dialog(*timezones);
  QString title, text, details;
  QMessageBox::StandardButtons buttons;
  ModalScript script;
  script.then(edit_time_and_ok())
      .then([&](QWidget* modal) {
        auto* box = static_cast<QMessageBox*>(modal);
        title = box->windowTitle();
        text = box->text();
        details = box->detailedText();
        buttons = box->standardButtons();
        tevra_test::press(QMessageBox::Close)(modal);
      })
      .then(tevra_test::click("pushButtonCancel"));
  dialog.show();
  EXPECT_EQ(script.done(), 3);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(title, "Error changing date time");
  const auto shown = dialog.date_time->ui_datetime();
  EXPECT_EQ(text, QString::asprintf("Date time \"%02d.%02d.%04d %02d:%02d:%02d\" not supported",
                                    shown.day, shown.month, shown.year, shown.hour, shown.minute,
                                    shown.second));
  EXPECT_TRUE(details.contains("refused")) << details.toStdString();
  EXPECT_EQ(buttons, QMessageBox::Close);
}

TEST_F(ExtendedOptionsDialogTest, AnAcceptedClockRelabelsTheZonesAndCloses) {
  ExtendedOptionsDialog dialog(*timezones);
  const std::string zone_before = *SettingsManager::timezone->selected;
  ModalScript script;
  script.then(edit_time_and_ok());
  dialog.show();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const auto lines = call_lines();
  // The zone, then the date and the time, each with network time off first.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "set-ntp false");
  EXPECT_EQ(lines[2].rfind("set-time ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[4].rfind("set-time ", 0), 0u) << lines[4];
  EXPECT_EQ(SettingsManager::timezone->selected, zone_before);
}

TEST_F(ExtendedOptionsDialogTest, TheTestEnvironmentKeepsTheMachinesZoneAndClock) {
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  ExtendedOptionsDialog dialog(*timezones);
  ModalScript script;
  script.then(edit_time_and_ok());
  dialog.show();
  EXPECT_EQ(script.done(), 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(call_lines().empty());
}

TEST_F(ExtendedOptionsDialogTest, TheZonesAreRelabelledOnlyAfterTheClockWasSet) {
  // A text no relabelling makes: it stays only while the list is left alone.
  const QString stale = QStringLiteral("stale");
  for (const bool refused : {false, true}) {
    if (refused)
      touch("refuse");
    ExtendedOptionsDialog dialog(*timezones);
    zones.setItemText(0, stale);
    ModalScript script;
    script.then(edit_time_and_ok());
    if (refused)
      script.then(tevra_test::press(QMessageBox::Close))
          .then(tevra_test::click("pushButtonCancel"));
    dialog.show();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(zones.itemText(0) == stale, refused) << "refused " << refused;
  }
}

TEST_F(ExtendedOptionsDialogTest, OpeningAppliesTheZoneBeforeTheEditorsShowTheClock) {
  ExtendedOptionsDialog dialog(*timezones);
  auto* date = dialog.findChild<QDateEdit*>("dateEditDate");
  date->setDate(QDate(2031, 1, 2));
  QDate date_while_applying;
  tevra_installer::Logger::set_log_callback([&](const std::string& line) {
    if (line.rfind("Setting timezone to ", 0) == 0)
      date_while_applying = date->date();
  });
  QDate date_when_open;
  ModalScript script;
  script.then([&](QWidget* modal) {
    date_when_open = date->date();
    tevra_test::click("pushButtonCancel")(modal);
  });
  dialog.show();
  tevra_installer::Logger::reset();
  EXPECT_EQ(date_while_applying, QDate(2031, 1, 2));
  EXPECT_NE(date_when_open, QDate(2031, 1, 2));
}

TEST_F(ExtendedOptionsDialogTest, ARefusedZoneIsShownAndTheDialogStillOpens) {
  touch("refuse-zone");
  ExtendedOptionsDialog dialog(*timezones);
  QString title, text;
  ModalScript script;
  script
      .then([&](QWidget* modal) {
        title = modal->windowTitle();
        text = static_cast<QMessageBox*>(modal)->text();
        tevra_test::press(QMessageBox::Ok)(modal);
      })
      .then(tevra_test::click("pushButtonCancel"));
  dialog.show();
  EXPECT_EQ(script.done(), 2);
  EXPECT_EQ(title, "Error changing time zone");
  // The command, its status and what it said.
  EXPECT_EQ(text, QString::fromStdString("command failed with status 1: timedatectl set-timezone " +
                                         *SettingsManager::timezone->selected + "\nno zone"));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(ExtendedOptionsDialogTest, CancelUndoesTheLanguageAndSetupBackendStoresTheEditors) {
  ExtendedOptionsDialog dialog(*timezones);
  auto* languages = dialog.findChild<QComboBox*>("comboBoxSystemLanguage");
  ASSERT_GE(languages->count(), 2);
  const int first = languages->currentIndex();
  ModalScript script;
  script.then([&](QWidget* modal) {
    languages->setCurrentIndex(first == 0 ? 1 : 0);
    tevra_test::click("pushButtonCancel")(modal);
  });
  dialog.show();
  EXPECT_EQ(languages->currentIndex(), first);

  dialog.findChild<QDateEdit*>("dateEditDate")->setDate(QDate(2030, 5, 6));
  dialog.setup_backend();
  EXPECT_EQ(SettingsManager::datetime->datetime->year, 2030);
  EXPECT_EQ(SettingsManager::system_locale->selected->front(),
            languages->currentData().toString().toStdString());
}
