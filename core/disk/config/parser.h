#pragma once

#include <memory>
#include <string_view>

#include "core/disk/config/device_parser.h"
#include "core/disk/config/layout_config.h"
#include "core/disk/config/partition_parser.h"

namespace tevra_installer {

// Cuts a layout text into "-disk" and "-partition" blocks and parses them:
//
//   # lines that begin with "#" are comments
//   -disk -path /dev/sda -table msdos
//   -partition -size 512 MiB -filesystem ext4 -format -mountpoint /boot
//              -options defaults -dump_value 0 -pass_value 2
//
// A block runs from its keyword to the next keyword, over lines if need be;
// its words are handed to the block parser separated by single blanks. A
// partition block belongs to the disk block before it. Every problem is a
// ConfigException that names the block it is about.
//
// Keeps no state between calls, so one instance may serve every caller.
class ConfigParser {
 public:
  ConfigParser() = default;

  std::shared_ptr<LayoutConfig> parse_text(std::string_view text) const;

 private:
  DeviceParser device_parser_;
  PartitionParser partition_parser_;
};

}  // namespace tevra_installer
