#include "core/package.h"

#include <fmt/format.h>

#include <regex>

#include "core/commands.h"

namespace tevra_installer {

namespace {

bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// dpkg's status abbreviation for "install wanted, and installed"; built at
// first use, not when a program loads the library.
const std::regex& installed_pattern() {
  static const std::regex pattern{"ii"};
  return pattern;
}

}  // namespace

bool is_package_name(std::string_view name) {
  const auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    const auto arch = name.substr(colon + 1);
    const bool arch_ok =
        !arch.empty() && is_lower_or_digit(arch.front()) &&
        arch.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
    if (!arch_ok)
      return false;
    name = name.substr(0, colon);
  }
  return name.size() >= 2 && is_lower_or_digit(name.front()) &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") ==
             std::string_view::npos;
}

std::optional<PackageInfo> Package::get_info(const Chroot* in_chroot) const {
  if (!is_package_name(name_))
    throw std::invalid_argument(fmt::format("not a package name: {}", name_));
  // One record per line: a package installed for several architectures gives
  // several records, and the first one answers.
  const std::string command =
      "dpkg-query -W -f=\"\\${binary:Package}|\\${Version}|\\${db:Status-Abbrev}\\n\" " +
      shell_quote(name_);
  // Standard error stays apart so that a warning of dpkg-query cannot take the
  // place of the first record.
  auto result =
      in_chroot
          ? in_chroot->run_command(command, {.redirect_stderr = false, .expect_success = false})
          : run_command(command, {.redirect_stderr = false, .expect_success = false});
  if (result.is_fail())
    return std::nullopt;

  try {
    if (result.stdout.empty())
      throw std::runtime_error("dpkg-query printed no record");
    const std::string& line = result.stdout.front();
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', start)) {
      parts.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    parts.push_back(line.substr(start));
    if (parts.size() != 3) {
      throw std::runtime_error(
          fmt::format("expected 3 fields in dpkg-query record, got {}: {}", parts.size(), line));
    }
    if (!std::regex_search(parts[2], installed_pattern()))
      return std::nullopt;
    return PackageInfo(parts[0], parts[1]);
  } catch (const std::exception& e) {
    Logger::log(e.what());
    return std::nullopt;
  }
}

}  // namespace tevra_installer
