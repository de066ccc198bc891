#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "core/disk/config/layout_config.h"

namespace tevra_installer {

struct LayoutConfigFileArgs {
  std::optional<std::string> name;
  std::optional<std::string> filename;
  bool gpt_support = false;
  std::optional<std::string> description;
};

// A layout template and its display data. The template is a layout text in
// which {device}, {table} and {swap_partition_size} are filled for one target
// disk; a brace meant literally is written twice ({{ or }}).
class LayoutConfigFile {
 public:
  explicit LayoutConfigFile(std::string text, LayoutConfigFileArgs args = {});

  // One entry of the configuration's "disk_layout_templates": name and
  // description translated ("Untitled" when there is no name), filename,
  // gpt_support (false when absent) and the text of the file at "path".
  // A relative path names a file in the installer's data folder
  // ("layouts/standard.conf"); an absolute one is used as it is. Throws when
  // "path" is missing or the file cannot be read, and ConfigLoadError naming
  // the configuration file and the key for a value of the wrong type (a
  // list, a mapping or a null where a text or a boolean belongs).
  static LayoutConfigFile from_template_entry(const YAML::Node& entry);
  // Where the file of a template entry's "path" is.
  static std::filesystem::path template_file(const std::string& path);

  const std::optional<std::string>& name() const { return args_.name; }
  const std::string& source_text() const { return text_; }
  const std::optional<std::string>& description() const { return args_.description; }
  const std::optional<std::string>& filename() const { return args_.filename; }
  bool gpt_support() const { return args_.gpt_support; }

  // The template filled for the disk: the table is "gpt" only when the
  // template supports it and the caller asks for it, else "msdos"; the swap
  // size is swap_size of the machine's memory and the disk's size in bytes,
  // when the caller knows it. The device path goes in as it is and is not
  // filled again. Any other placeholder, an empty one or an unpaired brace
  // throws ConfigException, since a user may type this text.
  std::string create_text(std::string_view device_path, bool use_gpt = false,
                          std::optional<std::uint64_t> disk_bytes = std::nullopt) const;

  // The filled template, parsed. Parse errors pass through as ConfigException.
  std::shared_ptr<LayoutConfig> create_data(
      std::string_view device_path, bool use_gpt = false,
      std::optional<std::uint64_t> disk_bytes = std::nullopt) const;

  // The swap partition follows the memory, at least 1 GiB and at most
  // 32 GiB. On a disk small for the memory it would crowd out the system, so
  // it takes at most a quarter of the disk there, the 1 GiB still granted.
  static std::uint64_t swap_size(std::uint64_t ram, std::optional<std::uint64_t> disk_bytes);

  // Whether the filled template mounts a partition at /boot/efi: the layout
  // a machine that starts through UEFI needs. A template that cannot be
  // filled or parsed has none.
  bool mounts_efi_system_partition() const;

 private:
  std::string text_;
  LayoutConfigFileArgs args_;
};

}  // namespace tevra_installer
