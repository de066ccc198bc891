#include "graphical/installation_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <semaphore>
#include <stdexcept>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTranslator>

#include "core/logs/logger.h"
#include "core/settings/installer_locale.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/setup/setup_creator.h"
#include "graphical/progress_manager.h"
#include "tests/graphical/settings_pages_test_support.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::InstallationStatus;
using tevra_installer::Logger;
using tevra_installer::SettingsManager;
using tevra_installer::SetupCreator;
using CoreProgress = tevra_installer::ProgressManager;

// A setup that runs a script of core calls instead of installing.
class ScriptedSetup : public tevra_installer::Setup {
 public:
  explicit ScriptedSetup(std::function<void(InstallationStatus&)> script)
      : script_(std::move(script)) {}
  void setup() override { script_(status); }

 private:
  std::function<void(InstallationStatus&)> script_;
};

class ProgressView : public InstallationProgressView {
 public:
  QProgressBar* bar() const override { return bar_.get(); }
  void set_progress(int value, const QString& description) override {
    bar_->setValue(value);
    steps << QString("%1 %2").arg(value).arg(description);
  }
  void hide() override { hidden = true; }

  QStringList steps;
  bool hidden = false;

 private:
  std::unique_ptr<QProgressBar> bar_ = std::make_unique<QProgressBar>();
};

// Records the calls in order: plain log lines, "[log view]" and "[result] text".
class LogView : public InstallationLogView {
 public:
  void log(const QString& text) override { calls << text; }
  void open_installation_log() override { calls << "[log view]"; }
  void open_installation_info(const QString& text) override { calls << "[result] " + text; }

  QStringList calls;
};

class InstallationManagerTest : public tevra_test::ShippedSettingsTest {
 protected:
  // The page's texts from the core catalogue in the language of its own.
  void SetUp() override {
    ShippedSettingsTest::SetUp();
    SettingsManager::installer_locale->change_locale("en_US");
  }
  void TearDown() override {
    SetupCreator::set_factory(nullptr);
    CoreProgress::reset();
    Logger::reset();
    ShippedSettingsTest::TearDown();
  }

  void use_setup(std::function<void(InstallationStatus&)> script) {
    SetupCreator::set_factory([script] { return std::make_unique<ScriptedSetup>(script); });
  }

  // Runs the installation to its end and gives what the log view received,
  // with every elapsed time written as "HH:MM:SS".
  QStringList install(InstallationManager& manager) {
    QSignalSpy finished(&manager, &InstallationManager::finished);
    manager.install();
    EXPECT_TRUE(finished.wait(20000));
    manager.setup->wait();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);
    return log.calls.replaceInStrings(QRegularExpression("\\d\\d+:\\d\\d:\\d\\d"), "HH:MM:SS");
  }

  ProgressView progress;
  LogView log;
};

TEST_F(InstallationManagerTest, ReportsAndLinesReachThePageInOrderAndTheResultComesLast) {
  use_setup([](InstallationStatus& status) {
    CoreProgress::set_max(200);
    CoreProgress::change_progress(10, 20, "Copying files");
    Logger::log("first line");
    Logger::log("second line");
    status.failed_steps = {"user"};
    CoreProgress::finished(status.success());
  });
  SettingsManager::systeminfo->oem = false;
  InstallationManager manager(&progress, &log);
  Logger::log("logged before the run");
  EXPECT_EQ(log.calls, QStringList{"logged before the run"});

  const QStringList calls = install(manager);
  EXPECT_EQ(progress.steps, QStringList{"10 Copying files"});
  EXPECT_EQ(progress.bar()->maximum(), 200);
  EXPECT_EQ(progress.bar()->value(), 200);
  EXPECT_TRUE(progress.hidden);
  // Failed steps are shown only in OEM mode.
  EXPECT_EQ(calls, (QStringList{"logged before the run", "first line", "second line",
                                "[result] Installation completed successfully.\n"
                                "Installation time - HH:MM:SS\n"
                                "Press Finish to close the installer."}));
}

// The page's own display: while the run goes on, the latest report's
// description shows beside the bar, also one made at the position where the
// stage began.
TEST_F(InstallationManagerTest, ThePageShowsTheDescriptionOfTheLatestReport) {
  std::binary_semaphore go_on{0};
  use_setup([&go_on](InstallationStatus& status) {
    CoreProgress::change_progress(99, 100, "Finalizing installation");
    CoreProgress::report(99, "Building the initramfs");
    go_on.acquire();
    CoreProgress::finished(status.success());
  });
  QLabel label;
  QProgressBar bar;
  UIProgressManager page(&label, &bar);
  InstallationManager manager(&page, &log);
  QSignalSpy finished(&manager, &InstallationManager::finished);
  manager.install();
  EXPECT_TRUE(QTest::qWaitFor([&] { return label.text() == "Building the initramfs"; }, 10000))
      << label.text().toStdString();
  EXPECT_EQ(bar.value(), 99);
  go_on.release();
  EXPECT_TRUE(finished.wait(10000));
  manager.setup->wait();
}

TEST_F(InstallationManagerTest, TheResultFollowsTheErrorFlagThenTheOEMFlag) {
  struct Case {
    bool oem;
    bool error;
    std::vector<std::string> failed_steps;
    QString result;
  };
  const Case cases[] = {
      {true,
       true,
       {"user"},
       "Installation completed with error.|[result] Installation completed with error.\n\n"
       "Press Finish to close the installer."},
      {false,
       true,
       {},
       "Installation completed with error.|[result] Installation completed with error.\n\n"
       "Press Finish to close the installer."},
      {true,
       false,
       {"hostname", "user"},
       "[result] Setup completed.\nFailed to setup: hostname, user\n"
       "See setup logs for more info.\nSetup time - HH:MM:SS\n"
       "Press Finish to close the installer."},
      {true,
       false,
       {},
       "[result] Setup completed successfully.\nSetup time - HH:MM:SS\n"
       "Press Finish to close the installer."},
  };
  for (const auto& c : cases) {
    log.calls.clear();
    SettingsManager::systeminfo->oem = c.oem;
    use_setup([&c](InstallationStatus& status) {
      status.failed_steps = c.failed_steps;
      status.error = c.error;
      CoreProgress::finished(status);
    });
    InstallationManager manager(&progress, &log);
    EXPECT_EQ(install(manager).join('|'), c.result) << "oem " << c.oem << " error " << c.error;
  }
}

TEST_F(InstallationManagerTest, WhateverLeavesTheSetupIsLoggedAndEndsTheRunAsFailed) {
  struct Case {
    std::function<void(InstallationStatus&)> script;
    QString logged;
  };
  const Case cases[] = {
      {[](InstallationStatus&) { throw std::runtime_error("disk gone"); },
       "Installation failed: disk gone"},
      {[](InstallationStatus&) { throw 42; }, "Installation failed: unknown error"},
      {[](InstallationStatus&) {}, "The installation ended without reporting its result"},
  };
  for (const auto& c : cases) {
    log.calls.clear();
    use_setup(c.script);
    InstallationManager manager(&progress, &log);
    const QStringList shown = install(manager);
    EXPECT_EQ(shown.mid(0, 2), (QStringList{c.logged, "Installation completed with error."}));
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[2].startsWith("[result] Installation completed with error.\n"))
        << shown[2].toStdString();
  }
}

// The installation runs on the setup thread while the signal may reach any
// thread: asked to end, the run's mounts are undone, the page shows the failed
// run, and the signal's own action (ending the installer) comes last.
TEST_F(InstallationManagerTest, ARunAskedToEndIsShownAsFailedWithItsMountsUndone) {
  tevra_test::TempDir dir;
  dir.write("mounts", "/dev/loop7p1 " + tevra_test::unused_target() + " ext4 rw 0 0\n");
  tevra_test::CommandCalls calls;
  SetupCreator::set_factory([&] { return tevra_test::setup_asked_to_end(dir / "mounts", calls); });
  // The run must pass the checks made before the disks to get that far.
  tevra_installer::SettingsManager::user->password = "a password";
  tevra_test::LocalRepository medium;
  tevra_installer::SettingsManager::disk->debootstrap = tevra_installer::Repository(medium.url());
  tevra_test::SignalRecorder recorder;
  InstallationManager manager(&progress, &log);

  const QStringList shown = install(manager);

  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown.mid(0, shown.size() - 1).filter("asked to end (SIGTERM)").size(), 1);
  EXPECT_EQ(shown[shown.size() - 2], "Installation completed with error.");
  EXPECT_TRUE(shown.back().startsWith("[result] Installation completed with error.\n"));
  EXPECT_TRUE(shown.back().contains("Reason: The installer was asked to end (SIGTERM)"));
  EXPECT_EQ(calls, (tevra_test::CommandCalls{{"umount", tevra_test::unused_target()}}));
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
}

// A failed run shows, in the page's language, the step it stopped at and why,
// with no names of the program's own types: a refusal before the disks with
// the reason inside it, a failed command with what it left to look into. The
// bar stays where the run stopped.
TEST_F(InstallationManagerTest, AFailureShowsItsStepReasonAndDetailsInThePageLanguage) {
  using SetupFactory = std::function<std::unique_ptr<tevra_installer::Setup>()>;
  const SetupFactory tar = [] {
    return std::make_unique<tevra_test::FailingSetup>([] {
      throw tevra_installer::CommandError("tar --acls -pxvf - -C /target 1>/tmp/untar.log", 2,
                                          {"tar: Unexpected EOF in archive"});
    });
  };
  // A real setup: the user name is refused before the disks.
  tevra_test::TempDir dir;
  dir.write("mounts", "");
  tevra_test::CommandCalls calls;
  const SetupFactory refusal = [&] {
    return tevra_test::setup_asked_to_end(dir / "mounts", calls);
  };
  SettingsManager::user->username = "root";
  SettingsManager::user->password = "a password";
  struct Case {
    const char* locale;
    SetupFactory setup;
    QString result;
    int bar;
  };
  const Case cases[] = {
      {"en_US", tar,
       "[result] Installation completed with error.\n"
       "Failed step: Base system installation\n"
       "Reason: The command tar failed (exit status 2)\n\n"
       "Details:\n"
       "tar --acls -pxvf - -C /target 1>/tmp/untar.log\n"
       "tar: Unexpected EOF in archive\n\n"
       "Press Finish to close the installer.",
       1},
      {"ru_RU", tar,
       "[result] Установка завершилась с ошибкой.\n"
       "Шаг с ошибкой: Установка базовой системы\n"
       "Причина: Команда tar завершилась с ошибкой (код возврата 2)\n\n"
       "Подробности:\n"
       "tar --acls -pxvf - -C /target 1>/tmp/untar.log\n"
       "tar: Unexpected EOF in archive\n\n"
       "Нажмите «Завершить», чтобы закрыть программу установки.",
       1},
      {"en_US", refusal,
       "[result] Installation completed with error.\n"
       "Failed step: Checking the settings before the disks\n"
       "Reason: Refused before any disk was written: Invalid user name \"root\": User name "
       "\"root\" is reserved or already in use\n\n"
       "Press Finish to close the installer.",
       0},
      {"ru_RU", refusal,
       "[result] Установка завершилась с ошибкой.\n"
       "Шаг с ошибкой: Проверка настроек перед записью на диски\n"
       "Причина: Установка отклонена до записи на диски: Недопустимое имя пользователя \"root\": "
       "Имя пользователя \"root\" зарезервировано или уже используется\n\n"
       "Нажмите «Завершить», чтобы закрыть программу установки.",
       0},
  };
  for (const Case& c : cases) {
    log.calls.clear();
    SettingsManager::installer_locale->change_locale(c.locale);
    SetupCreator::set_factory(c.setup);
    InstallationManager manager(&progress, &log);
    const QStringList shown = install(manager);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.back().toStdString(), c.result.toStdString());
    EXPECT_FALSE(shown.join('\n').contains("std::")) << shown.join('\n').toStdString();
    EXPECT_FALSE(shown.join('\n').contains("tevra_installer::"));
    EXPECT_EQ(progress.bar()->value(), c.bar);
    EXPECT_FALSE(progress.hidden);
  }
  EXPECT_TRUE(calls.empty());
}

// The signal that stopped a run ends the installer right after the run has
// reported: the terminal it was started from learns why, in the page's
// language, and which disks were left partly written.
TEST_F(InstallationManagerTest, ARunStoppedByASignalSaysWhyOnTheTerminal) {
  use_setup([](InstallationStatus& status) {
    status.ending_signal = SIGTERM;
    status.written_disks = {"/dev/loop7"};
    CoreProgress::finished(status.fail());
  });
  SettingsManager::installer_locale->change_locale("ru_RU");
  InstallationManager manager(&progress, &log);
  ::testing::internal::CaptureStderr();
  install(manager);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tevra-installer-qt: Программа установки завершает работу по сигналу SIGTERM; диск "
            "/dev/loop7 остался частично записанным.\n");
}

#ifdef TEVRA_QT_TRANSLATIONS_DIR
TEST_F(InstallationManagerTest, TextsAreTranslatedBeforeTheirFieldsAreFilled) {
  QTranslator russian;
  ASSERT_TRUE(russian.load("tevra_installer_qt_ru", TEVRA_QT_TRANSLATIONS_DIR));
  QCoreApplication::installTranslator(&russian);
  SettingsManager::systeminfo->oem = true;
  use_setup([](InstallationStatus& status) {
    status.failed_steps = {"hostname"};
    CoreProgress::finished(status.success());
  });
  InstallationManager manager(&progress, &log);
  const QStringList calls = install(manager);
  QCoreApplication::removeTranslator(&russian);
  ASSERT_EQ(calls.size(), 1);
  const QStringList lines = calls[0].split('\n');
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[1], "Не удалось настроить: hostname");
  EXPECT_EQ(lines[3], "Время настройки - HH:MM:SS");
}
#endif

TEST(ElapsedTimeText, WholeSecondsAndHoursThatDoNotWrap) {
  using namespace std::chrono;
  struct Case {
    std::optional<steady_clock::duration> elapsed;
    QString text;
  };
  const Case cases[] = {
      {std::nullopt, "00:00:00"},
      {duration_cast<steady_clock::duration>(milliseconds(3725900)), "01:02:05"},
      {hours(25) + minutes(1) + seconds(1), "25:01:01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(elapsed_time_text(c.elapsed), c.text);
}

}  // namespace
}  // namespace tevra_installer_qt
