#include "core/disk/config/layout_config_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "core/disk/config/parser.h"
#include "core/disk/device/structures.h"
#include "core/settings/config.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {
namespace {

constexpr std::uint64_t kMinimumSwapSize = 1073741824;   // 1 GiB
constexpr std::uint64_t kMaximumSwapSize = 34359738368;  // 32 GiB

// Shared by every template for the whole run; it keeps no state per call.
const ConfigParser& shared_parser() {
  static const ConfigParser parser;
  return parser;
}

std::size_t line_number(std::string_view text, std::size_t pos) {
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + pos, '\n')) + 1;
}

struct Placeholder {
  std::string_view name;
  std::string value;
};

// Replaces {name} by its value and {{ and }} by single braces. Values are
// inserted as they are and never read as template text.
std::string fill(std::string_view text, const std::vector<Placeholder>& placeholders) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool doubled = i + 1 < text.size() && text[i + 1] == c;
    if (c == '}') {
      if (!doubled) {
        throw ConfigException({deferredtr("Unpaired brace in line {line} of the layout text"),
                               {{"line", std::to_string(line_number(text, i))}}});
      }
      out += '}';
      i += 2;
      continue;
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (doubled) {
      out += '{';
      i += 2;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) {
      throw ConfigException({deferredtr("Unpaired brace in line {line} of the layout text"),
                             {{"line", std::to_string(line_number(text, i))}}});
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    if (name.empty()) {
      throw ConfigException({deferredtr("Empty placeholder in line {line} of the layout text"),
                             {{"line", std::to_string(line_number(text, i))}}});
    }
    const auto found = std::find_if(placeholders.begin(), placeholders.end(),
                                    [&](const Placeholder& p) { return p.name == name; });
    if (found == placeholders.end()) {
      throw ConfigException(
          {deferredtr("Unknown placeholder \"{placeholder}\" in line {line} of the layout text"),
           {{"placeholder", std::string(name)}, {"line", std::to_string(line_number(text, i))}}});
    }
    out += found->value;
    i = close + 1;
  }
  return out;
}

ConfigLoadError wrong_type(std::string_view key) {
  return ConfigLoadError(ConfigLoader::config_file().string() + ": key 'disk_layout_templates/" +
                         std::string(key) + "' has a value of the wrong type");
}

// yaml-cpp reads a null value as the text "null" and refuses a list only by
// an exception of its own; both are mistakes in the configuration file.
std::optional<std::string> entry_text(const YAML::Node& entry, std::string_view key) {
  const YAML::Node value = entry[std::string(key)];
  if (!value)
    return std::nullopt;
  if (!value.IsScalar())
    throw wrong_type(key);
  return value.as<std::string>();
}

}  // namespace

LayoutConfigFile::LayoutConfigFile(std::string text, LayoutConfigFileArgs args)
    : text_(std::move(text)), args_(std::move(args)) {}

std::filesystem::path LayoutConfigFile::template_file(const std::string& path) {
  return Utils::file_path({path});
}

LayoutConfigFile LayoutConfigFile::from_template_entry(const YAML::Node& entry) {
  if (!entry.IsMap())
    throw ConfigLoadError("A layout template entry must be a mapping");
  LayoutConfigFileArgs args;
  // Kept as configured: the front ends translate them when they show them,
  // in the language then chosen, not in the one of the start.
  args.name = entry_text(entry, "name").value_or(deferredtr("Untitled"));
  args.description = entry_text(entry, "description");
  args.filename = entry_text(entry, "filename");
  if (const YAML::Node gpt_support = entry["gpt_support"]) {
    try {
      args.gpt_support = gpt_support.as<bool>();
    } catch (const YAML::Exception&) {
      throw wrong_type("gpt_support");
    }
  }
  const auto path = entry_text(entry, "path");
  if (!path)
    throw ConfigLoadError(ConfigLoader::config_file().string() +
                          ": missing key 'disk_layout_templates/path'");
  const auto file = template_file(*path);

  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot open the layout template " + file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw std::runtime_error("Cannot read the layout template " + file.string());
  return LayoutConfigFile(std::move(text), std::move(args));
}

std::uint64_t LayoutConfigFile::swap_size(std::uint64_t ram,
                                          std::optional<std::uint64_t> disk_bytes) {
  std::uint64_t swap = std::clamp(ram, kMinimumSwapSize, kMaximumSwapSize);
  if (disk_bytes)
    swap = std::min(swap, std::max(kMinimumSwapSize, *disk_bytes / 4));
  return swap;
}

std::string LayoutConfigFile::create_text(std::string_view device_path, bool use_gpt,
                                          std::optional<std::uint64_t> disk_bytes) const {
  const std::uint64_t swap = swap_size(Utils::system_ram_size(), disk_bytes);
  const auto [size, dimension] = Utils::size_with_dimension(swap);
  const DevicePartitionTable table =
      args_.gpt_support && use_gpt ? DevicePartitionTable::Gpt : DevicePartitionTable::Msdos;
  return fill(text_, {
                         {"device", std::string(device_path)},
                         {"table", std::string(value(table))},
                         {"swap_partition_size", fmt::format("{} {}", size, dimension)},
                     });
}

std::shared_ptr<LayoutConfig> LayoutConfigFile::create_data(
    std::string_view device_path, bool use_gpt, std::optional<std::uint64_t> disk_bytes) const {
  return shared_parser().parse_text(create_text(device_path, use_gpt, disk_bytes));
}

bool LayoutConfigFile::mounts_efi_system_partition() const {
  try {
    const auto data = create_data("/dev/disk", true);
    for (const auto& device : data->devices_data()) {
      for (const auto& partition : device->partitions_data()) {
        if (partition && partition->mountpoint() &&
            partition->mountpoint()->directory() == "/boot/efi")
          return true;
      }
    }
  } catch (const std::exception&) {
    // A template that cannot be read is not offered first.
  }
  return false;
}

}  // namespace tevra_installer
