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

std::optional<QString> DeviceItem::filesystem() const {
  if (device_state_->parted_disk())
    return std::nullopt;
  const auto text = device_state_->whole_disk().text();
  return text ? std::optional(QString::fromStdString(*text)) : std::nullopt;
}

std::optional<QString> DeviceItem::label() const {
  const auto& content = device_state_->whole_disk().content;
  if (device_state_->parted_disk() || !content || !content->label)
    return std::nullopt;
  return QString::fromStdString(*content->label);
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
  const auto& unreadable = device_state_->whole_disk().table;
  if (device_state_->parted_disk() || !unreadable)
    return;
  for (const auto& partition : unreadable->partitions) {
    append_child(std::make_unique<FoundPartitionItem>(model(), partition,
                                                      device_state_->sector_size(), this));
  }
}

FoundPartitionItem::FoundPartitionItem(DevicesModel* model,
                                       tevra_installer::FoundPartition partition,
                                       long long sector_size, ModelItem* parent)
    : ModelItem(model, parent), partition_(std::move(partition)), sector_size_(sector_size) {}

std::optional<QString> FoundPartitionItem::name() const {
  return PartitionItem::_path_to_name(QString::fromStdString(partition_.path));
}

std::optional<QString> FoundPartitionItem::filesystem() const {
  if (!partition_.content)
    return std::nullopt;
  return QString::fromStdString(tevra_installer::content_name(*partition_.content));
}

std::optional<QString> FoundPartitionItem::size() const {
  return QString::fromStdString(
      tevra_installer::Size(sector_size_, {.sectors = partition_.length / sector_size_}).string());
}

std::optional<QString> FoundPartitionItem::label() const {
  if (!partition_.content || !partition_.content->label)
    return std::nullopt;
  return QString::fromStdString(*partition_.content->label);
}

}  // namespace tevra_installer_qt
