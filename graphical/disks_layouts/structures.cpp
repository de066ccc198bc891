#include "graphical/disks_layouts/structures.h"

#include <QCoreApplication>

namespace tevra_installer_qt {

std::optional<DeviceColumn> device_column_from_value(int position) {
  if (position < 0 || position >= kDeviceColumnCount)
    return std::nullopt;
  return static_cast<DeviceColumn>(position);
}

QString string(DeviceColumn column) {
  switch (column) {
    case DeviceColumn::Name:
      return QCoreApplication::translate("DeviceColumn", "Name");
    case DeviceColumn::Type:
      return QCoreApplication::translate("DeviceColumn", "Type");
    case DeviceColumn::Filesystem:
      return QCoreApplication::translate("DeviceColumn", "File system");
    case DeviceColumn::Size:
      return QCoreApplication::translate("DeviceColumn", "Size");
    case DeviceColumn::Label:
      return QCoreApplication::translate("DeviceColumn", "Label");
    case DeviceColumn::Mountpoint:
      return QCoreApplication::translate("DeviceColumn", "Mount point");
    case DeviceColumn::To_format:
      return QCoreApplication::translate("DeviceColumn", "Format");
  }
  return {};
}

QString string(DeviceType type) {
  switch (type) {
    case DeviceType::Block_device:
      return QCoreApplication::translate("DeviceType", "Block device");
  }
  return {};
}

}  // namespace tevra_installer_qt
