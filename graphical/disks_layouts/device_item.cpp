#include "graphical/disks_layouts/device_item.h"

#include "core/logs/logger.h"
#include "graphical/disks_layouts/partition_item.h"

namespace tevra_installer_qt {

using tevra_installer::PartitionType;

DeviceItem::DeviceItem(DevicesModel* model, tevra_installer::DeviceStatePtr device_state,
                       ModelItem* parent)
    : ModelItem(model, parent), device_state_(std::move(device_state)) {
  setup();
}

std::vector<ItemAction> DeviceItem::available_actions() const {
  std::vector<ItemAction> actions{ItemAction::Edit_device};
  if (device_state_->partition_table())
    actions.push_back(ItemAction::Clear_device);
  return actions;
}

std::optional<QString> DeviceItem::name() const {
  return QString::fromStdString(device_state_->path());
}

std::optional<QString> DeviceItem::type() const {
  return string(DeviceType::Block_device);
}

std::optional<QString> DeviceItem::size() const {
  return QString::fromStdString(device_state_->size().string());
}

template <typename Edit>
void DeviceItem::rebuild_around(Edit&& edit) {
  clear_childs();
  try {
    edit();
  } catch (...) {
    setup();
    throw;
  }
  setup();
}

void DeviceItem::delete_partition(const tevra_installer::PartitionStatePtr& partition_state) {
  rebuild_around([&] { device_state_->delete_partition(partition_state); });
}

void DeviceItem::create_partition(const tevra_installer::PartitionStatePtr& empty_partition,
                                  const tevra_installer::PartitionInfo& info) {
  rebuild_around([&] { device_state_->create_partition(empty_partition, info); });
}

void DeviceItem::change_partition_table(tevra_installer::DevicePartitionTable table) {
  rebuild_around([&] { device_state_->change_partition_table(table); });
}

void DeviceItem::setup() {
  ModelItem* extended_item = nullptr;
  for (const auto& state : device_state_->partitions_states()) {
    if (state->is_logical() && extended_item) {
      extended_item->append_child(
          std::make_unique<PartitionItem>(model(), state, this, extended_item));
      continue;
    }
    if (state->is_logical()) {
      // A disk state lists logical entries after their extended partition;
      // should one come first, it is still shown, under the disk.
      tevra_installer::Logger::log("Logical entry " + state->path() +
                                   " comes before any extended partition");
    }
    auto row = std::make_unique<PartitionItem>(model(), state, this, this);
    ModelItem* row_item = row.get();
    append_child(std::move(row));
    if (state->type() == PartitionType::Extended)
      extended_item = row_item;
  }
}

}  // namespace tevra_installer_qt
