#include "graphical/disks_layouts/devices_model.h"

#include "graphical/disks_layouts/device_item.h"

namespace tevra_installer_qt {

DevicesModel::DevicesModel(QObject* parent)
    : QAbstractItemModel(parent), root_item_(std::make_unique<ModelItem>(this)) {}

DevicesModel::~DevicesModel() = default;

void DevicesModel::set_system_state(tevra_installer::SystemStatePtr system_state) {
  change([&] {
    system_state_ = std::move(system_state);
    rebuild();
  });
}

void DevicesModel::rebuild() {
  root_item_->clear_childs();
  if (!system_state_)
    return;
  for (const auto& device_state : system_state_->devices_states()) {
    root_item_->append_child(std::make_unique<DeviceItem>(this, device_state, root_item_.get()));
  }
}

void DevicesModel::change(const std::function<void()>& edit) {
  beginResetModel();
  try {
    edit();
  } catch (...) {
    endResetModel();
    retired_.clear();
    throw;
  }
  endResetModel();
  retired_.clear();
}

void DevicesModel::reset_view() {
  change([] {});
}

ModelItem* DevicesModel::item(const QModelIndex& index) {
  return index.isValid() ? static_cast<ModelItem*>(index.internalPointer()) : nullptr;
}

void DevicesModel::retire(ModelItem::Children rows) {
  for (auto& row : rows)
    retired_.push_back(std::move(row));
}

QVariant DevicesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  const auto column = device_column_from_value(section);
  return column ? QVariant(string(*column)) : QVariant();
}

int DevicesModel::columnCount(const QModelIndex&) const {
  return ModelItem::column_count();
}

int DevicesModel::rowCount(const QModelIndex& parent) const {
  // Children hang under the first column only, as Qt's views and model
  // checks expect; ask with the row's column-0 index.
  if (parent.isValid() && parent.column() != 0)
    return 0;
  const ModelItem* parent_item = parent.isValid() ? item(parent) : root_item_.get();
  return parent_item->child_count();
}

QModelIndex DevicesModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent))
    return {};
  const ModelItem* parent_item = parent.isValid() ? item(parent) : root_item_.get();
  ModelItem* child = parent_item->child(row);
  return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex DevicesModel::parent(const QModelIndex& child) const {
  const ModelItem* child_item = item(child);
  if (!child_item)
    return {};
  ModelItem* parent_item = child_item->parent();
  if (!parent_item || parent_item == root_item_.get())
    return {};
  return createIndex(parent_item->row(), 0, parent_item);
}

QVariant DevicesModel::data(const QModelIndex& index, int role) const {
  const ModelItem* row_item = item(index);
  if (!row_item)
    return {};
  const auto column = device_column_from_value(index.column());
  if (!column)
    return {};
  if (role == Qt::DisplayRole)
    return row_item->data(*column);
  if (role == Qt::CheckStateRole && *column == DeviceColumn::To_format) {
    const FormatState state = row_item->format_state();
    if (!state.show)
      return {};
    return state.checked ? Qt::Checked : Qt::Unchecked;
  }
  return {};
}

}  // namespace tevra_installer_qt
