/*
 * Links the words of the layout language to the disk layer and puts blocks and errors into text.
 * The backend_value overloads map each configuration enum to its disk-layer counterpart, one case
 * per member. ConfigError keeps a message and a shared block, and builds its full text from both
 * only when asked.
 */
#include "core/disk/config/structures.h"

#include <fmt/format.h>

#include "core/translator.h"

namespace tevra_installer {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new member. The return after the switch serves values outside the enum.
DevicePartitionTable backend_value(ConfigDeviceTable table) {
  switch (table) {
    case ConfigDeviceTable::Msdos:
      return DevicePartitionTable::Msdos;
    case ConfigDeviceTable::Gpt:
      return DevicePartitionTable::Gpt;
    case ConfigDeviceTable::Mbr:
      return DevicePartitionTable::Mbr;
  }
  return DevicePartitionTable::Unknown;
}

Filesystem backend_value(ConfigFilesystem filesystem) {
  switch (filesystem) {
    case ConfigFilesystem::Btrfs:
      return Filesystem::Btrfs;
    case ConfigFilesystem::Fat16:
      return Filesystem::Fat16;
    case ConfigFilesystem::Fat32:
      return Filesystem::Fat32;
    case ConfigFilesystem::Ext2:
      return Filesystem::Ext2;
    case ConfigFilesystem::Ext3:
      return Filesystem::Ext3;
    case ConfigFilesystem::Ext4:
      return Filesystem::Ext4;
    case ConfigFilesystem::Jfs:
      return Filesystem::Jfs;
    case ConfigFilesystem::Xfs:
      return Filesystem::Xfs;
    case ConfigFilesystem::Swap:
      return Filesystem::Swap;
  }
  return Filesystem::Unknown;
}

// Unlike the other overloads, the fallback here is an ordinary value, Primary, so a caller cannot
// recognise an unmapped type by its result.
PartitionType backend_value(ConfigPartitionType type) {
  switch (type) {
    case ConfigPartitionType::Primary:
      return PartitionType::Primary;
    case ConfigPartitionType::Extended:
      return PartitionType::Extended;
    case ConfigPartitionType::Logical:
      return PartitionType::Logical;
  }
  return PartitionType::Primary;
}

PartitionFlag backend_value(ConfigPartitionFlag flag) {
  switch (flag) {
    case ConfigPartitionFlag::Boot:
      return PartitionFlag::Boot;
    case ConfigPartitionFlag::Diag:
      return PartitionFlag::Diag;
    case ConfigPartitionFlag::Hidden:
      return PartitionFlag::Hidden;
    case ConfigPartitionFlag::Lba:
      return PartitionFlag::Lba;
    case ConfigPartitionFlag::Lvm:
      return PartitionFlag::Lvm;
    case ConfigPartitionFlag::Palo:
      return PartitionFlag::Palo;
    case ConfigPartitionFlag::Prep:
      return PartitionFlag::Prep;
    case ConfigPartitionFlag::Raid:
      return PartitionFlag::Raid;
  }
  return PartitionFlag::Unknown;
}

// The blank is added even when a part is missing: a block with neither keyword nor arguments gives
// a single blank.
std::string BlockData::to_string() const {
  std::string text;
  if (block_type_)
    text = std::string(value(*block_type_));
  text += ' ';
  if (arguments_)
    text += *arguments_;
  return text;
}

ConfigError::ConfigError(DeferredText message, std::shared_ptr<BlockData> block_data,
                         std::optional<int> code)
    : message_(std::move(message)),
      block_data_(std::move(block_data)),
      code_(code && *code != 0 ? *code : 1) {}

// The block is rendered at the time of the call. After set_arguments a new call shows the new
// text, while a form made earlier keeps the old one. The message goes in as deferred text with its
// own values, so it can still be translated inside the frame.
DeferredText ConfigError::text_form() const {
  if (!block_data_)
    return message_;
  // The block's arguments are a value, never read as format text; the frame
  // itself is no text of the catalogue.
  return {"{prefix} - \"{block}\". {message}",
          {{"block", block_data_->to_string()}},
          {{"prefix", {deferredtr("Error in block")}}, {"message", message_}}};
}

}  // namespace tevra_installer
