#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <fmt/format.h>

#include "core/disk/config/structures.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/device/disks_layout.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/logs/logger.h"
#include "core/setup/common/room.h"
#include "core/translator.h"
#include "core/utils.h"
#include "graphical/core_text.h"
#include "graphical/disks_layouts/device_item.h"
#include "graphical/disks_layouts/devices_model.h"
#include "graphical/disks_layouts/partition_item.h"
#include "graphical/disks_layouts/toolbar.h"
#include "graphical/disks_layouts/ui/creation_partition_dialog.h"
#include "graphical/disks_layouts/ui/device_settings_dialog.h"
#include "graphical/disks_layouts/ui/editing_partition_dialog.h"
#include "graphical/plain_message.h"
#include "graphical/slot_guard.h"
#include "ui_disks_layouts_dialog.h"

namespace tevra_installer_qt {

using tevra_installer::ActionInitializer;
using tevra_installer::DeviceReader;
using tevra_installer::DisksLayout;
using tevra_installer::SystemStatePtr;

namespace {

constexpr const char* kContext = "DisksLayoutDialog";
constexpr int kTypeColumnWidth = 140;
constexpr int kDetailsHeight = 500;

QString qt_text(const char* text) {
  return QCoreApplication::translate(kContext, text);
}

QString device_text(const std::string& path) {
  return QString::fromStdString(DeviceReader::device_string(DeviceReader::path_to_device(path)));
}

}  // namespace

DisksLayoutDialog::DisksLayoutDialog(tevra_installer::DisksLayoutsManager& disk_setting,
                                     QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::DisksLayoutDialog>()),
      // Owned by the dialog from the start; _setup puts it in its place.
      toolbar_(new Toolbar(nullptr, this)),
      disk_setting_(disk_setting) {
  ui_->setupUi(this);
  _setup();
}

DisksLayoutDialog::~DisksLayoutDialog() = default;

template <typename Handler>
auto DisksLayoutDialog::guarded(Handler handler) {
  return [this, handler](auto&&... args) { run_guarded(this, [&] { handler(args...); }); };
}

// ---- wiring ----

void DisksLayoutDialog::_setup() {
  auto& form = *ui_;
  if (tevra_installer::Utils::is_test_environment()) {
    form._applyPushButton->setVisible(true);
    connect(form._applyPushButton, &QPushButton::clicked, this,
            guarded([this](bool) { _apply_changes(); }));
  } else {
    form._applyPushButton->setVisible(false);
  }
  connect(form._closePushButton, &QPushButton::clicked, this, guarded([this](bool) { accept(); }));
  connect(form._detailsPushButton, &QPushButton::clicked, this,
          guarded([this](bool) { _details_button_clicked(); }));

  model_ = new DevicesModel(this);
  form._devicesTreeView->setModel(model_);
  form._devicesTreeView->setColumnWidth(value(DeviceColumn::Type), kTypeColumnWidth);
  connect(form._devicesTreeView, &QTreeView::expanded, this,
          guarded([this](const QModelIndex& index) { _item_expanded(index); }));
  connect(form._devicesTreeView, &QTreeView::collapsed, this,
          guarded([this](const QModelIndex& index) { _item_collapsed(index); }));
  connect(form._devicesTreeView, &QTreeView::doubleClicked, this,
          guarded([this](const QModelIndex& index) { _double_clicked(index); }));

  _fill_layouts();
  form._layoutsComboBox->setCurrentIndex(-1);
  connect(form._layoutsComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          guarded([this](int) { _current_layout_changed(); }));
  form._layoutsComboBox->setCurrentIndex(first_layout_index());

  connect(form._devicesTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          guarded([this](const QItemSelection&, const QItemSelection&) { _selection_changed(); }));
  form._devicesTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(form._devicesTreeView, &QWidget::customContextMenuRequested, this,
          guarded([this](const QPoint& point) { _context_menu_requested(point); }));
  form._devicesTreeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  connect(form._disksComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          guarded([this](int) { _device_changed(); }));
  form._toolbarsLayout->insertWidget(0, toolbar_);
  toolbar_->action(ItemAction::Create_device)->setVisible(false);
  _connect_toolbar();
  _show_table_widget(false);
}

void DisksLayoutDialog::_fill_layouts() {
  for (const auto& layout : disk_setting_.layouts()) {
    ui_->_layoutsComboBox->addItem(QString(),
                                   QVariant::fromValue(reinterpret_cast<quintptr>(layout.get())));
  }
  _update_layouts_texts();
}

void DisksLayoutDialog::_connect_toolbar() {
  const auto connect_action = [this](ItemAction id, void (DisksLayoutDialog::*handler)()) {
    connect(toolbar_->action(id), &QAction::triggered, this,
            guarded([this, handler](bool) { (this->*handler)(); }));
  };
  connect_action(ItemAction::Reset_state, &DisksLayoutDialog::_reset_system_state);
  connect_action(ItemAction::Delete_partition, &DisksLayoutDialog::_delete_selected_partition);
  connect_action(ItemAction::Create_partition, &DisksLayoutDialog::_create_partition);
  connect_action(ItemAction::Edit_device, &DisksLayoutDialog::_edit_device);
  connect_action(ItemAction::Edit_partition, &DisksLayoutDialog::_edit_partition);
  connect_action(ItemAction::Clear_device, &DisksLayoutDialog::_clear_device);
}

// ---- layout and disk choice ----

DisksLayout* DisksLayoutDialog::current_layout() const {
  const QVariant data = ui_->_layoutsComboBox->currentData();
  return data.isValid() ? reinterpret_cast<DisksLayout*>(data.value<quintptr>()) : nullptr;
}

std::optional<std::string> DisksLayoutDialog::current_device_path() const {
  const QVariant data = ui_->_disksComboBox->currentData();
  if (!data.isValid())
    return std::nullopt;
  return data.toString().toStdString();
}

SystemStatePtr DisksLayoutDialog::current_system_state(bool reset) {
  DisksLayout* layout = current_layout();
  if (!layout)
    return nullptr;
  const auto key = std::make_pair(layout, current_device_path());
  try {
    SystemStatePtr state = layout->system_state(key.second, reset);
    if (state)
      layout_errors_.erase(key);
    return state;
  } catch (const tevra_installer::ConfigException& error) {
    // With the block it is about: a refusal such as a partition too large for
    // the disk names no partition in its message alone.
    const tevra_installer::DeferredText reason = error.text_form();
    layout_errors_[key] = reason;
    if (!isVisible()) {
      tevra_installer::Logger::log("Disks layout error: " + tevra_installer::filled(reason));
      hidden_error_ = reason;
      return nullptr;
    }
    _show_layout_error(reason);
    return nullptr;
  }
}

std::optional<tevra_installer::DeferredText> DisksLayoutDialog::current_layout_error() const {
  const auto found = layout_errors_.find(std::make_pair(current_layout(), current_device_path()));
  if (found == layout_errors_.end())
    return std::nullopt;
  return found->second;
}

// A machine that starts through UEFI needs the first layout with an EFI
// system partition; any other starts with the first layout.
int DisksLayoutDialog::first_layout_index() const {
  if (!tevra_installer::Utils::booted_by_uefi())
    return 0;
  const auto& layouts = disk_setting_.layouts();
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const auto* config_file = layouts[i]->layout_config_file();
    if (config_file && config_file->mounts_efi_system_partition())
      return static_cast<int>(i);
  }
  return 0;
}

void DisksLayoutDialog::_show_layout_error(const tevra_installer::DeferredText& message) {
  show_plain_message(this, QMessageBox::Critical,
                     qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Disks layout error")),
                     QString::fromStdString(tevra_installer::translate(message)));
}

void DisksLayoutDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!hidden_error_)
    return;
  const tevra_installer::DeferredText message = *std::exchange(hidden_error_, std::nullopt);
  // After the dialog is on screen, so that the box stands over it.
  QMetaObject::invokeMethod(
      this, [this, message] { _show_layout_error(message); }, Qt::QueuedConnection);
}

void DisksLayoutDialog::_current_layout_changed() {
  DisksLayout* layout = current_layout();
  const std::optional<std::string> old_device_path = current_device_path();
  int selected = 0;
  {
    const QSignalBlocker blocker(ui_->_disksComboBox);
    ui_->_disksComboBox->clear();
    if (layout && layout->can_used_on_device()) {
      const auto paths = DisksLayout::read_system_devices();
      for (std::size_t i = 0; i < paths.size(); ++i) {
        ui_->_disksComboBox->addItem(device_text(paths[i]), QString::fromStdString(paths[i]));
        if (paths[i] == old_device_path)
          selected = static_cast<int>(i);
      }
    }
    ui_->_disksComboBox->setCurrentIndex(selected);
  }
  _load_current_state();
}

void DisksLayoutDialog::_device_changed() {
  _load_current_state();
}

void DisksLayoutDialog::_load_current_state() {
  model_->set_system_state(current_system_state());
  _register_changes(true);
  _expend_current_device_items();
  _tell_room_problem();
}

void DisksLayoutDialog::_tell_room_problem() {
  if (!isVisible())
    return;
  if (const auto problem = disk_setting_.room_problem())
    _show_layout_error(*problem);
}

void DisksLayoutDialog::archive_reading_changed() {
  emit installation_information_changed(installation_info());
  // Not over a box of the editor's own (a partition being edited): the
  // summary tells it now, and closing the editor, whose validation refuses
  // the layout, says why.
  if (QApplication::activeModalWidget() == this)
    _tell_room_problem();
}

void DisksLayoutDialog::_reset_system_state() {
  const auto answer = QMessageBox::question(
      this, core_text("Reset current layout settings"),
      core_text("Do you really want reset current layout settings on default settings"));
  if (answer != QMessageBox::Yes)
    return;
  model_->set_system_state(current_system_state(true));
  _register_changes(true);
  toolbar_->action(ItemAction::Reset_state)->setEnabled(false);
  _tell_room_problem();
}

// Every entry is named by its layout, the manual one included: a template's
// name is its configured one, or "Untitled" where it has none. Texts change in
// place, so the chosen entry stays chosen and no choice is registered anew.
void DisksLayoutDialog::_update_layouts_texts() {
  auto* combo = ui_->_layoutsComboBox;
  for (int i = 0; i < combo->count(); ++i) {
    const auto* layout = reinterpret_cast<DisksLayout*>(combo->itemData(i).value<quintptr>());
    const auto* config_file = layout->layout_config_file();
    const bool described = config_file && config_file->description();
    combo->setItemText(i, core_text(layout->name()));
    combo->setItemData(i, described ? QVariant(core_text(*config_file->description())) : QVariant(),
                       Qt::ToolTipRole);
  }
}

void DisksLayoutDialog::_update_devices_texts() {
  auto* combo = ui_->_disksComboBox;
  std::vector<std::pair<QString, QString>> entries;
  for (int i = 0; i < combo->count(); ++i) {
    const QString path = combo->itemData(i).toString();
    entries.emplace_back(device_text(path.toStdString()), path);
  }
  const int current = combo->currentIndex();
  const QSignalBlocker blocker(combo);
  combo->clear();
  for (const auto& [text, path] : entries)
    combo->addItem(text, path);
  combo->setCurrentIndex(current);
}

// ---- registration, summary and closing ----

void DisksLayoutDialog::_register_changes(bool force_update) {
  QAction* reset_action = toolbar_->action(ItemAction::Reset_state);
  const SystemStatePtr state = current_system_state();
  disk_setting_.set_current_system_state(state, current_layout_error());
  const bool user_changes = state && state->has_changes(ActionInitializer::User);
  if (force_update || user_changes) {
    model_->reset_view();
    _selection_changed();
    reset_action->setEnabled(user_changes);
  } else {
    reset_action->setEnabled(false);
  }
  const bool disks_choosable =
      !user_changes && current_layout() && current_layout()->can_used_on_device();
  ui_->_disksComboBox->setEnabled(disks_choosable);
  _expend_items();
  emit installation_information_changed(installation_info());
}

QString DisksLayoutDialog::installation_info() {
  const SystemStatePtr state = current_system_state();
  // The reason is kept by the disk setting as its refusal or its room
  // problem; the settings page shows it among its input errors, across the
  // page's width, where a long one has room. The summary stays one line in
  // the row's narrow column.
  const bool refused =
      state ? tevra_installer::archive_room_problem(tevra_installer::file_systems_of(*state))
                  .has_value()
            : current_layout_error().has_value();
  if (refused)
    return qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Disks layout error"));
  if (!state)
    return qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Disks layout is empty"));
  if (state->has_changes(ActionInitializer::Config) &&
      !state->has_changes(ActionInitializer::User)) {
    const QVariant path = ui_->_disksComboBox->currentData();
    const QString device = path.isValid() ? device_text(path.toString().toStdString()) : QString();
    return QString::fromStdString(
        fmt::format("{installation_type} - {device_text}",
                    fmt::arg("installation_type", core_text("AUTO").toStdString()),
                    fmt::arg("device_text", device.toStdString())));
  }
  return core_text("Manual");
}

void DisksLayoutDialog::accept() {
  const auto error = disk_setting_.validate();
  if (!error) {
    QDialog::accept();
    return;
  }
  QMessageBox box(this);
  box.setIcon(QMessageBox::Critical);
  box.setWindowTitle(core_text("Configuration error"));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(tevra_installer::translate(*error)));
  box.setStandardButtons(QMessageBox::Close | QMessageBox::Ignore);
  box.button(QMessageBox::Close)->setText(core_text("Return"));
  box.button(QMessageBox::Ignore)->setText(core_text("Force quit"));
  box.button(QMessageBox::Close)->setFocus();
  if (box.exec() == QMessageBox::Ignore)
    QDialog::accept();
}

void DisksLayoutDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  run_guarded(this, [this] { accept(); });
}

void DisksLayoutDialog::retranslate(const QString&) {
  ui_->retranslateUi(this);
  emit installation_information_changed(installation_info());
  _update_details_button_text();
  _update_layouts_texts();
  _update_devices_texts();
  toolbar_->retranslate();
}

void DisksLayoutDialog::_apply_changes() {
  const SystemStatePtr state = current_system_state();
  if (!state) {
    const auto error = current_layout_error();
    show_plain_message(
        this, QMessageBox::Warning,
        qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Apply changes")),
        error ? QString::fromStdString(tevra_installer::translate(*error))
              : qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Disks layout is empty")));
    return;
  }
  // Writing the disks at one click is kept to the test environment, and even
  // there it is checked like an installation would be and confirmed first.
  disk_setting_.set_current_system_state(state);
  if (const auto error = disk_setting_.validate()) {
    show_plain_message(this, QMessageBox::Critical, core_text("Configuration error"),
                       QString::fromStdString(tevra_installer::translate(*error)));
    return;
  }
  const auto answer = QMessageBox::question(
      this, qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Apply changes")),
      qt_text(QT_TRANSLATE_NOOP(
          "DisksLayoutDialog",
          "Write the pending changes to the disks now? Data in changed partitions is lost.")));
  if (answer != QMessageBox::Yes)
    return;
  tevra_installer::Logger::log("Applying the disk layout changes for " + state->to_string());
  run_guarded(this, [&] { state->apply_changes(); });
  // Reloaded either way, so the tree shows what is on the disks now.
  model_->set_system_state(current_system_state(true));
  _register_changes(true);
  toolbar_->action(ItemAction::Reset_state)->setEnabled(false);
}

// ---- expansion and details ----

void DisksLayoutDialog::_item_expanded(const QModelIndex& index) {
  if (const ModelItem* item = DevicesModel::item(index))
    expended_items_.insert(item->name().value_or(QString()));
}

void DisksLayoutDialog::_item_collapsed(const QModelIndex& index) {
  if (const ModelItem* item = DevicesModel::item(index))
    expended_items_.remove(item->name().value_or(QString()));
}

QModelIndex DisksLayoutDialog::_item_by_name(const QString& name) const {
  return _find_item_by_name_rec(name, ui_->_devicesTreeView->rootIndex());
}

QModelIndex DisksLayoutDialog::_find_item_by_name_rec(const QString& name,
                                                      const QModelIndex& index) const {
  for (int row = 0; row < model_->rowCount(index); ++row) {
    const QModelIndex child = model_->index(row, 0, index);
    if (DevicesModel::item(child)->name() == name)
      return child;
    if (model_->rowCount(child) > 0) {
      const QModelIndex found = _find_item_by_name_rec(name, child);
      if (found.isValid())
        return found;
    }
  }
  return {};
}

std::vector<QModelIndex> DisksLayoutDialog::_get_all_childs(const QModelIndex& parent) const {
  std::vector<QModelIndex> children;
  for (int row = 0; row < model_->rowCount(parent); ++row)
    children.push_back(model_->index(row, 0, parent));
  return children;
}

void DisksLayoutDialog::_expend_items() {
  // Expanding a row reports it back through _item_expanded, which inserts
  // into the set; the walk goes over a copy.
  const QList<QString> names = expended_items_.values();
  QStringList forgotten;
  for (const QString& name : names) {
    const QModelIndex index = _item_by_name(name);
    if (index.isValid() && model_->rowCount(index) > 0)
      ui_->_devicesTreeView->expand(index);
    else
      forgotten << name;
  }
  for (const QString& name : forgotten)
    expended_items_.remove(name);
}

void DisksLayoutDialog::_expend_current_device_items() {
  const auto path = current_device_path();
  if (!path)
    return;
  const QModelIndex device = _item_by_name(QString::fromStdString(*path));
  if (!device.isValid())
    return;
  ui_->_devicesTreeView->expand(device);
  for (const QModelIndex& child : _get_all_childs(device))
    ui_->_devicesTreeView->expand(child);
}

void DisksLayoutDialog::_details_button_clicked() {
  _show_table_widget(!ui_->_devicesGroupBox->isVisible());
}

void DisksLayoutDialog::_show_table_widget(bool show) {
  if (show) {
    ui_->_devicesGroupBox->setVisible(true);
    resize(width(), kDetailsHeight);
  } else {
    ui_->_devicesGroupBox->setVisible(false);
    adjustSize();
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect screen_rect(QPoint(0, 0), screen->geometry().size());
    move(screen_rect.center() - rect().center());
  }
  _update_details_button_text();
}

void DisksLayoutDialog::_update_details_button_text() {
  // Not isVisible(): that is false while the dialog itself is closed, when
  // a language change comes.
  ui_->_detailsPushButton->setText(
      !ui_->_devicesGroupBox->isHidden()
          ? qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Hide details"))
          : qt_text(QT_TRANSLATE_NOOP("DisksLayoutDialog", "Show details")));
}

// ---- editing ----

template <typename Item>
Item* DisksLayoutDialog::current_item() const {
  const QModelIndex index = ui_->_devicesTreeView->selectionModel()->currentIndex();
  return dynamic_cast<Item*>(DevicesModel::item(index));
}

void DisksLayoutDialog::_selection_changed() {
  const QModelIndex index = ui_->_devicesTreeView->selectionModel()->currentIndex();
  const ModelItem* item = DevicesModel::item(index);
  toolbar_->set_available_actions(item ? item->available_actions() : std::vector<ItemAction>{});
}

void DisksLayoutDialog::_context_menu_requested(const QPoint& point) {
  QMenu menu(ui_->_devicesTreeView);
  menu.addActions(toolbar_->actions());
  menu.exec(ui_->_devicesTreeView->viewport()->mapToGlobal(point));
}

namespace {

bool offers(const ModelItem& item, ItemAction action) {
  const auto actions = item.available_actions();
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

}  // namespace

void DisksLayoutDialog::_double_clicked(const QModelIndex& index) {
  ModelItem* item = DevicesModel::item(index);
  if (!item || model_->rowCount(index.siblingAtColumn(0)) > 0)
    return;
  auto* partition_item = dynamic_cast<PartitionItem*>(item);
  if (device_column_from_value(index.column()) == DeviceColumn::To_format && partition_item &&
      item->format_state().enabled) {
    auto& state = *partition_item->partition_state();
    state.set_to_format(!state.to_format());
    _register_changes();
    ui_->_devicesTreeView->viewport()->update();
    return;
  }
  if (offers(*item, ItemAction::Edit_partition)) {
    _edit_partition();
    return;
  }
  if (offers(*item, ItemAction::Create_partition))
    _create_partition();
}

void DisksLayoutDialog::_create_partition() {
  auto* item = current_item<PartitionItem>();
  if (!item || !item->partition_state()->is_free_space())
    return;
  DeviceItem* device_item = item->parent_device_item();
  const auto region = item->partition_state();
  CreationPartitionDialog dialog(device_item->device_state(), region, this);
  if (dialog.exec() != QDialog::Accepted)
    return;
  const auto info = dialog.partition_info();
  model_->change([&] { device_item->create_partition(region, info); });
  _register_changes();
}

void DisksLayoutDialog::_edit_partition() {
  auto* item = current_item<PartitionItem>();
  if (!item || item->partition_state()->is_free_space())
    return;
  EditingPartitionDialog dialog(item->parent_device_item()->device_state(), item->partition_state(),
                                this);
  if (dialog.exec() != QDialog::Accepted)
    return;
  const auto info = dialog.partition_info();
  const auto state = item->partition_state();
  model_->change([&] { state->edit_partition(info); });
  _register_changes();
}

void DisksLayoutDialog::_delete_selected_partition() {
  auto* item = current_item<PartitionItem>();
  if (!item || item->partition_state()->is_free_space())
    return;
  const QString text = QString::fromStdString(fmt::format(
      fmt::runtime(core_text("Do you really want delete partition \"{name}\"").toStdString()),
      fmt::arg("name", item->name().value_or(QString()).toStdString())));
  const auto answer = show_plain_message(this, QMessageBox::Question, core_text("Delete partition"),
                                         text, QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes)
    return;
  DeviceItem* device_item = item->parent_device_item();
  const auto state = item->partition_state();
  model_->change([&] { device_item->delete_partition(state); });
  _register_changes();
}

void DisksLayoutDialog::_edit_device() {
  auto* item = current_item<DeviceItem>();
  if (!item)
    return;
  const auto device_state = item->device_state();
  DeviceSettingsDialog dialog(device_state, this);
  if (dialog.exec() != QDialog::Accepted)
    return;
  bool changed = false;
  if (dialog.device_table() != device_state->partition_table()) {
    model_->change([&] { item->change_partition_table(dialog.device_table()); });
    changed = true;
  }
  if (dialog.bootable() != device_state->bootable()) {
    device_state->set_bootable(dialog.bootable());
    changed = true;
  }
  if (changed)
    _register_changes();
}

void DisksLayoutDialog::_clear_device() {
  const auto answer = QMessageBox::question(this, core_text("Clear disk layout"),
                                            core_text("Do you really want clear disk layout"));
  if (answer != QMessageBox::Yes)
    return;
  auto* item = current_item<DeviceItem>();
  if (!item)
    return;
  const auto table = item->device_state()->partition_table();
  if (!table)
    return;
  model_->change([&] { item->change_partition_table(*table); });
  _register_changes();
}

}  // namespace tevra_installer_qt
