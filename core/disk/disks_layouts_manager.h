#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/disk/device/disks_layout.h"
#include "core/disk/device/system_state.h"
#include "core/disk/structures.h"
#include "core/translator.h"

namespace tevra_installer {

class OldDiskSetting;

// The disk-layout setting: the layouts to choose from (one per configured
// template, then the manual layout), the state chosen for the installation,
// the console's adapter, and what the installation takes from the chosen
// state. The chosen state is shared with whoever built it, never copied.
class DisksLayoutsManager {
 public:
  // disk_layout_templates: the configuration's "disk_layout_templates", a
  // sequence of mappings (name, description, filename, gpt_support, path).
  // Throws when a template file cannot be read.
  explicit DisksLayoutsManager(const YAML::Node& disk_layout_templates);
  ~DisksLayoutsManager();
  DisksLayoutsManager(const DisksLayoutsManager&) = delete;
  DisksLayoutsManager& operator=(const DisksLayoutsManager&) = delete;

  // Appends a layout per template and the manual layout, then makes a new
  // console adapter.
  void setup(const YAML::Node& disk_layout_templates);

  OldDiskSetting& old_disks_setting() const { return *old_disks_setting_; }
  // The list itself.
  const std::vector<std::unique_ptr<DisksLayout>>& layouts() const { return layouts_; }

  // Every layout's state for the disk at device_path built afresh, as
  // DisksLayout::system_state with reset does, from one reading of the
  // disks. The result holds, in the order of layouts(), the message of each
  // layout whose template cannot be laid out on that disk (the layout then
  // holds no state for it), none for the others.
  std::vector<std::optional<DeferredText>> refresh_layouts(
      const std::optional<std::string>& device_path);

  // The reasons below are kept untranslated with their values: a front end
  // shows them in the language of the moment, also after the language has
  // changed since the check.
  const SystemStatePtr& current_system_state() const { return current_system_state_; }
  // Without a state, refusal says why no layout is chosen (the check that
  // failed); validate then gives it.
  void set_current_system_state(SystemStatePtr system_state,
                                std::optional<DeferredText> refusal = std::nullopt) {
    current_system_state_ = std::move(system_state);
    refusal_ = current_system_state_ ? std::nullopt : std::move(refusal);
  }
  // Why no state is chosen, when the failed check said so.
  const std::optional<DeferredText>& refusal() const { return refusal_; }

  // What keeps the chosen state from being installed, or none: the state's
  // own rules first, then what the machine's firmware needs to start it
  // (boot_problem), then room for the chosen system archive (room_problem),
  // then no partition the installation changes may be mounted or used as
  // swap, then none of them, nor a disk it writes, may be held by another
  // block device or opened exclusively by a program.
  std::optional<DeferredText> validate() const;
  // Why a file system of the chosen state lacks room for what the chosen
  // system archive puts on it (archive_room_problem): known once the
  // archive's reading is done, none before, without a state, or for an
  // archive the reading refused.
  std::optional<DeferredText> room_problem() const;
  // Where the boot loader of a machine started through UEFI goes.
  static constexpr const char* kEfiMountpoint = "/boot/efi";
  // Why the chosen state cannot start a machine through UEFI, naming the
  // partition: none is mounted at kEfiMountpoint, or the one there has no FAT
  // file system, the only kind the firmware reads. None without a chosen state.
  std::optional<DeferredText> efi_partition_problem() const;
  static std::optional<DeferredText> efi_partition_problem(const SystemState& state);
  // Why the state cannot start a machine through BIOS: GRUB needs a BIOS boot
  // partition (bios_grub) on a GPT disk it is installed on, which no layout
  // can make; an MBR (msdos) disk has room for it before its first partition.
  static std::optional<DeferredText> bios_boot_problem(const SystemState& state);
  // efi_partition_problem on a machine started through UEFI, otherwise
  // bios_boot_problem of the chosen state; none without a chosen state.
  std::optional<DeferredText> boot_problem(bool uefi) const;
  static std::optional<DeferredText> boot_problem(const SystemState& state, bool uefi);
  // What refuses a layout filled for a disk as a whole, before it is offered
  // for installation: the boot_problem of this machine's firmware, so that a
  // layout the firmware cannot start is shown refused where it is chosen.
  static std::optional<DeferredText> layout_refusal(const SystemState& state);
  std::vector<std::string> bootable_devices() const;
  // Probed from the disk at the call: ask after the changes are applied
  // (std::logic_error before, when the root file system is still to be made).
  std::optional<std::string> get_root_uuid() const;
  // The partitions to mount in the target, swap left out.
  std::vector<MountData> get_mounting_partitions() const;
  std::vector<FstabData> get_fstab_data() const;
  // The confirmation's list of what the installation changes: per disk a
  // header line, then its changes indented. Plain text.
  std::vector<std::string> get_changes(bool only_deleted = false) const;

  // The kernel tables that validate reads; tests point them at files of
  // their own. The swap table may be missing (a kernel without swap).
  struct MountTables {
    std::filesystem::path mounts = "/proc/mounts";
    std::filesystem::path swaps = "/proc/swaps";
    // A folder per block device, named "major:minor", with its holders.
    std::filesystem::path block_devices = "/sys/dev/block";
  };
  static MountTables& mount_tables();

 private:
  std::vector<std::unique_ptr<DisksLayout>> layouts_;
  SystemStatePtr current_system_state_;
  std::optional<DeferredText> refusal_;
  std::unique_ptr<OldDiskSetting> old_disks_setting_;
};

}  // namespace tevra_installer
