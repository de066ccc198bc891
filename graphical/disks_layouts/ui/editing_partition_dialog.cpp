/*
 * Opens the partition form on a partition that already exists. Construction defers the base
 * class's setup and then runs the one here, which has the base prepare the form, locks the size
 * widgets, copies the values of the partition state into the fields and validates last.
 */
#include "graphical/disks_layouts/ui/editing_partition_dialog.h"

#include <QCoreApplication>

#include "ui_creation_partition_dialog.h"

namespace tevra_installer_qt {

using tevra_installer::PartitionType;

EditingPartitionDialog::EditingPartitionDialog(tevra_installer::DeviceStatePtr device_state,
                                               tevra_installer::PartitionStatePtr partition_state,
                                               QWidget* parent)
    : CreationPartitionDialog(std::move(device_state), std::move(partition_state), parent,
                              DeferSetup{}) {
  // Started from this constructor because virtual calls made while the base is being constructed
  // would not reach the overrides of this class.
  _setup();
}

void EditingPartitionDialog::_setup() {
  CreationPartitionDialog::_setup();
  setWindowTitle(QCoreApplication::translate("EditingPartitionDialog", "Edit partition"));
  auto& form = ui();
  form._sizeLabel->setEnabled(false);
  form._sizeDoubleSpinBox->setEnabled(false);
  form._sizeComboBox->setEnabled(false);
  form._sizeHorizontalSlider->setEnabled(false);

  // A file system the list does not offer (unknown, or none) leaves no entry
  // current; the record then says none, which keeps the partition's own.
  const auto& state = *partition_state();
  set_filesystem(state.filesystem());
  set_mountpoint(state.mountpoint());
  set_options(state.options());
  set_dump_value(state.dump_value());
  set_pass_value(state.pass_value());
  set_label(state.label());
  _validate_data();
}

void EditingPartitionDialog::_setup_extended() {
  auto* box = ui()._extendedCheckBox;
  box->setEnabled(false);
  const bool is_extended = partition_state()->type() == PartitionType::Extended;
  // Only an extended partition shows the box, checked; for another type it is hidden and
  // unchecked.
  box->setVisible(is_extended);
  box->setChecked(is_extended);
}

}  // namespace tevra_installer_qt
