// The disk-layout editor over a loop device that the test attaches: layout
// and disk choice, the summary, editing through the tool bar and double
// clicks with a model tester watching, closing, and writing an edited
// layout to the device.
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include "core/disk/device/device_reader.h"
#include "core/disk/device/utils.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/config.h"
#include "core/translator.h"
#include "core/utils.h"
#include "graphical/disks_layouts/devices_model.h"
#include "graphical/disks_layouts/toolbar.h"
#include "tests/support/disk_image.h"
#include "tests/support/loop_disk.h"
#include "tests/support/qt_support.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::DisksLayoutsManager;
using tevra_installer::Utils;
using tevra_test::click;
using tevra_test::LoopDisk;
using tevra_test::ModalScript;
using tevra_test::press;
using tevra_test::ScopedEnv;

constexpr std::uint64_t kGiB = 1ull << 30;

class DisksLayoutDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    Utils::set_system_ram_size_override(kGiB);
    disk_.emplace(3 * kGiB);
    devices_.emplace("TEVRA_INSTALLER_DEVICES", device_list());
    // An existing partition the user may format or keep.
    tevra_test::lay_out(disk_->device(), "msdos",
                        {{PED_PARTITION_NORMAL, 2048, 2048 * 65 - 1, "ext4", false, true}});
    manager_.emplace(tevra_installer::ConfigLoader::load().first["disk_layout_templates"]);
    dialog_ = std::make_unique<DisksLayoutDialog>(*manager_);
    tree_ = dialog_->findChild<QTreeView*>("_devicesTreeView");
    model_ = qobject_cast<DevicesModel*>(tree_->model());
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  void TearDown() override {
    tester_.reset();
    dialog_.reset();
    Utils::set_system_ram_size_override(std::nullopt);
  }

  // The disks the dialog is offered, ':'-separated.
  virtual std::string device_list() { return disk_->device(); }

  QComboBox* layouts() { return dialog_->findChild<QComboBox*>("_layoutsComboBox"); }
  QComboBox* disks() { return dialog_->findChild<QComboBox*>("_disksComboBox"); }
  QAction* action(ItemAction id) { return dialog_->findChild<Toolbar*>()->action(id); }
  void choose_manual_layout() { layouts()->setCurrentIndex(layouts()->count() - 1); }

  // The column-0 index of the row with that name, searched depth first.
  QModelIndex row(const QString& name, const QModelIndex& parent = {}) {
    for (int r = 0; r < model_->rowCount(parent); ++r) {
      const QModelIndex index = model_->index(r, 0, parent);
      if (DevicesModel::item(index)->name() == name)
        return index;
      if (const QModelIndex below = row(name, index); below.isValid())
        return below;
    }
    return {};
  }
  QStringList rows_under_disk() {
    QStringList names;
    const QModelIndex device = row(QString::fromStdString(disk_->device()));
    for (int r = 0; r < model_->rowCount(device); ++r)
      names << *DevicesModel::item(model_->index(r, 0, device))->name();
    return names;
  }
  QString partition(int number) {
    return QString::fromStdString(disk_->partition_path(number)).mid(5);
  }
  void select(const QModelIndex& index) { tree_->setCurrentIndex(index); }
  // The first free region made an extended partition through its dialog.
  void create_extended() {
    select(row("free space"));
    ModalScript script;
    script.then([](QWidget* dialog) {
      dialog->findChild<QCheckBox*>("_extendedCheckBox")->click();
      dialog->findChild<QPushButton*>("_okPushButton")->click();
    });
    action(ItemAction::Create_partition)->trigger();
    EXPECT_TRUE(script.finished());
  }
  QStringList partitions_on_disk() {
    QStringList names;
    tevra_installer::DeviceState read_back(disk_->device());
    for (const auto& partition : tevra_test::used(read_back))
      names << QString::fromStdString(partition->path());
    return names;
  }

  std::optional<LoopDisk> disk_;
  std::optional<ScopedEnv> devices_;
  std::optional<DisksLayoutsManager> manager_;
  std::unique_ptr<DisksLayoutDialog> dialog_;
  QTreeView* tree_ = nullptr;
  DevicesModel* model_ = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(DisksLayoutDialogTest, OpensOnTheFirstTemplateForTheDisk) {
  const auto device_text = QString::fromStdString(tevra_installer::DeviceReader::device_string(
      tevra_installer::DeviceReader::path_to_device(disk_->device())));
  EXPECT_EQ(layouts()->currentIndex(), 0);
  EXPECT_EQ(layouts()->count(), static_cast<int>(manager_->layouts().size()));
  EXPECT_FALSE(layouts()->itemData(0, Qt::ToolTipRole).toString().isEmpty());
  EXPECT_FALSE(layouts()->itemData(layouts()->count() - 1, Qt::ToolTipRole).isValid());
  EXPECT_EQ(disks()->count(), 1);
  EXPECT_TRUE(disks()->isEnabled());
  EXPECT_EQ(dialog_->installation_info(), "AUTO - " + device_text);
  EXPECT_EQ(manager_->current_system_state(), dialog_->current_system_state());
  EXPECT_FALSE(action(ItemAction::Reset_state)->isEnabled());
  EXPECT_FALSE(action(ItemAction::Create_device)->isVisible());
  EXPECT_FALSE(dialog_->findChild<QPushButton*>("_applyPushButton")->isHidden());
  EXPECT_TRUE(dialog_->findChild<QWidget*>("_devicesGroupBox")->isHidden());
  EXPECT_EQ(dialog_->findChild<QPushButton*>("_detailsPushButton")->text(), "Show details");
  // The template's partitions, shown under the expanded disk.
  EXPECT_TRUE(tree_->isExpanded(row(QString::fromStdString(disk_->device()))));
  EXPECT_EQ(rows_under_disk().size(), 2);
}

TEST_F(DisksLayoutDialogTest, ManualLayoutEditsRegisterAndResetTheView) {
  QString summary;
  QObject::connect(dialog_.get(), &DisksLayoutDialog::installation_information_changed,
                   [&](const QString& text) { summary = text; });
  choose_manual_layout();
  EXPECT_EQ(disks()->count(), 0);
  EXPECT_FALSE(disks()->isEnabled());
  EXPECT_FALSE(dialog_->current_device_path());
  EXPECT_EQ(summary, "Manual");
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), "free space"}));

  // Create: the free region's dialog, filled in and accepted.
  select(row("free space"));
  ModalScript script;
  script.then([](QWidget* dialog) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>("_mountpointLineEdit"), "/srv");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("_mountOptionsLineEdit"), "defaults");
    dialog->findChild<QPushButton*>("_okPushButton")->click();
  });
  action(ItemAction::Create_partition)->trigger();
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), partition(2)}));
  EXPECT_TRUE(action(ItemAction::Reset_state)->isEnabled());
  // The reset left no current row: only "Clear changes" is offered.
  EXPECT_FALSE(tree_->currentIndex().isValid());
  EXPECT_FALSE(action(ItemAction::Create_partition)->isVisible());

  // Delete the partition made here: the only user change is gone, and the
  // rows were still rebuilt inside a reset.
  select(row(partition(2)));
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Delete_partition)->trigger();
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), "free space"}));
  EXPECT_FALSE(action(ItemAction::Reset_state)->isEnabled());

  // Clear the disk: an empty table of the same type.
  select(row(QString::fromStdString(disk_->device())));
  script.then(press(QMessageBox::No));
  action(ItemAction::Clear_device)->trigger();
  EXPECT_EQ(rows_under_disk().size(), 2);
  select(row(QString::fromStdString(disk_->device())));
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Clear_device)->trigger();
  EXPECT_EQ(rows_under_disk(), QStringList{"free space"});
  EXPECT_EQ(summary, "Manual");

  // "Clear changes" brings back the disks as they are.
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Reset_state)->trigger();
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), "free space"}));
  EXPECT_FALSE(action(ItemAction::Reset_state)->isEnabled());
  EXPECT_TRUE(script.finished());
}

TEST_F(DisksLayoutDialogTest, DoubleClickTogglesFormattingOfAnExistingPartition) {
  choose_manual_layout();
  const QModelIndex first = row(partition(1));
  const QModelIndex format_cell = first.siblingAtColumn(value(DeviceColumn::To_format));
  select(first);
  tree_->doubleClicked(format_cell);
  const QModelIndex again = row(partition(1));
  EXPECT_EQ(model_->data(again.siblingAtColumn(value(DeviceColumn::To_format)), Qt::CheckStateRole),
            Qt::Checked);
  EXPECT_EQ(dialog_->installation_info(), "Manual");
  tree_->doubleClicked(again.siblingAtColumn(value(DeviceColumn::To_format)));
  EXPECT_EQ(model_->data(row(partition(1)).siblingAtColumn(value(DeviceColumn::To_format)),
                         Qt::CheckStateRole),
            Qt::Unchecked);

  // A disk row does nothing on a double click.
  ModalScript none;
  tree_->doubleClicked(row(QString::fromStdString(disk_->device())));
  EXPECT_EQ(none.done(), 0);
}

TEST_F(DisksLayoutDialogTest, EditDeviceChangesTableAndBootFlag) {
  choose_manual_layout();
  select(row(QString::fromStdString(disk_->device())));
  ModalScript script;
  script.then([](QWidget* dialog) {
    dialog->findChild<QCheckBox*>("_installBootloaderCheckBox")->click();
    dialog->findChild<QPushButton*>("_okPushButton")->click();
  });
  action(ItemAction::Edit_device)->trigger();
  const auto state = dialog_->current_system_state();
  EXPECT_TRUE(state->devices_states().front()->bootable());
  EXPECT_EQ(rows_under_disk().size(), 2);

  select(row(QString::fromStdString(disk_->device())));
  script
      .then([](QWidget* dialog) {
        auto* combo = dialog->findChild<QComboBox*>("_deviceTableComboBox");
        combo->setCurrentIndex(combo->findText("gpt"));
        dialog->findChild<QPushButton*>("_okPushButton")->click();
      })
      .then(press(QMessageBox::Yes));
  action(ItemAction::Edit_device)->trigger();
  EXPECT_EQ(state->devices_states().front()->partition_table(),
            tevra_installer::DevicePartitionTable::Gpt);
  EXPECT_EQ(rows_under_disk(), QStringList{"free space"});
}

// The view collapses on every reset; the rows the user keeps open come back.
TEST_F(DisksLayoutDialogTest, ExpandedRowsSurviveRegisteredChanges) {
  choose_manual_layout();
  const QString device = QString::fromStdString(disk_->device());
  create_extended();
  ModalScript script;
  EXPECT_TRUE(tree_->isExpanded(row(device)));
  tree_->expand(row(partition(2)));

  // A logical partition inside: the extended row is open again afterwards.
  select(row("free space", row(partition(2))));
  script.then([](QWidget* dialog) { dialog->findChild<QPushButton*>("_okPushButton")->click(); });
  action(ItemAction::Create_partition)->trigger();
  ASSERT_TRUE(script.finished());
  EXPECT_TRUE(tree_->isExpanded(row(partition(2))));
  EXPECT_TRUE(row(partition(5)).isValid());

  // Collapsed by the user, it stays shut through the next change.
  tree_->collapse(row(partition(2)));
  select(row(partition(5)));
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Delete_partition)->trigger();
  EXPECT_TRUE(tree_->isExpanded(row(device)));
  EXPECT_FALSE(tree_->isExpanded(row(partition(2))));
}

TEST_F(DisksLayoutDialogTest, ContextMenuOffersWhatTheToolBarShows) {
  choose_manual_layout();
  select(row(QString::fromStdString(disk_->device())));
  QStringList offered;
  ModalScript script;
  script.then([&](QWidget* popup) {
    for (QAction* entry : popup->actions()) {
      if (entry->isVisible() && !entry->isSeparator())
        offered << entry->text();
    }
    popup->close();
  });
  tree_->customContextMenuRequested(QPoint(5, 5));
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(offered, (QStringList{"Clear changes", "Edit device", "Clear disk layout"}));
}

TEST_F(DisksLayoutDialogTest, ClosingValidatesAndForceQuitOverrides) {
  choose_manual_layout();  // no root partition: not installable
  dialog_->show();
  ModalScript script;
  script.then(press(QMessageBox::Close));
  dialog_->findChild<QPushButton*>("_closePushButton")->click();
  EXPECT_TRUE(dialog_->isVisible());
  script.then(press(QMessageBox::Ignore));
  dialog_->close();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_TRUE(script.finished());
}

TEST_F(DisksLayoutDialogTest, DetailsButtonShowsAndHidesTheTree) {
  dialog_->show();
  auto* button = dialog_->findChild<QPushButton*>("_detailsPushButton");
  button->click();
  EXPECT_TRUE(dialog_->findChild<QWidget*>("_devicesGroupBox")->isVisible());
  EXPECT_EQ(button->text(), "Hide details");
  EXPECT_EQ(dialog_->height(), 500);
  button->click();
  EXPECT_FALSE(dialog_->findChild<QWidget*>("_devicesGroupBox")->isVisible());
  EXPECT_EQ(button->text(), "Show details");
}

// The language changes on the main window while the dialog is closed:
// opened again, the dialog shows the details as it left them, and the
// toggle says it hides them.
TEST_F(DisksLayoutDialogTest, TheDetailsToggleReadsWhatItDoesAfterALanguageChange) {
  dialog_->show();
  auto* button = dialog_->findChild<QPushButton*>("_detailsPushButton");
  auto* details = dialog_->findChild<QWidget*>("_devicesGroupBox");
  button->click();
  dialog_->hide();
  dialog_->retranslate("en_US");
  dialog_->show();
  EXPECT_TRUE(details->isVisible());
  EXPECT_EQ(button->text().toStdString(), "Hide details");
  button->click();
  EXPECT_FALSE(details->isVisible());
  EXPECT_EQ(button->text().toStdString(), "Show details");
}

// The whole path: an edited manual layout is confirmed, written to the loop
// device and read back from it.
TEST_F(DisksLayoutDialogTest, ApplyWritesTheEditedLayoutToTheDisk) {
  choose_manual_layout();
  ModalScript script;
  select(row(QString::fromStdString(disk_->device())));
  script.then([](QWidget* dialog) {
    dialog->findChild<QCheckBox*>("_installBootloaderCheckBox")->click();
    dialog->findChild<QPushButton*>("_okPushButton")->click();
  });
  action(ItemAction::Edit_device)->trigger();
  select(row("free space"));
  script.then([](QWidget* dialog) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>("_mountpointLineEdit"), "/");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("_mountOptionsLineEdit"), "defaults");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("_labelLineEdit"), "root");
    dialog->findChild<QCheckBox*>("_bootCheckBox")->setChecked(true);
    dialog->findChild<QPushButton*>("_okPushButton")->click();
  });
  action(ItemAction::Create_partition)->trigger();
  ASSERT_TRUE(script.finished());

  script.then(press(QMessageBox::Yes));
  dialog_->findChild<QPushButton*>("_applyPushButton")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), partition(2)}));
  EXPECT_FALSE(action(ItemAction::Reset_state)->isEnabled());

  tevra_installer::DeviceState read_back(disk_->device());
  const auto partitions = tevra_test::used(read_back);
  ASSERT_EQ(partitions.size(), 2u);
  EXPECT_EQ(partitions[1]->filesystem(), tevra_installer::Filesystem::Ext4);
  EXPECT_EQ(tevra_installer::PartitionUtils::read_label(disk_->wait_for_partition(2)), "root");
  const auto flags = partitions[1]->flags();
  EXPECT_NE(std::find(flags.begin(), flags.end(), tevra_installer::PartitionFlag::Boot),
            flags.end());
}

// A disk layer that fails while writing: the failure is shown, and the tree
// shows the disk as it now is.
TEST_F(DisksLayoutDialogTest, FailedApplyIsShownAndTheTreeReadAgain) {
  choose_manual_layout();
  select(row(partition(1)));
  ModalScript script;
  script.then([](QWidget* dialog) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>("_mountpointLineEdit"), "/");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("_mountOptionsLineEdit"), "defaults");
    dialog->findChild<QCheckBox*>("_bootCheckBox")->setChecked(true);
    dialog->findChild<QCheckBox*>("_toFormatCheckBox")->setChecked(true);
    dialog->findChild<QPushButton*>("_okPushButton")->click();
  });
  action(ItemAction::Edit_partition)->trigger();
  dialog_->current_system_state()->devices_states().front()->set_bootable(true);

  tevra_test::RecordingTools tools;
  tools.fail_on = disk_->partition_path(1);
  QString shown;
  script.then(press(QMessageBox::Yes)).then([&](QWidget* box) {
    shown = static_cast<QMessageBox*>(box)->text();
    press(QMessageBox::Ok)(box);
  });
  dialog_->findChild<QPushButton*>("_applyPushButton")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(shown, "format failed");
  EXPECT_FALSE(action(ItemAction::Reset_state)->isEnabled());
  // Read again from the disk: the edit made in the dialog is gone.
  EXPECT_FALSE(dialog_->current_system_state()->devices_states().front()->bootable());
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), "free space"}));
}

TEST_F(DisksLayoutDialogTest, HandlersIgnoreRowsOfTheWrongKind) {
  choose_manual_layout();
  select(row(QString::fromStdString(disk_->device())));
  ModalScript none;
  action(ItemAction::Edit_partition)->trigger();
  action(ItemAction::Delete_partition)->trigger();
  action(ItemAction::Create_partition)->trigger();
  select(row("free space"));
  action(ItemAction::Edit_device)->trigger();
  QTest::qWait(20);
  EXPECT_EQ(none.done(), 0);
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), "free space"}));
}

TEST_F(DisksLayoutDialogTest, RetranslateSendsTheSummaryInTheNewLanguage) {
  choose_manual_layout();
  QString summary;
  QObject::connect(dialog_.get(), &DisksLayoutDialog::installation_information_changed,
                   [&](const QString& text) { summary = text; });
  tevra_installer::Translator::change_locale("ru_RU");
  dialog_->retranslate("ru_RU");
  tevra_installer::Translator::reset();
  EXPECT_EQ(summary, "Вручную");
  EXPECT_EQ(layouts()->currentIndex(), layouts()->count() - 1);
}

// Records the text of the message box it answers.
ModalScript::Action answer(QMessageBox::StandardButton button, QString& text) {
  return [button, &text](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal))
      text = box->text();
    press(button)(modal);
  };
}

// The template as it opens is installable: Apply asks first, and No leaves
// the disk as it was.
TEST_F(DisksLayoutDialogTest, ApplyAnsweredNoWritesNothing) {
  const QStringList before = partitions_on_disk();
  ASSERT_EQ(before.size(), 1);
  QString question;
  ModalScript script;
  script.then(answer(QMessageBox::No, question));
  dialog_->findChild<QPushButton*>("_applyPushButton")->click();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(question,
            "Write the pending changes to the disks now? Data in changed partitions is lost.");
  EXPECT_EQ(partitions_on_disk(), before);
  EXPECT_EQ(rows_under_disk().size(), 2);  // the template's, still pending
}

// A layout that could not be installed is refused with the reason, before
// any question.
TEST_F(DisksLayoutDialogTest, ApplyRefusesALayoutThatCannotBeInstalled) {
  choose_manual_layout();
  select(row(QString::fromStdString(disk_->device())));
  ModalScript script;
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Clear_device)->trigger();
  ASSERT_TRUE(script.finished());
  QString shown;
  // No answers a question that should not come.
  script.then(answer(QMessageBox::Ok, shown)).then(press(QMessageBox::No));
  dialog_->findChild<QPushButton*>("_applyPushButton")->click();
  EXPECT_EQ(script.done(), 2);  // the clearing's question and the refusal
  EXPECT_EQ(shown, "You must specify at least one partition with \"/\" mountpoint");
  EXPECT_EQ(partitions_on_disk().size(), 1);
}

// Rows with children open nothing on a double click, in any column: the
// extended partition is edited through the tool bar.
TEST_F(DisksLayoutDialogTest, DoubleClickOnARowWithChildrenDoesNothing) {
  choose_manual_layout();
  create_extended();
  const QModelIndex extended = row(partition(2));
  ASSERT_GT(model_->rowCount(extended), 0);

  for (const DeviceColumn column : {DeviceColumn::Name, DeviceColumn::To_format}) {
    ModalScript unexpected;
    unexpected.then(press(QMessageBox::Cancel));
    select(row(partition(2)));
    tree_->doubleClicked(row(partition(2)).siblingAtColumn(value(column)));
    EXPECT_EQ(unexpected.done(), 0) << string(column).toStdString();
  }
}

// A partition that is gone is forgotten: a new one that takes its name later
// shows collapsed, as the user never opened it.
TEST_F(DisksLayoutDialogTest, DeletedRowsAreForgottenByTheExpansionMemory) {
  choose_manual_layout();  // opens the disk and every row under it
  ModalScript script;
  select(row(partition(1)));
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Delete_partition)->trigger();
  ASSERT_TRUE(script.finished());
  create_extended();
  const QModelIndex extended = row(partition(1));
  ASSERT_GT(model_->rowCount(extended), 0);
  EXPECT_TRUE(tree_->isExpanded(row(QString::fromStdString(disk_->device()))));
  EXPECT_FALSE(tree_->isExpanded(extended));
}

// While the user's edits stand, the disk cannot be switched under them.
TEST_F(DisksLayoutDialogTest, DiskBoxIsLockedWhileUserChangesExist) {
  ASSERT_TRUE(disks()->isEnabled());
  const QStringList template_rows = rows_under_disk();
  select(row(template_rows.back()));
  ModalScript script;
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Delete_partition)->trigger();
  ASSERT_NE(rows_under_disk(), template_rows);
  EXPECT_FALSE(disks()->isEnabled());

  script.then(press(QMessageBox::Yes));
  action(ItemAction::Reset_state)->trigger();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(rows_under_disk(), template_rows);
  EXPECT_TRUE(disks()->isEnabled());
}

// Views hold pointers to rows: rows are rebuilt only between the start and
// the end of a model reset, never before it starts.
TEST_F(DisksLayoutDialogTest, CreateAndDeleteRebuildRowsInsideAModelReset) {
  choose_manual_layout();
  std::vector<QStringList> at_reset_start;
  QObject watch;
  QObject::connect(model_, &QAbstractItemModel::modelAboutToBeReset, &watch,
                   [&] { at_reset_start.push_back(rows_under_disk()); });
  select(row("free space"));
  ModalScript script;
  script.then(click("_okPushButton"));
  action(ItemAction::Create_partition)->trigger();
  ASSERT_TRUE(script.finished());
  ASSERT_FALSE(at_reset_start.empty());
  EXPECT_EQ(at_reset_start.front(), (QStringList{partition(1), "free space"}));

  // The only user change goes: the registration itself resets nothing.
  at_reset_start.clear();
  select(row(partition(2)));
  script.then(press(QMessageBox::Yes));
  action(ItemAction::Delete_partition)->trigger();
  ASSERT_EQ(at_reset_start.size(), 1u);
  EXPECT_EQ(at_reset_start.front(), (QStringList{partition(1), partition(2)}));
  EXPECT_EQ(rows_under_disk(), (QStringList{partition(1), "free space"}));
}

class TwoDisksLayoutDialogTest : public DisksLayoutDialogTest {
 protected:
  std::string device_list() override {
    // Room for every template, also the one with separate /boot and /home.
    second_.emplace(8 * kGiB);
    return disk_->device() + ":" + second_->device();
  }
  std::optional<LoopDisk> second_;
};

// From one template to another, the disk chosen stays chosen and the new
// template's state for it is shown.
TEST_F(TwoDisksLayoutDialogTest, DiskStaysChosenAcrossALayoutChange) {
  ASSERT_EQ(disks()->count(), 2);
  disks()->setCurrentIndex(1);
  layouts()->setCurrentIndex(1);
  EXPECT_EQ(disks()->currentIndex(), 1);
  EXPECT_EQ(dialog_->current_device_path(), second_->device());
  ASSERT_NE(dialog_->current_system_state(), nullptr);
  EXPECT_EQ(dialog_->current_system_state(),
            manager_->layouts()[1]->system_state(second_->device()));
  EXPECT_TRUE(tree_->isExpanded(row(QString::fromStdString(second_->device()))));
}

// A template that does not fit the disk: no box while the dialog is hidden
// (start-up must not block on it), one box with the reason once the dialog
// opens, an empty tree, the reason in the validation under the summary's
// heading, and no second box when the same layout and disk are shown again.
TEST(DisksLayoutDialogSmallDisk, LayoutThatCannotBeAppliedIsReportedOnce) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  Utils::set_system_ram_size_override(kGiB);
  LoopDisk disk(64ull << 20);
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", disk.device());
  DisksLayoutsManager manager(tevra_installer::ConfigLoader::load().first["disk_layout_templates"]);
  ModalScript script;
  script.then(press(QMessageBox::Ok));
  DisksLayoutDialog dialog(manager);
  QCoreApplication::processEvents();
  EXPECT_EQ(script.done(), 0);
  dialog.show();
  (void)QTest::qWaitFor([&] { return script.done() == 1; }, 5000);  // checked below
  EXPECT_EQ(script.done(), 1);
  auto* tree = dialog.findChild<QTreeView*>("_devicesTreeView");
  EXPECT_EQ(tree->model()->rowCount(), 0);
  EXPECT_FALSE(manager.current_system_state());
  const std::string reason = tevra_test::shown(manager.validate()).value_or("");
  EXPECT_NE(reason.find("The layout needs "), std::string::npos) << reason;
  EXPECT_NE(reason.find(disk.device()), std::string::npos) << reason;
  EXPECT_EQ(dialog.installation_info(), "Disks layout error");

  auto* layouts = dialog.findChild<QComboBox*>("_layoutsComboBox");
  layouts->setCurrentIndex(layouts->count() - 1);
  EXPECT_EQ(tree->model()->rowCount(), 1);
  layouts->setCurrentIndex(0);
  EXPECT_EQ(script.done(), 1);
  EXPECT_EQ(tree->model()->rowCount(), 0);
  EXPECT_EQ(dialog.installation_info(), "Disks layout error");
  EXPECT_EQ(tevra_test::shown(manager.validate()), reason);
  Utils::set_system_ram_size_override(std::nullopt);
}

// A template of fixed sizes whose second partition would end past the end of
// the disk: the box and the validation the page shows name that partition,
// as the console does, not only what it needs.
TEST(DisksLayoutDialogSmallDisk, APartitionThatDoesNotFitIsNamed) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  LoopDisk disk(64ull << 20);
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", disk.device());
  tevra_test::TempDir dir;
  const std::string too_big = "-partition -size 100 MiB -filesystem ext4 -format -mountpoint /";
  const auto big = dir.write("big.conf",
                             "-disk -path {device} -table {table}\n"
                             "-partition -size 16 MiB -filesystem ext4 -format "
                             "-mountpoint /boot\n" +
                                 too_big + "\n");
  DisksLayoutsManager manager(
      YAML::Load("- name: Big\n  filename: big.conf\n  path: " + big.string()));
  std::string box;
  ModalScript script;
  script.then([&box](QWidget* modal) {
    if (auto* message = qobject_cast<QMessageBox*>(modal))
      box = message->text().toStdString();
    press(QMessageBox::Ok)(modal);
  });
  DisksLayoutDialog dialog(manager);
  dialog.show();
  (void)QTest::qWaitFor([&] { return script.finished(); }, 5000);  // checked below
  EXPECT_TRUE(script.finished());
  EXPECT_NE(box.find("\"" + too_big + "\""), std::string::npos) << box;
  EXPECT_NE(box.find("The partition needs "), std::string::npos) << box;
  EXPECT_EQ(tevra_test::shown(manager.validate()), box);
}

// Built in Russian, the layout list follows each language change, the manual
// layout included, and the chosen layout stays chosen. No disk is needed: the
// templates are refused without one, and listed all the same.
TEST(DisksLayoutDialogLanguage, EveryLayoutIsNamedAgainAndTheChoiceStays) {
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", "");
  const std::map<std::string, std::vector<std::string>> names{
      {"en_US", {"Standard layout", "Separate /boot and /home", "UEFI layout", "Manual layout"}},
      {"ru_RU",
       {"Стандартная разметка", "Отдельные /boot и /home", "Разметка для UEFI", "Ручная разметка"}},
  };
  tevra_installer::Translator::change_locale("ru_RU");
  DisksLayoutsManager manager(tevra_installer::ConfigLoader::load().first["disk_layout_templates"]);
  auto* const manual = manager.layouts().back().get();
  for (const auto* chosen : {manager.layouts()[1].get(), manual}) {
    DisksLayoutDialog dialog(manager);
    auto* layouts = dialog.findChild<QComboBox*>("_layoutsComboBox");
    layouts->setCurrentIndex(chosen == manual ? layouts->count() - 1 : 1);
    for (const std::string locale : {"en_US", "ru_RU"}) {
      SCOPED_TRACE(locale + (chosen == manual ? ", manual chosen" : ", a template chosen"));
      tevra_installer::Translator::change_locale(locale);
      dialog.retranslate(QString::fromStdString(locale));
      std::vector<std::string> shown;
      for (int i = 0; i < layouts->count(); ++i)
        shown.push_back(layouts->itemText(i).toStdString());
      EXPECT_EQ(shown, names.at(locale));
      EXPECT_EQ(dialog.current_layout(), chosen);
    }
  }
  tevra_installer::Translator::reset();
}

// A machine that starts through UEFI begins with the first layout that has an
// EFI system partition; any other with the first layout.
TEST(DisksLayoutDialogFirmware, UefiStartsWithTheLayoutWithAnEfiSystemPartition) {
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", "");
  DisksLayoutsManager manager(tevra_installer::ConfigLoader::load().first["disk_layout_templates"]);
  for (const char* firmware : {"bios", "uefi"}) {
    ScopedEnv named("TEVRA_INSTALLER_TEST_FIRMWARE", firmware);
    DisksLayoutDialog dialog(manager);
    const tevra_installer::DisksLayout* chosen = dialog.current_layout();
    ASSERT_NE(chosen, nullptr);
    ASSERT_NE(chosen->layout_config_file(), nullptr);
    EXPECT_EQ(chosen->layout_config_file()->mounts_efi_system_partition(),
              std::string(firmware) == "uefi");
    if (std::string(firmware) == "bios") {
      EXPECT_EQ(chosen, manager.layouts().front().get());
    }
  }
}

}  // namespace
}  // namespace tevra_installer_qt
