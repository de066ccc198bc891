#pragma once

#include <optional>

#include <QString>

namespace tevra_installer_qt {

// The vocabulary the disk-layout editor shares with its tree model and tool bar.

// The columns of the device tree; a member's value is its column position.
enum class DeviceColumn { Name, Type, Filesystem, Size, Label, Mountpoint, To_format };
inline constexpr int kDeviceColumnCount = 7;

inline int value(DeviceColumn column) {
  return static_cast<int>(column);
}
// None for a position that is no column.
std::optional<DeviceColumn> device_column_from_value(int position);
// The header text in the installer language.
QString string(DeviceColumn column);

// The editor's actions, one per tool-bar entry.
enum class ItemAction {
  Create_device,
  Reset_state,
  Create_partition,
  Edit_partition,
  Delete_partition,
  Edit_device,
  Clear_device
};

// The to-format check box of one tree row. A new state shows no box and lets
// nothing be toggled: rows that keep it (disks, free regions, extended and
// swap partitions) never change a to-format flag.
struct FormatState {
  bool show = false;
  bool checked = false;
  bool enabled = false;
};

// The kinds of disk rows.
enum class DeviceType { Block_device };
QString string(DeviceType type);

}  // namespace tevra_installer_qt
