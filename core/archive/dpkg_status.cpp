#include "core/archive/dpkg_status.h"

#include <optional>

#include "core/text_utils.h"

namespace tevra_installer {
namespace {

// The value of the field line, or none when the line is another field's or
// a continuation line.
std::optional<std::string_view> field_value(std::string_view line, std::string_view field) {
  if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':')
    return std::nullopt;
  return line.substr(field.size() + 1);
}

}  // namespace

std::set<std::string> installed_packages(std::string_view status_file) {
  std::set<std::string> installed;
  std::string name;
  bool is_installed = false;
  const auto end_stanza = [&] {
    if (is_installed && !name.empty())
      installed.insert(name);
    name.clear();
    is_installed = false;
  };
  for (const auto& line : split_lines(status_file)) {
    if (strip(line).empty()) {
      end_stanza();
    } else if (const auto value = field_value(line, "Package")) {
      name = strip(*value);
    } else if (const auto status = field_value(line, "Status")) {
      // want, error flag and state: "install ok installed".
      const auto words = split_whitespace(*status);
      is_installed = words.size() == 3 && words[2] == "installed";
    }
  }
  end_stanza();
  return installed;
}

}  // namespace tevra_installer
