#include "graphical/disk_manager.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "core/disk/disks_layouts_manager.h"
#include "core/settings/config.h"
#include "core/utils.h"
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
#include "tests/support/loop_disk.h"
#include "tests/support/qt_support.h"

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

}  // namespace
}  // namespace tevra_installer_qt
