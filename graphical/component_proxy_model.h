#pragma once

#include <QSortFilterProxyModel>

namespace tevra_installer_qt {

// Hides the components that are not meant to be listed; they stay in the
// model with their check marks.
class ComponentProxyModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  ComponentProxyModel() : QSortFilterProxyModel(nullptr) {}

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
};

}  // namespace tevra_installer_qt
