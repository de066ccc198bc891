#include "graphical/disks_layouts/model_item.h"

#include <algorithm>

#include "graphical/disks_layouts/devices_model.h"

namespace tevra_installer_qt {

ModelItem::ModelItem(DevicesModel* model, ModelItem* parent) : model_(model), parent_(parent) {}

ModelItem::~ModelItem() = default;

const std::map<DeviceColumn, ModelItem::ValueOperation>& ModelItem::column_method() {
  // Pointers to virtual members call the override of the item's own class.
  static const std::map<DeviceColumn, ValueOperation> table = {
      {DeviceColumn::Name, &ModelItem::name},
      {DeviceColumn::Type, &ModelItem::type},
      {DeviceColumn::Filesystem, &ModelItem::filesystem},
      {DeviceColumn::Size, &ModelItem::size},
      {DeviceColumn::Label, &ModelItem::label},
      {DeviceColumn::Mountpoint, &ModelItem::mountpoint},
  };
  return table;
}

ModelItem* ModelItem::child(int row) const {
  if (row < 0 || row >= child_count())
    return nullptr;
  return childs_[static_cast<std::size_t>(row)].get();
}

int ModelItem::row() const {
  if (!parent_)
    return 0;
  const auto& siblings = parent_->childs_;
  const auto it = std::find_if(siblings.begin(), siblings.end(),
                               [this](const auto& sibling) { return sibling.get() == this; });
  return it == siblings.end() ? 0 : static_cast<int>(it - siblings.begin());
}

QVariant ModelItem::data(DeviceColumn column) const {
  const auto& table = column_method();
  const auto it = table.find(column);
  if (it == table.end())
    return {};
  const std::optional<QString> value = (this->*(it->second))();
  return value ? QVariant(*value) : QVariant();
}

void ModelItem::append_child(std::unique_ptr<ModelItem> item) {
  childs_.push_back(std::move(item));
}

void ModelItem::clear_childs() {
  Children taken;
  taken.swap(childs_);
  if (model_)
    model_->retire(std::move(taken));
}

}  // namespace tevra_installer_qt
