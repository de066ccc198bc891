#pragma once

#include "graphical/disks_layouts/ui/creation_partition_dialog.h"

namespace tevra_installer_qt {

// The partition dialog on an existing partition: it opens with the
// partition's values, and its size and whether it is extended cannot change.
class EditingPartitionDialog : public CreationPartitionDialog {
  Q_OBJECT

 public:
  EditingPartitionDialog(tevra_installer::DeviceStatePtr device_state,
                         tevra_installer::PartitionStatePtr partition_state,
                         QWidget* parent = nullptr);

 protected:
  void _setup() override;
  void _setup_extended() override;
};

}  // namespace tevra_installer_qt
