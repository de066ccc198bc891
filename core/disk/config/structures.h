#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/disk/device/structures.h"
#include "core/text_enum.h"
#include "core/translator.h"

// The words of the disk-layout language, its blocks and its errors.
namespace tevra_installer {

enum class ConfigDeviceTable { Msdos, Gpt, Mbr };
enum class ConfigFilesystem { Btrfs, Fat16, Fat32, Ext2, Ext3, Ext4, Jfs, Xfs, Swap };
enum class ConfigPartitionType { Primary, Extended, Logical };
enum class ConfigPartitionFlag { Boot, Diag, Hidden, Lba, Lvm, Palo, Prep, Raid };
enum class BlockType { Disk, Partition };
enum class SizeDimension { MB, MiB, GB, GiB, G, TB, TiB, T, Percent };

template <>
struct TextEnumTraits<ConfigDeviceTable> {
  static constexpr std::string_view name = "ConfigDeviceTable";
  static constexpr std::array members = {
      std::pair{ConfigDeviceTable::Msdos, std::string_view("msdos")},
      std::pair{ConfigDeviceTable::Gpt, std::string_view("gpt")},
      std::pair{ConfigDeviceTable::Mbr, std::string_view("mbr")},
  };
};

template <>
struct TextEnumTraits<ConfigFilesystem> {
  static constexpr std::string_view name = "ConfigFilesystem";
  static constexpr std::array members = {
      std::pair{ConfigFilesystem::Btrfs, std::string_view("btrfs")},
      std::pair{ConfigFilesystem::Fat16, std::string_view("fat16")},
      std::pair{ConfigFilesystem::Fat32, std::string_view("fat32")},
      std::pair{ConfigFilesystem::Ext2, std::string_view("ext2")},
      std::pair{ConfigFilesystem::Ext3, std::string_view("ext3")},
      std::pair{ConfigFilesystem::Ext4, std::string_view("ext4")},
      std::pair{ConfigFilesystem::Jfs, std::string_view("jfs")},
      std::pair{ConfigFilesystem::Xfs, std::string_view("xfs")},
      std::pair{ConfigFilesystem::Swap, std::string_view("swap")},
  };
};

template <>
struct TextEnumTraits<ConfigPartitionType> {
  static constexpr std::string_view name = "ConfigPartitionType";
  static constexpr std::array members = {
      std::pair{ConfigPartitionType::Primary, std::string_view("primary")},
      std::pair{ConfigPartitionType::Extended, std::string_view("extended")},
      std::pair{ConfigPartitionType::Logical, std::string_view("logical")},
  };
};

template <>
struct TextEnumTraits<ConfigPartitionFlag> {
  static constexpr std::string_view name = "ConfigPartitionFlag";
  static constexpr std::array members = {
      std::pair{ConfigPartitionFlag::Boot, std::string_view("boot")},
      std::pair{ConfigPartitionFlag::Diag, std::string_view("diag")},
      std::pair{ConfigPartitionFlag::Hidden, std::string_view("hidden")},
      std::pair{ConfigPartitionFlag::Lba, std::string_view("lba")},
      std::pair{ConfigPartitionFlag::Lvm, std::string_view("lvm")},
      std::pair{ConfigPartitionFlag::Palo, std::string_view("palo")},
      std::pair{ConfigPartitionFlag::Prep, std::string_view("prep")},
      std::pair{ConfigPartitionFlag::Raid, std::string_view("raid")},
  };
};

template <>
struct TextEnumTraits<BlockType> {
  static constexpr std::string_view name = "BlockType";
  static constexpr std::array members = {
      std::pair{BlockType::Disk, std::string_view("-disk")},
      std::pair{BlockType::Partition, std::string_view("-partition")},
  };
};

template <>
struct TextEnumTraits<SizeDimension> {
  static constexpr std::string_view name = "SizeDimension";
  static constexpr std::array members = {
      std::pair{SizeDimension::MB, std::string_view("MB")},
      std::pair{SizeDimension::MiB, std::string_view("MiB")},
      std::pair{SizeDimension::GB, std::string_view("GB")},
      std::pair{SizeDimension::GiB, std::string_view("GiB")},
      std::pair{SizeDimension::G, std::string_view("G")},
      std::pair{SizeDimension::TB, std::string_view("TB")},
      std::pair{SizeDimension::TiB, std::string_view("TiB")},
      std::pair{SizeDimension::T, std::string_view("T")},
      std::pair{SizeDimension::Percent, std::string_view("%")},
  };
};

// The disk-layer member of the same name.
DevicePartitionTable backend_value(ConfigDeviceTable table);
Filesystem backend_value(ConfigFilesystem filesystem);
PartitionType backend_value(ConfigPartitionType type);
PartitionFlag backend_value(ConfigPartitionFlag flag);

// One block of a layout text. Items and the errors about them share one
// BlockData, so replacing its argument text shows in every such error.
class BlockData {
 public:
  explicit BlockData(std::optional<BlockType> block_type = std::nullopt,
                     std::optional<std::string> arguments = std::nullopt)
      : block_type_(block_type), arguments_(std::move(arguments)) {}

  std::optional<BlockType> block_type() const { return block_type_; }
  const std::optional<std::string>& arguments() const { return arguments_; }
  void set_arguments(std::optional<std::string> arguments) { arguments_ = std::move(arguments); }

  // The keyword, a blank and the argument text as written ("-partition -size max").
  std::string to_string() const;

 private:
  std::optional<BlockType> block_type_;
  std::optional<std::string> arguments_;
};

// An error of a layout configuration, kept by validation and returned. Its
// message is kept untranslated with its values, so that the error reads in
// whichever language is current when it is shown.
class ConfigError {
 public:
  // A code of 0 or none means 1; every error of the installer carries 1.
  explicit ConfigError(DeferredText message, std::shared_ptr<BlockData> block_data = nullptr,
                       std::optional<int> code = std::nullopt);
  virtual ~ConfigError() = default;

  // The message kept for translation.
  const DeferredText& message_text() const { return message_; }
  // The message in the installer language of the call.
  std::string message() const { return translate(message_); }
  // Callers that pass an error on wrap its message.
  void set_message(DeferredText message) { message_ = std::move(message); }
  const std::shared_ptr<BlockData>& block_data() const { return block_data_; }
  int code() const { return code_; }

  // The message alone, or, with a block, the block named first, kept for
  // translation:
  //   Error in block - "-partition -size 10 XB". Size dimension may be ...
  DeferredText text_form() const;
  // The text form in the installer language of the call.
  std::string to_string() const { return translate(text_form()); }

 private:
  DeferredText message_;
  std::shared_ptr<BlockData> block_data_;
  int code_;
};

// The thrown form of ConfigError; catchable as either, and as the error a
// person reads: what() is the text form in English, for the log.
class ConfigException : public ConfigError, public TranslatableError {
 public:
  explicit ConfigException(DeferredText message, std::shared_ptr<BlockData> block_data = nullptr,
                           std::optional<int> code = std::nullopt)
      : ConfigError(std::move(message), std::move(block_data), code),
        TranslatableError(text_form()) {}
  explicit ConfigException(const ConfigError& error)
      : ConfigError(error), TranslatableError(error.text_form()) {}
};

}  // namespace tevra_installer
