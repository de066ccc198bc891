#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPalette>
#include <QStringList>

#include "core/disk/device/device_state.h"
#include "core/disk/device/mountpoint.h"
#include "core/disk/device/partition_info.h"
#include "core/disk/device/partition_state.h"
#include "core/disk/device/size.h"

namespace Ui {
class CreationPartitionDialog;
}

namespace tevra_installer_qt {

// The modal dialog in which the user describes a new partition for a free
// region: size, file system, mount point with options, dump and pass values,
// label, extended, boot flag and formatting. It reads the disk and region
// states and never changes them; every property reads or writes the widgets
// at the moment it is used. After an accepted run the caller reads
// partition_info and creates the partition from it.
class CreationPartitionDialog : public QDialog {
  Q_OBJECT

 public:
  CreationPartitionDialog(tevra_installer::DeviceStatePtr device_state,
                          tevra_installer::PartitionStatePtr partition_state,
                          QWidget* parent = nullptr);
  ~CreationPartitionDialog() override;

  // A fresh record of what the dialog shows; its size never exceeds the
  // largest size the region offers.
  tevra_installer::PartitionInfo partition_info() const;

  // None while no mount point is entered and the swap box is unchecked.
  std::optional<tevra_installer::Mountpoint> mountpoint() const;
  void set_mountpoint(const std::optional<tevra_installer::Mountpoint>& mountpoint);
  // Split at white space, empty parts skipped; empty without a mount point.
  std::vector<std::string> options() const;
  void set_options(const std::vector<std::string>& options);
  std::optional<std::int64_t> dump_value() const;
  void set_dump_value(std::optional<std::int64_t> value);
  std::optional<std::int64_t> pass_value() const;
  void set_pass_value(std::optional<std::int64_t> value);
  // None when no entry is current.
  std::optional<tevra_installer::Filesystem> filesystem() const;
  void set_filesystem(std::optional<tevra_installer::Filesystem> filesystem);
  bool to_format() const;
  std::optional<std::string> label() const;
  void set_label(const std::optional<std::string>& label);
  bool extended() const;

 protected:
  // For subclasses whose own _setup must run once they are constructed.
  struct DeferSetup {};
  CreationPartitionDialog(tevra_installer::DeviceStatePtr device_state,
                          tevra_installer::PartitionStatePtr partition_state, QWidget* parent,
                          DeferSetup);

  virtual void _setup();
  virtual void _setup_extended();
  void _validate_data();

  Ui::CreationPartitionDialog& ui() const { return *ui_; }
  const tevra_installer::PartitionStatePtr& partition_state() const { return _partition_state; }

 private:
  void _set_errors_dialog_state(const QStringList& errors = {});
  void _setup_max_size();
  bool _is_last_partition() const;
  void _setup_filesystem();
  void _setup_size_spinbox();
  void _setup_dimension();
  void _setup_to_format();
  void _setup_boot();
  void _setup_mountpoint();
  void _dump_pass_setup();
  void _connect_signals();
  void _size_spinbox_value_changed(double value);
  void _size_dimension_index_changed(int index);
  void _size_slider_value_changed(int value);
  void _extended_changed(bool clicked);
  void _mountpoint_edited();
  void _filesystem_changed();
  void _to_mount_clicked(bool clicked);
  void _analiz_to_format();
  bool gets_new_filesystem(tevra_installer::Filesystem chosen) const;

  tevra_installer::Dimension selected_dimension() const;
  bool mountpoint_is_acceptable(const tevra_installer::Mountpoint& mountpoint) const;
  std::optional<QString> label_error() const;
  template <typename Handler>
  auto guarded(Handler handler);

  std::unique_ptr<Ui::CreationPartitionDialog> ui_;
  tevra_installer::DeviceStatePtr _device_state;
  tevra_installer::PartitionStatePtr _partition_state;
  std::optional<tevra_installer::Size> max_size_;
  std::optional<tevra_installer::Dimension> old_dimension_;
  std::optional<tevra_installer::Filesystem> old_filesystem_;
  QPalette default_palette_;
  QPalette error_palette_;
};

}  // namespace tevra_installer_qt
