#include "graphical/disk_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "core/disk/disks_layouts_manager.h"
#include "core/settings/config.h"
#include "core/translator.h"
#include "core/utils.h"
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
#include "graphical/error_manager.h"
#include "tests/support/archive_support.h"
#include "tests/support/loop_disk.h"
#include "tests/support/qt_support.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt {
namespace {

using tevra_test::LoopDisk;
using tevra_test::ModalScript;

TEST(DiskManager, LabelFollowsTheOneEditor) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  tevra_installer::Utils::set_system_ram_size_override(1ull << 30);
  LoopDisk disk(3ull << 30);
  tevra_test::ScopedEnv devices("TEVRA_INSTALLER_DEVICES", disk.device());
  tevra_installer::DisksLayoutsManager manager(
      tevra_installer::ConfigLoader::load().first["disk_layout_templates"]);
  QWidget window;
  auto* button = new QPushButton(&window);
  auto* label = new QLabel(&window);
  DiskManager row(button, label, manager);
  EXPECT_EQ(label->text(), row.dialog()->installation_info());
  EXPECT_TRUE(label->text().startsWith("AUTO - "));

  DisksLayoutDialog* dialog = row.dialog();
  ModalScript script;
  script.then([](QWidget* open) {
    auto* layouts = open->findChild<QComboBox*>("_layoutsComboBox");
    layouts->setCurrentIndex(layouts->count() - 1);
    static_cast<QDialog*>(open)->reject();
  });
  button->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(label->text(), "Manual");
  EXPECT_EQ(row.dialog(), dialog);

  row.retranslate("ru_RU");
  EXPECT_EQ(label->text(), dialog->installation_info());
  tevra_installer::Utils::set_system_ram_size_override(std::nullopt);
}

// A refused layout is an input error of the settings page: its reason is
// shown where the page shows its errors, in the language of the moment, and
// Install stays unavailable until a layout is accepted. Without disks every
// template is refused; the manual layout is accepted.
TEST(DiskManager, ARefusedLayoutKeepsInstallUnavailableUntilALayoutIsAccepted) {
  tevra_test::ScopedEnv devices("TEVRA_INSTALLER_DEVICES", "");
  tevra_installer::DisksLayoutsManager manager(
      tevra_installer::ConfigLoader::load().first["disk_layout_templates"]);
  // The page's error display, and its Install button wired as the main
  // window wires it.
  QWidget window;
  auto* shown = new QLabel(&window);
  auto* install = new QPushButton(&window);
  ErrorManager errors(new QLabel(&window), shown);
  QObject::connect(&errors, &ErrorManager::error, [install] { install->setEnabled(false); });
  QObject::connect(&errors, &ErrorManager::noerror, [install] { install->setEnabled(true); });
  DiskManager row(new QPushButton(&window), new QLabel(&window), manager);
  const auto use = [&](const char* locale) {
    tevra_installer::Translator::change_locale(locale);
    errors.retranslate(locale);
    row.retranslate(locale);
  };
  const auto choose = [&row](int entry) {
    auto* layouts = row.dialog()->findChild<QComboBox*>("_layoutsComboBox");
    layouts->setCurrentIndex(entry < 0 ? layouts->count() + entry : entry);
  };

  row.report_to(errors);
  EXPECT_FALSE(install->isEnabled());
  EXPECT_FALSE(shown->isHidden());
  EXPECT_EQ(shown->text().toStdString(), "No disk is chosen for the layout");
  use("ru_RU");
  EXPECT_EQ(shown->text().toStdString(), "Для разметки не выбран диск");

  choose(-1);
  EXPECT_TRUE(install->isEnabled());
  EXPECT_TRUE(shown->isHidden());

  choose(0);
  EXPECT_FALSE(install->isEnabled());
  EXPECT_EQ(shown->text().toStdString(), "Для разметки не выбран диск");
  // An error made later on another row stays the one shown after a change
  // of language: the row does not report its refusal anew.
  errors.show_error("hostname", "invalid hostname");
  use("en_US");
  EXPECT_EQ(shown->text().toStdString(), "invalid hostname");
  errors.hide_error("hostname");
  EXPECT_EQ(shown->text().toStdString(), "No disk is chosen for the layout");
  EXPECT_FALSE(install->isEnabled());
  tevra_installer::Translator::reset();
}

// Two layouts over a loop disk of 1 GiB: the first's /boot of 40 MiB is too
// small for the chosen system archive, whose /boot holds 30 MiB; the second,
// one root file system, takes it. The archive's reading ends when the test
// lets it. The page's error display and Install are wired as the main window
// wires them.
class DiskManagerRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    disk_.emplace(1ull << 30);
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    manager_.emplace(tevra_test::room_templates(dir_));
    archive_.emplace(dir_, 30 << 20);
    archive_->choose();
    shown_ = new QLabel(&window_);
    install_ = new QPushButton(&window_);
    errors_.emplace(new QLabel(&window_), shown_);
    QObject::connect(&*errors_, &ErrorManager::error, [this] { install_->setEnabled(false); });
    QObject::connect(&*errors_, &ErrorManager::noerror, [this] { install_->setEnabled(true); });
    row_label_ = new QLabel(&window_);
    row_.emplace(new QPushButton(&window_), row_label_, *manager_);
    row_->report_to(*errors_);
  }
  void TearDown() override { tevra_installer::SettingsManager::components.reset(); }

  void choose(int entry) {
    row_->dialog()->findChild<QComboBox*>("_layoutsComboBox")->setCurrentIndex(entry);
  }
  std::string refused() const {
    return "The file system at /boot (" + disk_->device() + "p1) has ";
  }

  tevra_test::ScopedEnv firmware_{"TEVRA_INSTALLER_TEST_FIRMWARE", "bios"};
  tevra_test::TempDir dir_;
  std::optional<LoopDisk> disk_;
  std::optional<tevra_test::ScopedEnv> devices_;
  std::optional<tevra_installer::DisksLayoutsManager> manager_;
  std::optional<tevra_test::HeldArchive> archive_;
  QWidget window_;
  QLabel* shown_ = nullptr;
  QPushButton* install_ = nullptr;
  std::optional<ErrorManager> errors_;
  QLabel* row_label_ = nullptr;
  std::optional<DiskManager> row_;
};

// Nothing is known of the room while the archive is read. When the reading
// ends with the page shown, the page says why the layout is refused and
// Install becomes unavailable, without a click; the other layout is taken,
// and the first, chosen again, is refused at once.
TEST_F(DiskManagerRoomTest, ALayoutWithoutRoomIsRefusedOnThePageWhenTheArchiveIsRead) {
  EXPECT_TRUE(install_->isEnabled());
  EXPECT_TRUE(row_label_->text().startsWith("AUTO - "));

  archive_->release();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !install_->isEnabled(); }, 5000));
  EXPECT_EQ(shown_->text().toStdString().rfind(refused(), 0), 0u) << shown_->text().toStdString();
  EXPECT_EQ(row_label_->text(), "Disks layout error");

  choose(1);
  EXPECT_TRUE(install_->isEnabled());
  EXPECT_TRUE(shown_->isHidden());
  choose(0);
  EXPECT_FALSE(install_->isEnabled());
  EXPECT_EQ(shown_->text().toStdString().rfind(refused(), 0), 0u);
}

// The reading ends while the editor is open: a box over it says why the
// layout is refused, as for a layout that does not fit its disk.
TEST_F(DiskManagerRoomTest, TheOpenEditorTellsTheRefusalWhenTheReadingEnds) {
  std::string box;
  ModalScript script;
  script
      .then([this](QWidget* open) {
        archive_->release();
        // An editor that tells nothing is closed after a while.
        QTimer::singleShot(5000, open, [open] { static_cast<QDialog*>(open)->reject(); });
      })
      .then([&box](QWidget* modal) {
        if (auto* message = qobject_cast<QMessageBox*>(modal))
          box = message->windowTitle().toStdString() + ": " + message->text().toStdString();
        tevra_test::press(QMessageBox::Ok)(modal);
      })
      .then([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  row_->button()->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(box.rfind("Disks layout error: " + refused(), 0), 0u) << box;
  EXPECT_EQ(row_label_->text(), "Disks layout error");
  EXPECT_FALSE(install_->isEnabled());
}

#ifdef TEVRA_QT_TRANSLATIONS_DIR
// A layout refused while the page was in one language is told in the
// language of the moment: under the disk row's heading after each change, by
// the validation (which the page shows among its errors), and in the
// editor's box when it is next opened. Without disks every template is
// refused.
TEST(DiskManager, ARefusedLayoutIsToldInTheLanguageOfTheMoment) {
  tevra_test::ScopedEnv devices("TEVRA_INSTALLER_DEVICES", "");
  QTranslator russian;
  ASSERT_TRUE(russian.load("tevra_installer_qt_ru", TEVRA_QT_TRANSLATIONS_DIR));
  const auto use = [&russian](const std::string& locale) {
    tevra_installer::Translator::change_locale(locale);
    if (locale == "ru_RU")
      QCoreApplication::installTranslator(&russian);
    else
      QCoreApplication::removeTranslator(&russian);
  };
  struct Shown {
    std::string locale;
    std::string row;
    std::string reason;
  };
  const Shown english{"en_US", "Disks layout error", "No disk is chosen for the layout"};
  const Shown russian_text{"ru_RU", "Ошибка разметки дисков", "Для разметки не выбран диск"};

  use("ru_RU");
  tevra_installer::DisksLayoutsManager manager(
      tevra_installer::ConfigLoader::load().first["disk_layout_templates"]);
  QWidget window;
  auto* label = new QLabel(&window);
  DiskManager row(new QPushButton(&window), label, manager);
  EXPECT_EQ(label->text().toStdString(), russian_text.row);
  for (const Shown& page : {english, russian_text, english}) {
    SCOPED_TRACE(page.locale);
    use(page.locale);
    row.retranslate(QString::fromStdString(page.locale));
    EXPECT_EQ(label->text().toStdString(), page.row);
    EXPECT_EQ(tevra_test::shown(manager.validate()), page.reason);
  }

  QString box;
  tevra_test::ModalScript script;
  script.then([&box](QWidget* modal) {
    if (auto* message = qobject_cast<QMessageBox*>(modal))
      box = message->text();
    tevra_test::press(QMessageBox::Ok)(modal);
  });
  row.dialog()->show();
  (void)QTest::qWaitFor([&] { return script.finished(); }, 5000);  // checked below
  EXPECT_EQ(box.toStdString(), english.reason);
  row.dialog()->hide();
  use("en_US");
  tevra_installer::Translator::reset();
}
#endif

}  // namespace
}  // namespace tevra_installer_qt
