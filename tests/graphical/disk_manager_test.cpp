#include "graphical/disk_manager.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include "core/disk/disks_layouts_manager.h"
#include "core/settings/config.h"
#include "core/translator.h"
#include "core/utils.h"
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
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

#ifdef TEVRA_QT_TRANSLATIONS_DIR
// A layout refused while the page was in one language is told in the
// language of the moment: on the settings page's disk row after each change,
// by the validation, and in the editor's box when it is next opened. Without
// disks every template is refused.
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
  const Shown english{"en_US", "Disks layout error: No disk is chosen for the layout",
                      "No disk is chosen for the layout"};
  const Shown russian_text{"ru_RU", "Ошибка разметки дисков: Для разметки не выбран диск",
                           "Для разметки не выбран диск"};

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
