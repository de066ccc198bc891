#pragma once

#include <functional>
#include <memory>

#include <QAbstractItemModel>

#include "core/disk/device/system_state.h"
#include "graphical/disks_layouts/model_item.h"

namespace tevra_installer_qt {

// The Qt item model of the disk-layout editor's tree: one row per disk of a
// system state, its partitions and free regions below it, logical partitions
// below their extended partition. The internal pointer of every index is the
// row's ModelItem. The model only reads; edits are made on the state objects.
//
// Every change of the tree's structure goes through change(), inside one
// model reset; rows taken off the tree are freed only when that reset has
// ended, so views never reach a freed row.
class DevicesModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit DevicesModel(QObject* parent = nullptr);
  ~DevicesModel() override;

  // Rebuilds the disk rows from the state (none empties the tree), inside a
  // model reset. The model keeps the state alive while it shows it.
  void set_system_state(tevra_installer::SystemStatePtr system_state);
  const tevra_installer::SystemStatePtr& system_state() const { return system_state_; }

  // Runs an edit that may rebuild rows inside one model reset; the reset
  // ends, and dropped rows are freed, also when the edit throws.
  void change(const std::function<void()>& edit);
  // A reset without a structural change: every view reads the tree again.
  void reset_view();

  ModelItem* root_item() const { return root_item_.get(); }
  // The row behind an index; null for an invalid index.
  static ModelItem* item(const QModelIndex& index);

  // Keeps rows taken off the tree until the next reset has ended.
  void retire(ModelItem::Children rows);

  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  void rebuild();

  std::unique_ptr<ModelItem> root_item_;
  tevra_installer::SystemStatePtr system_state_;
  ModelItem::Children retired_;
};

}  // namespace tevra_installer_qt
