#pragma once

#include <string>

namespace tevra_installer {

// The host name of the installed system.
class HostnameSetting {
 public:
  explicit HostnameSetting(std::string hostname);

  // RFC 1123: labels of 1 to 63 Latin letters, digits and "-", neither
  // beginning nor ending with "-", joined by "."; at most 253 characters.
  static bool is_valid_hostname(const std::string& hostname);
  void log_selected() const;

  std::string hostname;
};

}  // namespace tevra_installer
