// Any text a user can type into the layout editor goes through the template
// fill and the parser: whatever it holds, the result is a layout or a
// ConfigException, never another error, a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/disk/config/layout_config_file.h"
#include "core/disk/config/parser.h"
#include "core/utils.h"

namespace {

using namespace tevra_installer;

void inspect(LayoutConfig& config) {
  if (!config.validate()) {
    (void)config.error()->to_string();
    return;
  }
  for (const auto& device : config.devices_data()) {
    (void)device->to_string();
    if (device->table())
      (void)backend_value(*device->table());
    for (const auto& partition : device->partitions_data()) {
      (void)partition->to_string();
      (void)partition->block_data()->to_string();
      if (partition->size())
        (void)partition->size()->to_string();
      if (partition->filesystem())
        (void)backend_value(*partition->filesystem());
    }
  }
}

}  // namespace

// libparted, linked in through the core library, reads past a buffer with
// strchr in its own start-up code, before any input is tried; that is none of
// the code under test.
extern "C" const char* __asan_default_options() {
  return "intercept_strchr=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ram_fixed = [] {
    Utils::set_system_ram_size_override(std::uint64_t{8} << 30);
    return true;
  }();
  (void)ram_fixed;
  static const ConfigParser parser;

  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool gpt = size > 0 && (data[0] & 1);
  try {
    auto config = LayoutConfigFile(text, {.gpt_support = gpt}).create_data("/dev/sda", gpt);
    inspect(*config);
  } catch (const ConfigException& e) {
    (void)e.what();
  }
  // The text as the console hands it over after a first fill.
  try {
    auto config = parser.parse_text(text);
    inspect(*config);
  } catch (const ConfigException& e) {
    (void)e.what();
  }
  return 0;
}
