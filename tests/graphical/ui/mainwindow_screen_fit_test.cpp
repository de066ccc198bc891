// Every page of the graphical installer, and every dialog it opens over a
// page, fits a screen of 800x600 in both installer languages: in the full
// window and in OEM mode, whose zone list holds every zone of the world. Long
// texts wrap, or are cut with the whole text in a tooltip.
//
// With TEVRA_INSTALLER_PICTURES naming a folder, each page and dialog is
// saved there as a picture, to be looked at.
#include <memory>
#include <optional>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "core/globvars.h"
#include "core/settings/manager.h"
#include "core/settings/oem_manager.h"
#include "core/settings/timezone.h"
#include "core/translator.h"
#include "graphical/disk_manager.h"
#include "graphical/disks_layouts/ui/creation_partition_dialog.h"
#include "graphical/disks_layouts/ui/device_settings_dialog.h"
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
#include "graphical/disks_layouts/ui/editing_partition_dialog.h"
#include "graphical/elided_text_label.h"
#include "graphical/installer_locale_manager.h"
#include "graphical/progress_manager.h"
#include "graphical/ui/check_wait_box.h"
#include "graphical/ui/components_dialog.h"
#include "graphical/ui/extended_options_dialog.h"
#include "graphical/ui/help_dialog.h"
#include "graphical/ui/mainwindow.h"
#include "tests/support/disk_states.h"
#include "tests/support/qt_support.h"
#include "tests/support/test_support.h"

using tevra_installer::SettingsManager;
using tevra_installer_qt::MainWindow;
using tevra_installer_qt::MainWindowCommon;

namespace {

const QSize screen(800, 600);
const char* const languages[] = {"ru_RU", "en_US"};

// Lets the language change, the relayout and the resizes that follow run.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

void choose_language(MainWindowCommon& window, const char* locale) {
  auto* choice = window.findChild<QComboBox*>("comboBoxLanguage");
  choice->setCurrentIndex(choice->findData(locale));
  window.installer_language->change_installer_locale();
  settle();
}

void save_picture(QWidget& widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TEVRA_INSTALLER_PICTURES");
  if (!folder.isEmpty())
    widget.grab().save(QDir(folder).filePath(name + ".png"));
}

// The widget as a screen of 800x600 shows it: its least size fits the screen,
// each widget of its form lies inside it, and each wrapped label is tall
// enough for all of its lines.
void expect_fits(QWidget& widget, const QString& name) {
  const QSize least = widget.minimumSizeHint().expandedTo(widget.minimumSize());
  EXPECT_LE(least.width(), screen.width()) << name.toStdString();
  EXPECT_LE(least.height(), screen.height()) << name.toStdString();
  EXPECT_LE(widget.width(), screen.width()) << name.toStdString();
  EXPECT_LE(widget.height(), screen.height()) << name.toStdString();
  for (QWidget* part : widget.findChildren<QWidget*>()) {
    const QString part_name = part->objectName();
    if (part_name.isEmpty() || part_name.startsWith("qt_") || !part->isVisibleTo(&widget))
      continue;
    const QRect place(part->mapTo(&widget, QPoint(0, 0)), part->size());
    EXPECT_TRUE(widget.rect().contains(place))
        << name.toStdString() << ": " << part_name.toStdString() << " lies outside";
    const auto* label = qobject_cast<QLabel*>(part);
    if (label && label->wordWrap()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width()))
          << name.toStdString() << ": " << part_name.toStdString() << " is cut";
    }
  }
  save_picture(widget, name);
}

// A dialog at the size it opens with.
void expect_dialog_fits(QWidget& dialog, const QString& name) {
  dialog.show();
  settle();
  expect_fits(dialog, name);
  dialog.hide();
}

// The texts that grow: a disk with a long model, a long progress step, many
// components chosen and a long refusal.
void give_long_texts(MainWindowCommon& window) {
  if (auto* full = dynamic_cast<MainWindow*>(&window))
    emit full->disk_manager->dialog()->installation_information_changed(
        QStringLiteral("АВТО - /dev/nvme0n1 Samsung SSD 990 PRO with Heatsink 2TB (1.8 TiB)"));
  window.progress_manager->set_progress(
      40, QStringLiteral("Установка пакетов: linux-image-6.1.0-28-amd64, firmware-linux-nonfree, "
                         "firmware-misc-nonfree, libreoffice-writer, libreoffice-calc"));
  const QString many = QStringLiteral(
      "Офисный пакет, Графический редактор, Медиапроигрыватель, Игры, Средства разработки");
  window.selected_os_components_label->set_text(many);
  window.selected_security_components_label->set_text(many);
  window.findChild<QLineEdit*>("lineEditUsername")->setText("root");
  settle();
}

void expect_window_fits(MainWindowCommon& window, const QString& mode) {
  window.resize(screen);
  window.show();
  auto* pages = window.findChild<QStackedWidget*>("stackedWidgetPages");
  for (const char* language : languages) {
    choose_language(window, language);
    // After the language: its change renews the disk line.
    give_long_texts(window);
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      settle();
      expect_fits(window, QString("%1-%2-page%3").arg(mode, language).arg(page));
    }
    auto* zones = window.findChild<QComboBox*>("comboBoxTimeZone");
    EXPECT_EQ(zones->toolTip().toStdString(), zones->currentText().toStdString()) << language;
    const auto dialog = [&](QWidget& shown, const char* name) {
      expect_dialog_fits(shown, QString("%1-%2-%3").arg(mode, language, name));
    };
    dialog(*window.extended_options_dialog, "extended-options");
    dialog(*window.os_components_dialog, "os-components");
    dialog(*window.security_components_dialog, "security-components");
    dialog(*window.help_dialog, "help");
  }
}

class MainWindowScreenFitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SettingsManager::reset();
    tevra_installer::Translator::reset();
  }
};

// The installed system OEM mode completes: an account, a keyboard, a zone.
class OemScreenFitTest : public MainWindowScreenFitTest {
 protected:
  void SetUp() override {
    root.write("etc/passwd", "root:x:0:0::/root:/bin/sh\nolga:x:1000:1000::/home/olga:/bin/sh\n");
    root.write("etc/group", "root:x:0:\nolga:x:1000:\n");
    root.write("etc/timezone", "Europe/Moscow\n");
    root.write("etc/default/keyboard",
               "XKBLAYOUT=\"us,ru\"\nXKBOPTIONS=\"grp:alt_shift_toggle\"\n");
    stubs.add("locale", "echo LANG=ru_RU.UTF-8");
    stubs.add("hostname", "echo olga-pc");
    tevra_installer::oem_mode = true;
    tevra_installer::oem_account = "olga";
  }
  void TearDown() override {
    tevra_installer::oem_mode = false;
    tevra_installer::oem_account.reset();
    MainWindowScreenFitTest::TearDown();
  }

  tevra_test::TempDir root;
  tevra_test::StubBin stubs;
  tevra_test::ScopedEnv system_root{"TEVRA_INSTALLER_SYSTEM_ROOT", root.path().string()};
  tevra_test::ScopedEnv lang{"LANG", "ru_RU.UTF-8"};
  tevra_test::ScopedEnv sudo_uid{"SUDO_UID", std::nullopt};
  tevra_test::ScopedEnv pkexec_uid{"PKEXEC_UID", std::nullopt};
};

}  // namespace

TEST_F(MainWindowScreenFitTest, EveryPageAndDialogOfTheFullWindowFitsTheScreen) {
  std::unique_ptr<MainWindow> window;
  {
    // No disk is offered here: the editor says so once it is built.
    tevra_test::ModalScript script;
    script.then(tevra_test::press(QMessageBox::Ok));
    window = std::make_unique<MainWindow>();
  }
  expect_window_fits(*window, "full");

  // The disk line wraps between words: the device name stays whole.
  auto* disk_line = window->findChild<QLabel*>("labelPartitions");
  EXPECT_TRUE(disk_line->text().contains("/dev/nvme0n1 "));
  EXPECT_GE(disk_line->width(), disk_line->fontMetrics().horizontalAdvance("/dev/nvme0n1"));

  // The disk-layout editor and the dialogs it opens over the page.
  tevra_test::TempDir dir;
  const auto device =
      tevra_test::device_state_on_image(dir, "msdos", tevra_test::msdos_with_logicals());
  for (const char* language : languages) {
    choose_language(*window, language);
    const QString prefix = QString("full-%1-").arg(language);
    {
      // Shown again, the editor says again that there is no disk.
      tevra_test::ModalScript script;
      script.then(tevra_test::press(QMessageBox::Ok));
      expect_dialog_fits(*window->disk_manager->dialog(), prefix + "disks-layout");
    }
    tevra_installer_qt::CreationPartitionDialog creation(device,
                                                         tevra_test::first_free_region(*device));
    expect_dialog_fits(creation, prefix + "create-partition");
    tevra_installer_qt::EditingPartitionDialog editing(device, device->partitions_states().front());
    expect_dialog_fits(editing, prefix + "edit-partition");
    tevra_installer_qt::DeviceSettingsDialog settings(device);
    expect_dialog_fits(settings, prefix + "device-settings");
  }
}

// A refused layout's reason is shown among the settings page's errors, across
// the page: the longest of them, in Russian, wraps there.
TEST_F(MainWindowScreenFitTest, TheSettingsPageFitsTheScreenWithALongRefusal) {
  std::unique_ptr<MainWindow> window;
  {
    tevra_test::ModalScript script;
    script.then(tevra_test::press(QMessageBox::Ok));
    window = std::make_unique<MainWindow>();
  }
  window->resize(screen);
  window->show();
  choose_language(*window, "ru_RU");
  window->findChild<QStackedWidget*>("stackedWidgetPages")->setCurrentIndex(1);
  const tevra_installer::DeferredText refusal{
      tevra_installer::deferredtr(
          "Disk {disk} gets the boot loader of a machine started through BIOS, but its GPT "
          "partition table has no BIOS boot partition for it: give the disk an MBR (msdos) "
          "partition table"),
      {{"disk", "/dev/nvme0n1"}}};
  SettingsManager::disk_layout->set_current_system_state(nullptr, refusal);
  window->disk_manager->report_layout();
  settle();
  const QString reason = QString::fromStdString(tevra_installer::translate(refusal));
  auto* shown = window->findChild<QLabel*>("labelErrorText");
  EXPECT_EQ(shown->text(), reason);
  EXPECT_FALSE(shown->isHidden());
  expect_fits(*window, "full-ru_RU-long-refusal");
}

// The box that waits for the check of the repositories keeps its width
// whatever line the check is at: a long one takes two rows there, is cut at
// its end, and reads whole in its tooltip.
TEST_F(MainWindowScreenFitTest, TheCheckWaitBoxFitsTheScreenWithALongLine) {
  std::unique_ptr<MainWindow> window;
  {
    tevra_test::ModalScript script;
    script.then(tevra_test::press(QMessageBox::Ok));
    window = std::make_unique<MainWindow>();
  }
  const QString line = QStringLiteral(
      "Get:7 http://mirror.example.org/debian bookworm-updates/main amd64 Packages "
      "T-2024-06-10-0800.52-F-2024-06-09-2012.36.pdiff [6,917 B]");
  for (const char* language : languages) {
    choose_language(*window, language);
    tevra_installer_qt::CheckWaitBox box(window.get());
    box.set_activity({.line = line.toStdString()});
    expect_dialog_fits(box, QString("full-%1-check-wait").arg(language));
    const QStringList rows = box.findChild<QLabel*>("labelActivity")->text().split('\n');
    const QString shown = rows.join(' ');
    EXPECT_EQ(rows.size(), 2) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(line.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_GE(shown.size(), 80) << shown.toStdString();
    EXPECT_EQ(box.findChild<QLabel*>("labelActivity")->toolTip(), line);
  }
}

TEST_F(OemScreenFitTest, EveryPageAndDialogOfTheOemWindowFitsTheScreen) {
  MainWindowCommon window;
  window.installer_language->change_installer_locale();
  settle();
  // Every zone of the world, the longest names among them.
  EXPECT_EQ(window.findChild<QComboBox*>("comboBoxTimeZone")->count(),
            static_cast<int>(tevra_installer::common_timezones().size()));
  expect_window_fits(window, "oem");
}
