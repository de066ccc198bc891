/*
 * Serves a list of component objects to Qt's item views and writes check marks straight into those
 * objects. set_components fills the list together with a map from identifier to row, which
 * check_index needs to find dependencies. check_index toggles through setData, which notifies the
 * views and the listeners of the checked set, while check_index_exclusively rewrites the marks
 * inside a model reset. The queries at the end filter the same objects on each call, so there is
 * no second record of the selection to keep in step.
 */
#include "graphical/component_list_model.h"

#include <algorithm>

#include "core/logs/logger.h"
#include "graphical/core_text.h"

namespace tevra_installer_qt {

using tevra_installer::Component;
using tevra_installer::ComponentList;

ComponentListModel::ComponentListModel() : QAbstractListModel(nullptr) {}

void ComponentListModel::set_components(ComponentList values) {
  beginResetModel();
  components_ = std::move(values);
  // The map holds row numbers, so it must be rebuilt whenever the list changes; if two components
  // share an identifier, the later row wins.
  index_by_id_.clear();
  for (int row = 0; row < static_cast<int>(components_.size()); ++row)
    index_by_id_.insert_or_assign(components_[row]->ident, row);
  endResetModel();
}

int ComponentListModel::rowCount(const QModelIndex& parent) const {
  // In a flat list only the invalid root index has children.
  if (parent.isValid())
    return 0;
  return static_cast<int>(components_.size());
}

QString ComponentListModel::format_name(const Component& component) {
  if (component.desc.empty())
    return core_text(component.name);
  return QStringLiteral("%1 (%2)").arg(core_text(component.name), core_text(component.desc));
}

QVariant ComponentListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid())
    return {};
  const auto& component = components_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return format_name(*component);
    case Qt::ToolTipRole:
      return core_text(component->full_desc());
    case Qt::CheckStateRole:
      return component_check_state_role(*component);
    case Qt::UserRole:
      return QVariant::fromValue(component);
    default:
      return {};
  }
}

bool ComponentListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole)
    return false;
  set_component_check_state_role(*components_.at(index.row()), value);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit checked_components_changed();
  return true;
}

Qt::ItemFlags ComponentListModel::flags(const QModelIndex& index) const {
  // The base flags do not include Qt::ItemIsUserCheckable, so the view shows the check box but
  // does not toggle it itself; toggling goes through check_index.
  const Qt::ItemFlags base = QAbstractListModel::flags(index);
  if (index.isValid() && components_.at(index.row())->enabled)
    return base;
  return Qt::NoItemFlags;
}

Qt::CheckState ComponentListModel::component_check_state_role(const Component& component) {
  return component.selected ? Qt::Checked : Qt::Unchecked;
}

void ComponentListModel::set_component_check_state_role(Component& component,
                                                        const QVariant& check_state) {
  // Only Qt::Checked selects: a partial check, or a value toInt() turns into 0, clears the mark.
  component.selected = check_state.toInt() == Qt::Checked;
}

void ComponentListModel::check_index(const QModelIndex& index) {
  const auto component = components_.at(index.row());
  if (!component->enabled)
    return;
  if (component->selected) {
    setData(index, Qt::Unchecked, Qt::CheckStateRole);
    return;
  }
  // The component is marked before its dependencies are visited, which ends rings: if A needs B
  // and B needs A, checking A marks A, then B, and B finds A already selected.
  setData(index, Qt::Checked, Qt::CheckStateRole);
  for (const auto& ident : component->dependencies) {
    const auto found = index_by_id_.find(ident);
    // A configuration may name a component that is not offered; checking
    // the rest is still what the user asked for.
    if (found == index_by_id_.end()) {
      tevra_installer::Logger::log("Unknown dependency " + ident.value() + " of component " +
                                   component->ident.value() + " skipped");
      continue;
    }
    const QModelIndex dependency = index.sibling(found->second, 0);
    // check_index toggles, so calling it on a selected dependency would clear that mark. A
    // disabled dependency stays as it is, because the call returns early.
    if (!components_.at(found->second)->selected)
      check_index(dependency);
  }
}

void ComponentListModel::check_index_exclusively(const QModelIndex& index) {
  beginResetModel();
  const Component* chosen = components_.at(index.row()).get();
  for (const auto& component : components_) {
    // Disabled or hidden components keep their marks, so more than one component can still be
    // selected afterwards.
    if (component->enabled && component->visible)
      component->selected = component.get() == chosen;
  }
  endResetModel();
}

ComponentList ComponentListModel::checked_components() const {
  ComponentList result;
  std::copy_if(components_.begin(), components_.end(), std::back_inserter(result),
               [](const auto& component) { return component->selected; });
  return result;
}

ComponentList ComponentListModel::showable_checked_components() const {
  ComponentList result;
  for (const auto& component : checked_components()) {
    if (component->visible)
      result.push_back(component);
  }
  return result;
}

QStringList ComponentListModel::checked_names() const {
  QStringList names;
  for (const auto& component : showable_checked_components())
    names << core_text(component->name);
  // Code-point order, capitals first, as the summary has always been sorted.
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
  return names;
}

}  // namespace tevra_installer_qt
