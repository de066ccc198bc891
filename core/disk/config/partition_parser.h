#pragma once

#include <memory>
#include <string_view>

#include "core/disk/config/config_argument_parser.h"
#include "core/disk/config/partition_data.h"

namespace tevra_installer {

// Turns the argument text of one "-partition" block into a PartitionData.
// Only the option table and the size expression are checked here; the rules
// between the arguments belong to PartitionData::validate.
class PartitionParser {
 public:
  PartitionParser();

  // Tokens are separated by every single blank. Throws ConfigException
  // without a block.
  std::shared_ptr<PartitionData> string_to_partition_data(std::string_view string) const;

 private:
  void setup();

  ConfigArgumentParser arguments_parser_;
};

}  // namespace tevra_installer
