#include "oem_tool/utils.h"

#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace tevra_installer_qt_oem_integration {

namespace {

std::optional<unsigned> read_hex_level(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text))
    return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0'))
    text.pop_back();
  unsigned level = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return level;
}

}  // namespace

IntegrityReading SystemIntegrityProbe::read() const {
  std::error_code ec;
  bool present = std::filesystem::exists(paths_.mechanism, ec);
  // A mechanism folder that cannot even be looked at is treated as present,
  // so that the check fails closed.
  if (ec && ec != std::errc::no_such_file_or_directory)
    present = true;
  if (!present)
    return {};
  return {.present = true, .level = read_hex_level(paths_.process_level)};
}

unsigned Utils::max_integrity_level(tevra_installer::TevraEdition edition) {
  // The top of the 6-bit level range, which the installer also grants to the
  // users it creates.
  switch (edition) {
    case tevra_installer::TevraEdition::PE:
    case tevra_installer::TevraEdition::OE:
      return 0x3f;
  }
  return 0x3f;
}

bool Utils::is_current_process_has_max_mic(tevra_installer::TevraEdition edition) {
  return is_current_process_has_max_mic(edition, SystemIntegrityProbe());
}

bool Utils::is_current_process_has_max_mic(tevra_installer::TevraEdition edition,
                                           const IntegrityProbe& probe) {
  auto reading = probe.read();
  if (!reading.present)
    return true;
  return reading.level && *reading.level == max_integrity_level(edition);
}

}  // namespace tevra_installer_qt_oem_integration
