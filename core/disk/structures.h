#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {

// One entry of the installed system's file-system table.
struct FstabData {
  std::string uuid;
  // The absolute mount path, or "none" for a swap area.
  std::string mountpoint;
  // The fstab type word ("ext4", "vfat", "swap", ...); no value when the
  // partition's file system has no type word of its own.
  std::optional<std::string> filesystem;
  std::vector<std::string> options;
  std::optional<int> dump_value;
  std::optional<int> pass_value;

  bool operator==(const FstabData&) const = default;
};

// One partition to mount under the target root.
struct MountData {
  std::string target;  // the partition's device path
  std::string mountpoint;

  bool operator==(const MountData&) const = default;
};

// The entry as one fstab(5) line without its line feed:
//   UUID=<uuid> <mountpoint> <type> <options> <dump> <pass>
// Blanks, tabs, line feeds, backslashes and other control characters in a
// field are written as octal escapes (\040, \011, \012, \134, ...), so a value
// can neither split a field nor start a new line. No type becomes "auto",
// no options "defaults", a missing dump or pass value 0. An empty UUID or
// mount point would give a line the system cannot mount: std::invalid_argument.
std::string fstab_line(const FstabData& data);

// One fstab field with the escapes above.
std::string fstab_escape(const std::string& field);

}  // namespace tevra_installer
