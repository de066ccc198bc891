/*
 * Lists a source row only if its Qt::UserRole data holds a non-null component that is visible;
 * anything else is filtered out.
 */
#include "graphical/component_proxy_model.h"

#include "graphical/component_list_model.h"

namespace tevra_installer_qt {

bool ComponentProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
  const QModelIndex index = sourceModel()->index(row, 0, parent);
  const auto component =
      sourceModel()->data(index, Qt::UserRole).value<tevra_installer::ComponentPtr>();
  return component && component->visible;
}

}  // namespace tevra_installer_qt
