#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QVariant>

#include "graphical/disks_layouts/structures.h"

namespace tevra_installer_qt {

class DevicesModel;

// A node of the disk-layout editor's tree: the invisible root, a disk row or
// a partition row. It answers its row's cell values through one value
// operation per column, which the subclasses override; the base gives no
// value anywhere, no actions and a format state without check box.
//
// A node owns its children. Children taken off the tree go to the model
// (clear_childs), which frees them only after its next reset, so no view or
// persistent index is left pointing at a freed node.
class ModelItem {
 public:
  using Children = std::vector<std::unique_ptr<ModelItem>>;

  explicit ModelItem(DevicesModel* model, ModelItem* parent = nullptr);
  virtual ~ModelItem();
  ModelItem(const ModelItem&) = delete;
  ModelItem& operator=(const ModelItem&) = delete;

  DevicesModel* model() const { return model_; }
  // The list itself; row r of this node is element r.
  const Children& childs() const { return childs_; }
  int child_count() const { return static_cast<int>(childs_.size()); }
  // Null for the root and for a row out of range.
  ModelItem* child(int row) const;
  ModelItem* parent() const { return parent_; }
  // The position among the parent's children; 0 without a parent.
  int row() const;

  virtual std::vector<ItemAction> available_actions() const { return {}; }
  // The cell value, or an invalid QVariant for no value and for the
  // To_format column, whose check box comes from format_state.
  QVariant data(DeviceColumn column) const;

  virtual std::optional<QString> name() const { return std::nullopt; }
  virtual std::optional<QString> type() const { return std::nullopt; }
  virtual std::optional<QString> filesystem() const { return std::nullopt; }
  virtual FormatState format_state() const { return {}; }
  virtual std::optional<QString> size() const { return std::nullopt; }
  virtual std::optional<QString> label() const { return std::nullopt; }
  virtual std::optional<QString> mountpoint() const { return std::nullopt; }

  // Does not set or check the item's parent.
  void append_child(std::unique_ptr<ModelItem> item);
  // Takes every child off the tree; the model keeps them until its next reset.
  void clear_childs();

  static int column_count() { return kDeviceColumnCount; }

 private:
  using ValueOperation = std::optional<QString> (ModelItem::*)() const;
  static const std::map<DeviceColumn, ValueOperation>& column_method();

  DevicesModel* model_;
  ModelItem* parent_;
  Children childs_;
};

}  // namespace tevra_installer_qt
