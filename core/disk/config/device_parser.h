#pragma once

#include <memory>
#include <string_view>

#include "core/disk/config/config_argument_parser.h"
#include "core/disk/config/device_data.h"

namespace tevra_installer {

// Turns the argument text of one "-disk" block into a DeviceData with no
// partitions: "-path" (required), "-table" and "-bootable".
class DeviceParser {
 public:
  DeviceParser();

  // Tokens are separated by every single blank. Throws ConfigException
  // without a block.
  std::shared_ptr<DeviceData> string_to_device_data(std::string_view string) const;

 private:
  void setup();

  ConfigArgumentParser arguments_parser_;
};

}  // namespace tevra_installer
