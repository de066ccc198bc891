#include "core/disk/device/partition_state.h"

#include <stdexcept>
#include <utility>

#include "core/disk/device/partition_creator.h"
#include "core/disk/device/utils.h"
#include "core/translator.h"

namespace tevra_installer {

FilesystemTools FilesystemTools::defaults() {
  return {
      .format =
          [](const std::string& path, Filesystem filesystem,
             const std::optional<std::string>& label) {
            // Right after a commit the kernel (and udev) make the partition's node
            // a moment later: format waits for it and reports one that never came.
            PartitionUtils::format(path, filesystem, label);
          },
      .set_label =
          [](const std::string& path, Filesystem filesystem,
             const std::optional<std::string>& label) {
            PartitionUtils::set_label(path, filesystem, label);
          },
      .read_label =
          [](const std::string& path, std::optional<Filesystem> found) {
            return PartitionUtils::read_label(path, found);
          },
  };
}

FilesystemTools& PartitionState::tools() {
  static FilesystemTools tools = FilesystemTools::defaults();
  return tools;
}

PartitionState::PartitionState(PartedPartitionPtr partition) : partition_(std::move(partition)) {}

PartitionType PartitionState::type() const {
  return partition_type_from_parted_type(partition_->type());
}

std::optional<Filesystem> PartitionState::filesystem() const {
  const PedFileSystemType* fs_type = partition_->get()->fs_type;
  if (!fs_type)
    return std::nullopt;
  // The file system libparted sees in a RAID member's data area is the
  // array's: neither kept, mounted nor formatted as the partition's own.
  if (const auto found = found_content(); found && is_raid_member(*found))
    return std::nullopt;
  return filesystem_from_parted_type(fs_type->name);
}

Size PartitionState::size() const {
  return Size(device()->sector_size, {.sectors = partition_->geometry().length});
}

void PartitionState::set_mountpoint(std::optional<Mountpoint> mountpoint) {
  if (mountpoint) {
    append_action(ActionCode::Mountpoint_set);
  } else {
    remove_action(ActionCode::Mountpoint_set);
  }
  mountpoint_ = std::move(mountpoint);
}

void PartitionState::set_options(std::vector<std::string> options) {
  if (!options.empty()) {
    append_action(ActionCode::Options_set);
  } else {
    remove_action(ActionCode::Options_set);
  }
  options_ = std::move(options);
}

void PartitionState::set_dump_value(std::optional<std::int64_t> value) {
  if (value) {
    append_action(ActionCode::Dump_value_set);
  } else {
    remove_action(ActionCode::Dump_value_set);
  }
  dump_value_ = value;
}

void PartitionState::set_pass_value(std::optional<std::int64_t> value) {
  if (value) {
    append_action(ActionCode::Pass_value_set);
  } else {
    remove_action(ActionCode::Pass_value_set);
  }
  pass_value_ = value;
}

void PartitionState::set_label(std::optional<std::string> label) {
  if (label) {
    append_action(ActionCode::Label_set);
  } else {
    remove_action(ActionCode::Label_set);
  }
  label_ = std::move(label);
}

void PartitionState::set_to_format(bool value) {
  if (value) {
    append_action(ActionCode::To_format);
  } else {
    remove_action(ActionCode::To_format);
  }
  to_format_ = value;
}

bool PartitionState::is_logical() const {
  const PartitionType t = type();
  return t == PartitionType::Logical || t == PartitionType::Logical_free_space;
}

bool PartitionState::is_free_space() const {
  return tevra_installer::is_free_space(type());
}

std::vector<PartitionFlag> PartitionState::flags() const {
  std::vector<PartitionFlag> result;
  if (is_free_space())
    return result;
  for (PartitionFlag flag : kPartitionFlags) {
    if (flag == PartitionFlag::Unknown)
      continue;
    if (partition_->get_flag(value(flag)))
      result.push_back(flag);
  }
  return result;
}

std::optional<FoundContent> PartitionState::found_content() const {
  if (gets_new_filesystem())
    return std::nullopt;
  return found_content_;
}

void PartitionState::setup() {
  label_ = read_system_label();
}

void PartitionState::setup(std::optional<std::string> system_label) {
  label_ = std::move(system_label);
}

std::optional<std::string> PartitionState::read_system_label() const {
  if (!filesystem())
    return std::nullopt;
  // A partition made in memory has nothing on disk yet.
  if (there_is_action(ActionCode::New_partition))
    return std::nullopt;
  if (is_free_space())
    return std::nullopt;
  // The file system in memory may be a changed one, not the one on the disk.
  return tools().read_label(path(), std::nullopt);
}

bool PartitionState::gets_new_filesystem() const {
  return there_is_action(ActionCode::New_partition) ||
         there_is_action(ActionCode::Filesystem_changed) || there_is_action(ActionCode::To_format);
}

void PartitionState::apply_changes() {
  const auto fs = filesystem();
  if (!fs)
    return;
  if (gets_new_filesystem()) {
    // The new file system takes the label at once.
    tools().format(path(), *fs, label_);
  } else if (there_is_action(ActionCode::Label_set)) {
    tools().set_label(path(), *fs, label_);
  }
}

std::optional<DeferredText> PartitionState::filesystem_error() const {
  if (!gets_new_filesystem() && !there_is_action(ActionCode::Label_set))
    return std::nullopt;
  const auto fs = filesystem();
  // Nothing would be written, though the confirmation lists the partition as
  // formatted. An extended partition is a container and takes neither.
  if (!fs) {
    if (type() == PartitionType::Extended)
      return std::nullopt;
    return DeferredText{
        deferredtr(
            "Partition {path} has no file system: choose one to format it or to set its label"),
        {{"path", path()}}};
  }
  return PartitionUtils::filesystem_refusal(*fs, label_);
}

PartedPartitionPtr PartitionState::create_partition(const PartitionInfo& info) const {
  return PartitionCreator(partition_).create_partition(info);
}

void PartitionState::edit_partition(const PartitionInfo& info) {
  set_mountpoint(info.mountpoint);
  set_options(info.options);
  set_dump_value(info.dump_value);
  set_pass_value(info.pass_value);
  set_to_format(info.to_format);
  if (info.label != label_)
    set_label(info.label);

  // An extended partition carries no file system, and taking it out of the
  // label would drop its logical partitions with it.
  if (info.filesystem && info.filesystem != filesystem() && type() != PartitionType::Extended) {
    recreate(*info.filesystem);
  }

  // Only an exact true or false changes the flag; none leaves it as it is.
  if (const std::optional<bool> boot = info.boot) {
    const int flag = value(PartitionFlag::Boot);
    if (*boot != partition_->get_flag(flag)) {
      partition_->set_flag(flag, *boot);
      append_action(ActionCode::Flags_changed);
    }
  }
}

void PartitionState::recreate(Filesystem filesystem) {
  // The partition keeps its place, type and number and leaves the label at no
  // moment, so a failure leaves the label as it was.
  partition_->retype(parted_filesystem_type(string(filesystem)));
  append_action(ActionCode::Filesystem_changed);
}

}  // namespace tevra_installer
