#include "graphical/disks_layouts/partition_item.h"

#include "graphical/core_text.h"
#include "graphical/disks_layouts/device_item.h"

namespace tevra_installer_qt {

using tevra_installer::ActionCode;
using tevra_installer::DevicePartitionTable;
using tevra_installer::Filesystem;
using tevra_installer::PartitionType;

PartitionItem::PartitionItem(DevicesModel* model,
                             tevra_installer::PartitionStatePtr partition_state,
                             DeviceItem* parent_device_item, ModelItem* parent)
    : ModelItem(model, parent),
      partition_state_(std::move(partition_state)),
      parent_device_item_(parent_device_item) {}

std::vector<ItemAction> PartitionItem::available_actions() const {
  const PartitionType type = partition_state_->type();
  if (partition_state_->is_free_space()) {
    const auto& device = *parent_device_item_->device_state();
    if (type == PartitionType::Primary_free_space &&
        device.partition_table() == DevicePartitionTable::Msdos) {
      // An msdos table holds four primary or extended entries at most.
      const auto used = device.get_partitions(PartitionType::Primary).size() +
                        device.get_partitions(PartitionType::Extended).size();
      if (used > 3)
        return {};
    }
    return {ItemAction::Create_partition};
  }
  std::vector<ItemAction> actions{ItemAction::Delete_partition};
  if (type == PartitionType::Primary || type == PartitionType::Logical ||
      type == PartitionType::Extended) {
    actions.push_back(ItemAction::Edit_partition);
  }
  return actions;
}

std::optional<QString> PartitionItem::name() const {
  if (partition_state_->is_free_space())
    return core_text("free space");
  return _path_to_name(QString::fromStdString(partition_state_->path()));
}

QString PartitionItem::_path_to_name(const QString& path) {
  static const QString prefix = QStringLiteral("/dev/");
  return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

std::optional<QString> PartitionItem::type() const {
  if (partition_state_->is_free_space())
    return std::nullopt;
  return core_text(string(partition_state_->type()));
}

std::optional<QString> PartitionItem::filesystem() const {
  // libparted knows NTFS by no name of ours, exFAT not at all and FAT12 as FAT16.
  if (const auto found = partition_state_->found_content())
    return QString::fromStdString(tevra_installer::content_name(*found));
  const auto filesystem = partition_state_->filesystem();
  if (!filesystem)
    return std::nullopt;
  if (*filesystem == Filesystem::Swap)
    return QStringLiteral("swap");
  return QString::fromUtf8(string(*filesystem).data(),
                           static_cast<int>(string(*filesystem).size()));
}

FormatState PartitionItem::format_state() const {
  FormatState state;
  const PartitionType type = partition_state_->type();
  if ((type != PartitionType::Primary && type != PartitionType::Logical) ||
      partition_state_->filesystem() == Filesystem::Swap) {
    return state;
  }
  state.show = true;
  // A new partition and a changed file system are formatted whatever the
  // flag says; a partition without a file system the installer can make
  // cannot be formatted at all.
  const auto filesystem = partition_state_->filesystem();
  const bool new_filesystem = partition_state_->there_is_action(ActionCode::New_partition) ||
                              partition_state_->there_is_action(ActionCode::Filesystem_changed);
  state.checked = partition_state_->to_format() ||
                  partition_state_->there_is_action(ActionCode::Filesystem_changed);
  state.enabled = !new_filesystem && filesystem && *filesystem != Filesystem::Unknown;
  return state;
}

std::optional<QString> PartitionItem::size() const {
  return QString::fromStdString(partition_state_->size().string());
}

std::optional<QString> PartitionItem::label() const {
  const auto& label = partition_state_->label();
  if (!label)
    return std::nullopt;
  return QString::fromStdString(*label);
}

std::optional<QString> PartitionItem::mountpoint() const {
  const auto& mountpoint = partition_state_->mountpoint();
  if (!mountpoint)
    return std::nullopt;
  if (mountpoint->is_swap())
    return core_text("To mount");
  return QString::fromStdString(mountpoint->string());
}

}  // namespace tevra_installer_qt
