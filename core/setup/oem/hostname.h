#pragma once

#include <optional>
#include <string>

#include "core/setup/common/hostname.h"

namespace tevra_installer {

// The host-name step of the OEM setup: it renames the running system's own
// entries of the hosts file instead of writing a new file.
class HostnameInstallOEM : public HostnameInstall {
 public:
  HostnameInstallOEM();

  void set_hosts() override;

  // A hosts line whose first name after an IPv4 address is old_name becomes
  // "<address>\t<new_name>"; nothing for any other line. Names are compared
  // as text.
  static std::optional<std::string> modify_line(const std::string& line,
                                                const std::string& old_name,
                                                const std::string& new_name);
};

}  // namespace tevra_installer
