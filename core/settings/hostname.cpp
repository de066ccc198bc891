#include "core/settings/hostname.h"

#include <regex>
#include <utility>

#include "core/logs/logger.h"

namespace tevra_installer {

HostnameSetting::HostnameSetting(std::string hostname) : hostname(std::move(hostname)) {}

bool HostnameSetting::is_valid_hostname(const std::string& hostname) {
  static const std::regex label("[A-Za-z0-9]([-A-Za-z0-9]{0,61}[A-Za-z0-9])?");
  if (hostname.empty() || hostname.size() > 253)
    return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = hostname.find('.', start);
    if (!std::regex_match(hostname.substr(start, dot - start), label))
      return false;
    if (dot == std::string::npos)
      return true;
    start = dot + 1;
  }
}

void HostnameSetting::log_selected() const {
  Logger::log("Selected hostname is \"" + hostname + "\"");
}

}  // namespace tevra_installer
