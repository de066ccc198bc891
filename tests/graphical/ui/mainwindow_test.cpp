#include "graphical/ui/mainwindow.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/logs/logger.h"
#include "core/settings/archives.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/setup/common/disk.h"
#include "core/setup/common/setup.h"
#include "core/setup/repositories_check.h"
#include "core/setup/setup_creator.h"
#include "core/translator.h"
#include "graphical/disk_manager.h"
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
#include "graphical/error_manager.h"
#include "graphical/hostname_manager.h"
#include "graphical/installer_locale_manager.h"
#include "graphical/layout_switcher.h"
#include "graphical/pages_manager.h"
#include "graphical/system_locale_manager.h"
#include "graphical/ui/check_wait_box.h"
#include "graphical/ui/components_dialog.h"
#include "graphical/ui/extended_options_dialog.h"
#include "graphical/ui/help_dialog.h"
#include "graphical/utils.h"
#include "tests/support/archive_support.h"
#include "tests/support/disk_states.h"
#include "tests/support/local_http_server.h"
#include "tests/support/own_temporary_folder.h"
#include "tests/support/qt_support.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using tevra_installer::Logger;
using tevra_installer::SettingsManager;
using tevra_installer_qt::MainWindow;
using tevra_installer_qt::MainWindowCommon;
using tevra_test::ModalScript;
using tevra_test::press;

namespace {

// Stands for the installation: reports its end at once, so pressing Install
// never reaches the machine.
class FakeSetup : public tevra_installer::Setup {
 public:
  void setup() override {
    ++runs;
    tevra_installer::ProgressManager::change_progress(0, 100, "fake step");
    tevra_installer::ProgressManager::finished(fail ? status.fail() : status.success());
  }
  static inline int runs = 0;
  static inline bool fail = false;
};

// Holds the installation until the test lets it go on.
class HeldSetup : public FakeSetup {
 public:
  void setup() override {
    gate.acquire();
    FakeSetup::setup();
  }
  static inline std::binary_semaphore gate{0};
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSetup::runs = 0;
    FakeSetup::fail = false;
    tevra_installer::SetupCreator::set_factory([] { return std::make_unique<FakeSetup>(); });
  }
  void TearDown() override {
    tevra_installer::SetupCreator::set_factory(nullptr);
    Logger::reset();
    SettingsManager::reset();
    tevra_installer::ProgressManager::reset();
    tevra_installer::Translator::reset();
  }

  // Presses Finish in the program's own loop, as main runs it, and gives
  // the status the loop ends with.
  static int finish_in_program_loop(MainWindowCommon& window) {
    QTimer::singleShot(0, [&window] { button(window, "pushButtonFinish")->click(); });
    // Only a guard against a Finish that ends nothing.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    return QCoreApplication::exec();
  }

  // Fills the settings page with valid values.
  static void fill_user(MainWindowCommon& window) {
    window.findChild<QLineEdit*>("lineEditUsername")->setText("anna");
    window.findChild<QLineEdit*>("lineEditPassword")->setText("secret");
    window.findChild<QLineEdit*>("lineEditPasswordConfirmation")->setText("secret");
  }
  static QPushButton* button(MainWindowCommon& window, const char* name) {
    return window.findChild<QPushButton*>(name);
  }
  static int page(MainWindowCommon& window) {
    return window.findChild<QStackedWidget*>("stackedWidgetPages")->currentIndex();
  }

  // Qt posts a language change to the application, which posts it on to
  // every window.
  static void deliver_language_change() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
  }
  // The full window; with no disk offered here, the disk-layout editor
  // reports at construction that its first layout has no disk to go on.
  static std::unique_ptr<MainWindow> full_window() {
    ModalScript script;
    script.then(press(QMessageBox::Ok));
    auto window = std::make_unique<MainWindow>();
    deliver_language_change();
    return window;
  }
};

struct SlideCase {
  const char* edition;
  std::vector<const char*> order;
};

class SlideOrderTest : public ::testing::TestWithParam<SlideCase> {
 protected:
  void TearDown() override { SettingsManager::reset(); }
};

}  // namespace

TEST_P(SlideOrderTest, TheRunningEditionComesFirst) {
  SettingsManager::systeminfo.set(std::make_shared<tevra_installer::SystemInfo>());
  SettingsManager::systeminfo->name = GetParam().edition;
  QStringList slides{"brannoc", "kasperon", "skelwin", "tallowmere", "velk", "quoravel", "durmoth"};
  MainWindowCommon::make_current_distr_slide_first(slides);
  QStringList expected;
  for (const char* name : GetParam().order)
    expected << name;
  EXPECT_EQ(slides, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Editions, SlideOrderTest,
    ::testing::Values(
        SlideCase{"velk",
                  {"velk", "brannoc", "kasperon", "skelwin", "tallowmere", "quoravel", "durmoth"}},
        SlideCase{"brannoc",
                  {"brannoc", "kasperon", "skelwin", "tallowmere", "velk", "quoravel", "durmoth"}},
        SlideCase{"durmoth",
                  {"durmoth", "brannoc", "kasperon", "skelwin", "tallowmere", "velk", "quoravel"}},
        // Not one of the seven: the order stays.
        SlideCase{
            "Velk",
            {"brannoc", "kasperon", "skelwin", "tallowmere", "velk", "quoravel", "durmoth"}}));

TEST_F(MainWindowTest, TheFullWindowAppliesTheDefaultLanguageOnce) {
  auto full = full_window();
  MainWindow& window = *full;
  EXPECT_TRUE(window.isHidden());
  ASSERT_TRUE(window.disk_manager);
  // The shipped default is Russian: the title, the labels set in code and the
  // disk row all follow it.
  EXPECT_EQ(window.windowTitle(), "Программа установки TevraLinux");
  EXPECT_EQ(button(window, "pushButtonInstall")->text(), "Установить");
  EXPECT_EQ(window.findChild<QLabel*>("labelPartitions")->text(),
            window.disk_manager->dialog()->installation_info());
  EXPECT_TRUE(window.findChild<QLabel*>("labelDesc2")->text().contains("ПРАВЕН"));
  EXPECT_EQ(window.findChild<QLabel*>("labelRelease3")->text(),
            QString::fromStdString(SettingsManager::systeminfo->name).toUpper());
}

// The window of OEM mode leaves the disks alone and shows no row for them.
TEST_F(MainWindowTest, OnlyTheFullWindowShowsTheDiskRow) {
  const char* const row[] = {"labelDisks", "pushButtonPartitions", "labelPartitions"};
  {
    MainWindowCommon window;
    for (const char* name : row)
      EXPECT_TRUE(window.findChild<QWidget*>(name)->isHidden()) << name;
  }
  auto full = full_window();
  for (const char* name : row)
    EXPECT_FALSE(full->findChild<QWidget*>(name)->isHidden()) << name;
}

TEST_F(MainWindowTest, ADiskRowBuiltAfterTheWindowEndsAsOneBuiltWithIt) {
  QString built_with_it;
  {
    auto full = full_window();
    built_with_it = full->findChild<QLabel*>("labelPartitions")->text();
  }
  MainWindow window(/*disk_row_later=*/true);
  deliver_language_change();
  EXPECT_FALSE(window.disk_manager);
  EXPECT_EQ(window.windowTitle(), "Программа установки TevraLinux");
  {
    ModalScript script;
    script.then(press(QMessageBox::Ok));
    window.build_disk_row();
  }
  ASSERT_TRUE(window.disk_manager);
  auto* label = window.findChild<QLabel*>("labelPartitions");
  EXPECT_EQ(label->text(), built_with_it);
  EXPECT_EQ(label->text(), window.disk_manager->dialog()->installation_info());

  // A later language choice reaches the row.
  auto* languages = window.findChild<QComboBox*>("comboBoxLanguage");
  languages->setCurrentIndex(languages->findData("en_US"));
  window.installer_language->change_installer_locale();
  deliver_language_change();
  EXPECT_NE(label->text(), built_with_it);
  EXPECT_EQ(label->text(), window.disk_manager->dialog()->installation_info());
}

TEST_F(MainWindowTest, ALanguageChoiceRetranslatesTheWindowAndItsPages) {
  auto full = full_window();
  MainWindow& window = *full;
  auto* languages = window.findChild<QComboBox*>("comboBoxLanguage");
  const int english = languages->findData("en_US");
  ASSERT_GE(english, 0);
  languages->setCurrentIndex(english);
  window.installer_language->change_installer_locale();
  deliver_language_change();
  EXPECT_EQ(window.windowTitle(), "TevraLinux Installer");
  EXPECT_EQ(button(window, "pushButtonInstall")->text(), "Install");
  EXPECT_EQ(window.findChild<QCheckBox*>("checkBoxRebootAfterInstall")->text(),
            "Reboot after installation is complete");
  EXPECT_TRUE(window.findChild<QLabel*>("labelDesc")->text().contains("PRAVEN EDITION"));
}

TEST_F(MainWindowTest, NothingIsReportedUntilThePasswordIsMissingAndAValidPageEnablesInstall) {
  MainWindowCommon window;
  EXPECT_FALSE(button(window, "pushButtonInstall")->isEnabled());
  EXPECT_EQ(window.error->errors.size(), 1u);
  fill_user(window);
  EXPECT_TRUE(button(window, "pushButtonInstall")->isEnabled());
  EXPECT_TRUE(window.findChild<QLabel*>("labelErrorText")->isHidden());
  window.findChild<QLineEdit*>("lineEditHostname")->setText("bad name!");
  EXPECT_FALSE(button(window, "pushButtonInstall")->isEnabled());
  EXPECT_EQ(window.error->current.text, "invalid hostname");
}

// The full window built without disks: its first layout is refused. The
// page says why, in its language, and Install waits for a layout that is
// accepted, as it waits for a valid user name.
TEST_F(MainWindowTest, ARefusedDiskLayoutIsShownOnThePageAndKeepsInstallUnavailable) {
  auto full = full_window();
  fill_user(*full);
  auto* shown = full->findChild<QLabel*>("labelErrorText");
  EXPECT_FALSE(button(*full, "pushButtonInstall")->isEnabled());
  EXPECT_FALSE(shown->isHidden());
  EXPECT_EQ(shown->text().toStdString(), "Для разметки не выбран диск");
  auto* languages = full->findChild<QComboBox*>("comboBoxLanguage");
  languages->setCurrentIndex(languages->findData("en_US"));
  full->installer_language->change_installer_locale();
  deliver_language_change();
  EXPECT_EQ(shown->text().toStdString(), "No disk is chosen for the layout");

  // The manual layout is accepted.
  auto* layouts = full->disk_manager->dialog()->findChild<QComboBox*>("_layoutsComboBox");
  layouts->setCurrentIndex(layouts->count() - 1);
  EXPECT_TRUE(button(*full, "pushButtonInstall")->isEnabled());
  EXPECT_TRUE(shown->isHidden());
}

TEST_F(MainWindowTest, ContinueFollowsTheAgreementOnlyOnTheLicencePage) {
  MainWindowCommon window;
  auto* agree = window.findChild<QCheckBox*>("checkBoxAgree");
  QPushButton* next = button(window, "pushButtonContinue");
  EXPECT_FALSE(next->isEnabled());
  agree->setChecked(true);
  agree->setChecked(false);
  agree->setChecked(true);
  EXPECT_TRUE(next->isEnabled());
  next->click();
  EXPECT_EQ(page(window), 1);
  agree->setChecked(false);
  EXPECT_TRUE(next->isEnabled());
  button(window, "pushButtonBack")->click();
  EXPECT_EQ(page(window), 0);
  next->click();
  EXPECT_EQ(page(window), 1);
}

TEST_F(MainWindowTest, AnEmptyDiskLayoutIsShownAndNothingStarts) {
  MainWindowCommon window;
  fill_user(window);
  window.pages_manager->open_page2();
  ModalScript script;
  QString title;
  script.then([&](QWidget* box) {
    title = box->windowTitle();
    press(QMessageBox::Ok)(box);
  });
  button(window, "pushButtonInstall")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(title, QString::fromStdString(tevra_installer::translate("Disks layouts error")));
  EXPECT_EQ(page(window), 1);
  EXPECT_EQ(SettingsManager::user->password, "");
  EXPECT_EQ(FakeSetup::runs, 0);
}

// A system archive the installation could not unpack is shown as soon as the
// installer starts, in the installer's language, not after the confirmation.
TEST_F(MainWindowTest, AMissingSystemArchiveIsShownAtStart) {
  MainWindowCommon window;
  tevra_test::TempDir dir;
  const std::string missing = (dir / "base.tar.gz").string();
  SettingsManager::components.set(std::make_shared<tevra_installer::ArchivesSetting>(
      tevra_installer::ArchiveList{std::make_shared<tevra_installer::Archive>(
          tevra_installer::ComponentId("base"), "base", "", true, true, true,
          std::vector<tevra_installer::ComponentId>{}, missing, std::nullopt)}));
  tevra_installer::Translator::change_locale("ru_RU");
  ModalScript script;
  QString title, text;
  script.then([&](QWidget* box) {
    title = box->windowTitle();
    text = static_cast<QMessageBox*>(box)->text();
    press(QMessageBox::Ok)(box);
  });
  window.report_archive_problem();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(title, "Ошибка системного архива");
  EXPECT_EQ(text, QString::fromStdString("Системный архив \"" + missing + "\" не существует"));
}

// The boot loader of a machine started through UEFI needs the EFI system
// partition: Install shows why a layout without one is refused.
TEST_F(MainWindowTest, OnAMachineStartedThroughUefiALayoutWithoutAnEfiPartitionIsShown) {
  MainWindowCommon window;
  fill_user(window);
  window.pages_manager->open_page2();
  tevra_test::TempDir dir;
  auto device = tevra_test::device_state_on_image(
      dir, "msdos", {{PED_PARTITION_NORMAL, 2048, 40959, "ext4", true}});
  tevra_test::used(*device)[0]->set_mountpoint(tevra_installer::Mountpoint("/"));
  device->set_bootable(true);
  SettingsManager::disk_layout->set_current_system_state(tevra_test::system_state_of({device}));
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "uefi");
  ModalScript script;
  QString text;
  script.then([&](QWidget* box) {
    text = static_cast<QMessageBox*>(box)->text();
    press(QMessageBox::Ok)(box);
  });
  button(window, "pushButtonInstall")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(text.toStdString(),
            tevra_installer::translate(
                "The machine started through UEFI, but the disk layout has no EFI system "
                "partition mounted at /boot/efi"));
  EXPECT_EQ(FakeSetup::runs, 0);
}

// Install pressed while the chosen system archive is still read waits for
// the reading, saying so, and then refuses a layout without room for it on
// the page: no confirmation is asked.
TEST_F(MainWindowTest, InstallWaitsForTheArchiveAndRefusesALayoutWithoutRoomBeforeTheConfirmation) {
  MainWindowCommon window;
  fill_user(window);
  window.pages_manager->open_page2();
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  tevra_test::TempDir dir;
  // A /boot of 40 MiB beside the root; the archive's /boot holds 30 MiB.
  auto device =
      tevra_test::device_state_on_image(dir, "msdos",
                                        {{PED_PARTITION_NORMAL, 2048, 2048 * 41 - 1, "ext4", true},
                                         {PED_PARTITION_NORMAL, 2048 * 41, 2048 * 441 - 1}},
                                        "disk.img", 512 * 2048);
  tevra_test::used(*device)[0]->set_mountpoint(tevra_installer::Mountpoint("/boot"));
  tevra_test::used(*device)[1]->set_mountpoint(tevra_installer::Mountpoint("/"));
  device->set_bootable(true);
  SettingsManager::disk_layout->set_current_system_state(tevra_test::system_state_of({device}));
  tevra_test::HeldArchive archive(dir, 30 << 20);
  archive.choose();

  std::vector<std::string> shown;
  const auto answer = [&](QWidget* modal) {
    if (auto* wait = qobject_cast<QProgressDialog*>(modal)) {
      shown.push_back(wait->labelText().toStdString());
      archive.release();
      return;
    }
    shown.push_back(static_cast<QMessageBox*>(modal)->text().toStdString());
    press(QMessageBox::No)(modal);
  };
  ModalScript script;
  script.then(answer).then(answer).then(answer);
  button(window, "pushButtonInstall")->click();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], tevra_installer::translate("Reading the system archive..."));
  const auto refusal = SettingsManager::disk_layout->room_problem();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(tevra_installer::filled(*refusal).rfind("The file system at /boot (", 0), 0u);
  EXPECT_EQ(shown[1], tevra_installer::translate(*refusal));
  EXPECT_EQ(page(window), 1);
  EXPECT_EQ(FakeSetup::runs, 0);
}

// A disk step whose check of the repositories goes on until the test lets
// it.
class HeldCheckDisk : public tevra_installer::DiskInstall {
 public:
  void check_repositories(bool sources_read) const override {
    for (int i = 0; i < 2000 && !released; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    DiskInstall::check_repositories(sources_read);
  }
  static inline std::atomic<bool> released{false};
};

// The settings page on a machine started through BIOS with every check on it
// passed: a user, one root file system on a disk image, the package sources
// a medium that serves; the debootstrap repository is the test's.
class MainWindowMediumTest : public MainWindowTest {
 protected:
  void fill(MainWindowCommon& window, const std::string& debootstrap) {
    fill_user(window);
    window.pages_manager->open_page2();
    auto device = tevra_test::device_state_on_image(
        dir, "msdos", {{PED_PARTITION_NORMAL, 2048, tevra_test::kImageSectors - 1, "ext4", true}});
    tevra_test::used(*device)[0]->set_mountpoint(tevra_installer::Mountpoint("/"));
    device->set_bootable(true);
    SettingsManager::disk_layout->set_current_system_state(tevra_test::system_state_of({device}));
    SettingsManager::disk->debootstrap = tevra_installer::Repository(debootstrap);
    SettingsManager::disk->sources = {tevra_installer::Repository(medium.url())};
  }
  std::string unmounted() {
    std::filesystem::create_directories(dir / "unmounted");
    return "file://" + (dir / "unmounted").string();
  }

  tevra_test::ScopedEnv firmware{"TEVRA_INSTALLER_TEST_FIRMWARE", "bios"};
  tevra_test::TempDir dir;
  tevra_test::LocalRepository medium;
};

// A missing installation medium is refused when Install is pressed, before
// the confirmation: the page and what was typed stay. With the medium there,
// the confirmation asks.
TEST_F(MainWindowMediumTest, AMissingMediumIsRefusedBeforeTheConfirmationAndTheSettingsStay) {
  MainWindowCommon window;
  fill(window, unmounted());
  // The check's own refusal, in the window's language.
  const auto refusal = tevra_installer::repositories_problem();
  ASSERT_TRUE(refusal);
  ASSERT_EQ(tevra_installer::filled(*refusal).rfind("The installation medium is not there: ", 0),
            0u);
  std::vector<std::pair<QString, QString>> shown;
  // The box that waits for the check, shown where it takes more than a
  // moment, closes by itself.
  const auto answer = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box)
      return;
    shown.emplace_back(box->windowTitle(), box->text());
    press(QMessageBox::No)(modal);
  };
  ModalScript script;
  for (int modal = 0; modal < 4; ++modal)
    script.then(answer);
  button(window, "pushButtonInstall")->click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first,
            QCoreApplication::translate("MainWindowCommon", "Installation not started"));
  EXPECT_EQ(shown[0].second, QString::fromStdString(tevra_installer::translate(*refusal)));
  EXPECT_EQ(page(window), 1);
  EXPECT_EQ(window.findChild<QLineEdit*>("lineEditUsername")->text(), "anna");
  EXPECT_EQ(FakeSetup::runs, 0);

  SettingsManager::disk->debootstrap = tevra_installer::Repository(medium.url());
  button(window, "pushButtonInstall")->click();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].first,
            QCoreApplication::translate("MainWindowCommon", "Install confirmation"));
  EXPECT_EQ(page(window), 1);
  EXPECT_EQ(FakeSetup::runs, 0);
}

// A refusal is shown as it reads, never as markup, though its first line
// names a source's path with what markup would take for a tag.
TEST_F(MainWindowMediumTest, ARefusalIsShownAsPlainText) {
  MainWindowCommon window;
  const std::filesystem::path medium = dir / "<h1>medium<img src=x>";
  std::filesystem::create_directories(medium);
  fill(window, "file://" + medium.string());
  std::optional<Qt::TextFormat> format;
  QString text;
  ModalScript script;
  for (int modal = 0; modal < 2; ++modal) {
    script.then([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box)
        return;
      format = box->textFormat();
      text = box->text();
      press(QMessageBox::Ok)(modal);
    });
  }
  button(window, "pushButtonInstall")->click();
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_TRUE(text.contains(QString::fromStdString(medium.string()))) << text.toStdString();
}

// The message of the box that waits for the check of the repositories.
QString check_box_message(QWidget* modal) {
  return modal->findChild<QLabel*>("labelMessage")->text();
}

// A check that takes more than a moment is waited for in a box that says so
// and stays until the check ends; its refusal follows.
TEST_F(MainWindowMediumTest, ASlowCheckIsWaitedForInABoxUntilItEnds) {
  HeldCheckDisk::released = false;
  tevra_installer::SetupCreator::set_factory(
      [] { return std::make_unique<tevra_installer::DiskVariantSetup<HeldCheckDisk>>(); });
  MainWindowCommon window;
  fill(window, unmounted());
  QString waited;
  QString refusal;
  ModalScript script;
  script
      .then([&](QWidget* modal) {
        ASSERT_TRUE(qobject_cast<tevra_installer_qt::CheckWaitBox*>(modal));
        waited = check_box_message(modal);
        HeldCheckDisk::released = true;
      })
      .then([&](QWidget* modal) {
        refusal = static_cast<QMessageBox*>(modal)->text();
        press(QMessageBox::Ok)(modal);
      });
  button(window, "pushButtonInstall")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(waited, QString::fromStdString(
                        tevra_installer::translate("Checking the package repositories...")));
  const auto expected = tevra_installer::repositories_problem();
  ASSERT_TRUE(expected);
  EXPECT_EQ(refusal, QString::fromStdString(tevra_installer::translate(*expected)));
  EXPECT_EQ(FakeSetup::runs, 0);
}

// A check that waits on a server that takes the connection and keeps silent
// is stopped by the box's Cancel, by Escape or by the window's close button.
// The box says that the check stops until it has; then nothing of it stays
// (no program it started, no temporary folder), nothing is told as a
// failure and the page is as it was: Install checks again, and with a medium
// that serves asks for the confirmation.
TEST_F(MainWindowMediumTest, CancelStopsTheCheckOfASilentServerAndLeavesNothing) {
  using tevra_installer_qt::CheckWaitBox;
  struct Case {
    const char* name;
    std::function<void(CheckWaitBox&)> stop;
  };
  const Case cases[] = {
      {"Cancel",
       [](CheckWaitBox& box) {
         box.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
       }},
      {"Escape", [](CheckWaitBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
      {"the close button", [](CheckWaitBox& box) { box.close(); }},
  };
  const tevra_test::LocalHttpServer server;
  MainWindowCommon window;
  fill(window, server.url("/silent/debian"));
  const QString stopping =
      QString::fromStdString(tevra_installer::translate("Stopping the check..."));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tevra_test::OwnTemporaryFolder tmp;
    bool checking = false;
    bool stops = false;
    std::vector<QString> told;
    ModalScript script;
    script
        .then([&](QWidget* modal) {
          auto* box = qobject_cast<CheckWaitBox*>(modal);
          ASSERT_TRUE(box);
          checking = tmp.wait_for_a_process();
          c.stop(*box);
          const auto* cancel =
              box->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
          stops = box->isVisible() && check_box_message(box) == stopping && !cancel->isEnabled();
        })
        .then([&](QWidget* modal) {
          told.push_back(modal->windowTitle());
          press(QMessageBox::Ok)(modal);
        });
    button(window, "pushButtonInstall")->click();
    EXPECT_EQ(script.done(), 1);
    EXPECT_TRUE(checking);
    EXPECT_TRUE(stops);
    EXPECT_TRUE(told.empty()) << told.front().toStdString();
    EXPECT_TRUE(tmp.wait_for_no_process()) << tmp.processes().size();
    EXPECT_EQ(tmp.installer_folders(), std::vector<std::string>{});
    EXPECT_EQ(page(window), 1);
    EXPECT_EQ(window.findChild<QLineEdit*>("lineEditUsername")->text(), "anna");
    EXPECT_EQ(FakeSetup::runs, 0);
  }

  SettingsManager::disk->debootstrap = tevra_installer::Repository(medium.url());
  QString asked;
  ModalScript script;
  // The box that waits for the check, shown where it takes more than a
  // moment, closes by itself.
  for (int modal = 0; modal < 2; ++modal) {
    script.then([&](QWidget* modal) {
      if (qobject_cast<CheckWaitBox*>(modal))
        return;
      asked = modal->windowTitle();
      press(QMessageBox::No)(modal);
    });
  }
  button(window, "pushButtonInstall")->click();
  EXPECT_EQ(asked, QCoreApplication::translate("MainWindowCommon", "Install confirmation"));
}

TEST_F(MainWindowTest, ConfirmedInstallationWritesTheSettingsRunsAndFinishRestarts) {
  MainWindowCommon window;
  // Without a disk layout, as in OEM mode, there is nothing to check.
  SettingsManager::disk_layout.reset();
  fill_user(window);
  window.findChild<QLineEdit*>("lineEditHostname")->setText("tevra-test");
  window.findChild<QCheckBox*>("checkBoxRebootAfterInstall")->setChecked(true);
  window.pages_manager->open_page2();

  {
    ModalScript script;
    script.then(press(QMessageBox::No));
    button(window, "pushButtonInstall")->click();
    EXPECT_TRUE(script.finished());
  }
  EXPECT_EQ(page(window), 1);
  EXPECT_NE(SettingsManager::hostname->hostname, "tevra-test");

  ModalScript script;
  script.then(press(QMessageBox::Yes));
  button(window, "pushButtonInstall")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(page(window), 2);
  EXPECT_EQ(SettingsManager::hostname->hostname, "tevra-test");
  EXPECT_EQ(SettingsManager::user->username, "anna");
  EXPECT_TRUE(SettingsManager::disk->reboot_after_install);
  // Changing the box afterwards no longer reaches the setting.
  window.findChild<QCheckBox*>("checkBoxRebootAfterInstall")->setChecked(false);
  EXPECT_TRUE(SettingsManager::disk->reboot_after_install);

  QTRY_VERIFY_WITH_TIMEOUT(button(window, "pushButtonFinish")->isEnabled(), 10000);
  EXPECT_EQ(FakeSetup::runs, 1);
  EXPECT_FALSE(window.disable_close);
  // Where no restart comes, Finish ends the installer.
  EXPECT_EQ(finish_in_program_loop(window), 0);
  // From the window on, the log lines go to the installation page's log view.
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("plainTextEditLog")
                  ->toPlainText()
                  .contains("test environment: reboot skipped"));
}

TEST_F(MainWindowTest, AfterAFailedInstallationFinishEndsTheInstallerWithAnError) {
  FakeSetup::fail = true;
  MainWindowCommon window;
  SettingsManager::disk_layout.reset();
  fill_user(window);
  window.pages_manager->open_page2();
  ModalScript script;
  script.then(press(QMessageBox::Yes));
  button(window, "pushButtonInstall")->click();
  EXPECT_TRUE(script.finished());
  QTRY_VERIFY_WITH_TIMEOUT(button(window, "pushButtonFinish")->isEnabled(), 10000);
  EXPECT_EQ(finish_in_program_loop(window), 1);
}

TEST_F(MainWindowTest, ClosingIsRefusedOnlyWhileInstalling) {
  MainWindowCommon window;
  window.show();
  window.disable_close = true;
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  window.installation_finished();
  EXPECT_TRUE(window.close());
}

TEST_F(MainWindowTest, ASettingThatCannotBeWrittenLeavesTheSettingsPage) {
  MainWindowCommon window;
  SettingsManager::disk_layout.reset();
  fill_user(window);
  window.pages_manager->open_page2();
  // The disk setting gone: writing the reboot choice fails.
  SettingsManager::disk.reset();
  ModalScript script;
  script.then(press(QMessageBox::Yes)).then(press(QMessageBox::Ok));
  button(window, "pushButtonInstall")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(page(window), 1);
  EXPECT_FALSE(window.disable_close);
  QTest::qWait(50);
  EXPECT_EQ(FakeSetup::runs, 0);
}

TEST_F(MainWindowTest, F1AndEveryHelpButtonOpenTheOneHelpDialog) {
  MainWindowCommon window;
  window.installer_language->change_installer_locale();
  std::vector<QWidget*> opened;
  // The one dialog opens again each time: every opening gets a script of its own.
  const auto open_with = [&](const std::function<void()>& open) {
    ModalScript script;
    script.then([&](QWidget* dialog) {
      opened.push_back(dialog);
      static_cast<QDialog*>(dialog)->accept();
    });
    open();
    EXPECT_TRUE(script.finished());
  };
  for (const char* name : {"pushButtonHelp1", "pushButtonHelp2", "pushButtonHelp3"})
    open_with([&] { button(window, name)->click(); });
  open_with([&] { QTest::keyClick(&window, Qt::Key_F1); });
  ASSERT_EQ(opened.size(), 4u);
  for (QWidget* dialog : opened)
    EXPECT_EQ(dialog, window.help_dialog.get());
}

TEST_F(MainWindowTest, ClosingIsRefusedFromTheStartOfTheInstallation) {
  tevra_installer::SetupCreator::set_factory([] { return std::make_unique<HeldSetup>(); });
  MainWindowCommon window;
  SettingsManager::disk_layout.reset();
  fill_user(window);
  window.pages_manager->open_page2();
  window.show();
  {
    ModalScript script;
    script.then(press(QMessageBox::Yes));
    button(window, "pushButtonInstall")->click();
    EXPECT_TRUE(script.finished());
  }
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  HeldSetup::gate.release();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return button(window, "pushButtonFinish")->isEnabled(); }, 10000));
  EXPECT_TRUE(window.close());
}

TEST_F(MainWindowTest, TheConfirmationAsksInTheWindowsLanguageAndShowsTheChangesAsText) {
  auto full = full_window();
  QString title, text;
  int text_width = 0;
  ModalScript script;
  script.then([&](QWidget* modal) {
    auto* box = static_cast<QMessageBox*>(modal);
    title = box->windowTitle();
    text = box->text();
    text_width = box->findChild<QLabel*>("qt_msgbox_label")->maximumWidth();
    press(QMessageBox::No)(modal);
  });
  full->ask_about_install();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(title, "Подтверждение установки");
  EXPECT_EQ(text, "Вы действительно хотите начать установку операционной системы?");
  EXPECT_EQ(text_width, 550);
  EXPECT_EQ(page(*full), 0);

  struct Case {
    std::vector<std::string> deleted, all;
    QString informative, details;
  };
  const Case cases[] = {
      {{}, {}, "", ""},
      {{}, {"/dev/vda:", "  new <root> & more"}, "", "/dev/vda:\n  new <root> & more"},
      {{"Data of <b>sda1</b> & co. is lost", "second"},
       {"/dev/sda:", "  delete <b>sda1</b>"},
       "<b>Data of &lt;b&gt;sda1&lt;/b&gt; &amp; co. is lost<br>second</b>",
       "/dev/sda:\n  delete <b>sda1</b>"},
  };
  for (const Case& c : cases) {
    QMessageBox box;
    MainWindow::show_disk_changes(box, c.deleted, c.all);
    EXPECT_EQ(box.informativeText(), c.informative);
    EXPECT_EQ(box.detailedText(), c.details);
  }
}

TEST_F(MainWindowTest, UserPageErrorsFollowTheLanguage) {
  struct Case {
    const char* name;
    const char* password;
    const char* english;
  };
  const Case cases[] = {
      {"root", "secret", "User name \"root\" is reserved or already in use"},
      {"anna", "", "Password must not be empty"},
  };
  for (const Case& c : cases) {
    auto full = full_window();
    auto* languages = full->findChild<QComboBox*>("comboBoxLanguage");
    fill_user(*full);
    full->findChild<QLineEdit*>("lineEditUsername")->setText(c.name);
    full->findChild<QLineEdit*>("lineEditPassword")->setText(c.password);
    full->findChild<QLineEdit*>("lineEditPasswordConfirmation")->setText(c.password);
    auto* shown = full->findChild<QLabel*>("labelErrorText");
    const QString russian = shown->text();
    EXPECT_NE(russian, c.english);
    languages->setCurrentIndex(languages->findData("en_US"));
    full->installer_language->change_installer_locale();
    deliver_language_change();
    EXPECT_EQ(shown->text(), c.english);
    languages->setCurrentIndex(languages->findData("ru_RU"));
    full->installer_language->change_installer_locale();
    deliver_language_change();
    EXPECT_EQ(shown->text(), russian);
  }
}

TEST_F(MainWindowTest, AKeyboardThatCannotBeOpenedAfterASystemLanguageChangeIsShown) {
  MainWindowCommon window;
  const QByteArray display = qgetenv("DISPLAY");
  // No X server answers there.
  qputenv("DISPLAY", ":65000");
  QString text;
  ModalScript script;
  script.then([&](QWidget* modal) {
    text = static_cast<QMessageBox*>(modal)->text();
    press(QMessageBox::Ok)(modal);
  });
  EXPECT_NO_THROW(emit window.extended_options_dialog->system_locale->locale_changed("de_DE"));
  qputenv("DISPLAY", display);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(text, "No X display with the keyboard extension");
  EXPECT_TRUE(window.layout_switcher->xkb);
}

TEST_F(MainWindowTest, WithoutAWindowManagerTheComponentsDialogOpensAtTheTopAndTallEnough) {
  ASSERT_TRUE(tevra_installer_qt::Utils::no_window_manager());
  MainWindowCommon window;
  for (auto* dialog :
       {window.os_components_dialog.get(), window.security_components_dialog.get()}) {
    dialog->resize(dialog->width(), 300);
    QRect shown;
    ModalScript script;
    script.then([&](QWidget* modal) {
      shown = modal->geometry();
      tevra_test::click("pushButtonCancel")(modal);
    });
    dialog->show();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(shown.top(), 115);
    EXPECT_GE(shown.height(), 400);
  }
}

// The switch keys follow the system language chosen in the extended options:
// an English system has one layout, which no key switches, and a Russian one
// has two. The page starts with the shipped Russian system.
TEST_F(MainWindowTest, TheSwitchKeyChoiceFollowsTheNumberOfLayoutsOfTheSystemLanguage) {
  MainWindowCommon window;
  window.installer_language->change_installer_locale();
  deliver_language_change();
  auto* keys = window.findChild<QComboBox*>("comboBoxKeyboardLayoutSwitch");
  auto* systems = window.extended_options_dialog->findChild<QComboBox*>("comboBoxSystemLanguage");
  const auto choose_system = [&](const char* locale) {
    const int row = systems->findData(locale);
    ASSERT_GE(row, 0) << locale;
    systems->setCurrentIndex(row);
    emit systems->activated(row);
  };
  ASSERT_TRUE(keys->isEnabled());
  const QString offered = keys->itemText(0);
  const int chosen = keys->count() - 1;
  keys->setCurrentIndex(chosen);
  emit keys->activated(chosen);
  const auto key = SettingsManager::layout->selected_keys;

  choose_system("en_US");
  EXPECT_FALSE(keys->isEnabled());
  ASSERT_EQ(keys->count(), 1);
  EXPECT_EQ(keys->currentText(), "Не требуется: раскладка одна");

  choose_system("ru_RU");
  EXPECT_TRUE(keys->isEnabled());
  EXPECT_EQ(keys->itemText(0), offered);
  EXPECT_EQ(keys->currentIndex(), chosen);
  EXPECT_EQ(SettingsManager::layout->selected_keys, key);
}
