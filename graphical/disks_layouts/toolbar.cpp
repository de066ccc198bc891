#include "graphical/disks_layouts/toolbar.h"

#include <algorithm>

#include <QAction>
#include <QCoreApplication>
#include <QIcon>

namespace tevra_installer_qt {

Toolbar::Toolbar(QTreeView* tree_view, QWidget* parent) : QToolBar(parent), tree_view_(tree_view) {
  _setup();
}

QAction* Toolbar::action(ItemAction action_id) const {
  return _actions.at(action_id);
}

void Toolbar::_setup() {
  _add_action(ItemAction::Create_device, QIcon::fromTheme("list-add"));
  _add_action(ItemAction::Reset_state, QIcon::fromTheme("edit-clear"));
  addSeparator();
  _add_action(ItemAction::Create_partition, QIcon::fromTheme("vcs-added"));
  _add_action(ItemAction::Edit_partition, QIcon::fromTheme("document-edit-sign"));
  _add_action(ItemAction::Delete_partition, QIcon::fromTheme("edit-delete"));
  _add_action(ItemAction::Edit_device, QIcon::fromTheme("document-edit-sign"));
  _add_action(ItemAction::Clear_device, QIcon::fromTheme("edit-clear-list"));
  retranslate();
}

void Toolbar::_add_action(ItemAction action_id, const QIcon& icon, const QString& text) {
  auto* new_action = new QAction(this);
  new_action->setIcon(icon);
  if (!text.isEmpty())
    new_action->setText(text);
  _actions[action_id] = new_action;
  addAction(new_action);
}

void Toolbar::set_available_actions(const std::vector<ItemAction>& actions) {
  for (const auto& [id, registered] : _actions) {
    const bool shown = id == ItemAction::Reset_state ||
                       std::find(actions.begin(), actions.end(), id) != actions.end();
    registered->setVisible(shown);
  }
}

void Toolbar::retranslate() {
  action(ItemAction::Create_device)
      ->setText(QCoreApplication::translate("Toolbar", "Create device"));
  action(ItemAction::Reset_state)->setText(QCoreApplication::translate("Toolbar", "Clear changes"));
  action(ItemAction::Create_partition)
      ->setText(QCoreApplication::translate("Toolbar", "Create partition"));
  action(ItemAction::Edit_partition)
      ->setText(QCoreApplication::translate("Toolbar", "Edit partition"));
  action(ItemAction::Delete_partition)
      ->setText(QCoreApplication::translate("Toolbar", "Delete partition"));
  action(ItemAction::Edit_device)->setText(QCoreApplication::translate("Toolbar", "Edit device"));
  action(ItemAction::Clear_device)
      ->setText(QCoreApplication::translate("Toolbar", "Clear disk layout"));
}

}  // namespace tevra_installer_qt
