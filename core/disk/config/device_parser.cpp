#include "core/disk/config/device_parser.h"

#include <string>

#include "core/disk/config/structures.h"

namespace tevra_installer {

DeviceParser::DeviceParser() : arguments_parser_(std::string(value(BlockType::Disk))) {
  setup();
}

void DeviceParser::setup() {
  arguments_parser_.add_argument({.name = "-path", .required = true});
  arguments_parser_.add_argument({.name = "-table", .choices = enum_values<ConfigDeviceTable>()});
  arguments_parser_.add_argument({.name = "-bootable", .count = ArgumentCount::Flag});
}

std::shared_ptr<DeviceData> DeviceParser::string_to_device_data(std::string_view string) const {
  const ParsedArguments args = arguments_parser_.parse_args(split_at_blanks(string));
  std::optional<ConfigDeviceTable> table;
  if (auto word = args.text("table"))
    table = from_value<ConfigDeviceTable>(*word);
  return std::make_shared<DeviceData>(args.text("path"), table, args.flag("bootable"));
}

}  // namespace tevra_installer
