#pragma once

#include <optional>
#include <string>

#include "core/setup/common/hostname.h"

namespace tevra_installer {

// The host-name step of the OEM setup: it renames the configured system's own
// entries of the hosts file instead of writing a new file.
class HostnameInstallOEM : public HostnameInstall {
 public:
  HostnameInstallOEM();

  // Takes the old name before /etc/hostname is written with the new one.
  void install() override;
  void set_hosts() override;

  // The host name the configured system has before the step: the running
  // machine's own on "/", else the first line of the root's /etc/hostname
  // (the system-root seam of the tests, where the machine's own name is not
  // the configured system's). Throws std::out_of_range when there is none.
  std::string old_hostname() const;

  // A hosts line whose first name after an IPv4 address is old_name becomes
  // "<address>\t<new_name>"; nothing for any other line. Names are compared
  // as text.
  static std::optional<std::string> modify_line(const std::string& line,
                                                const std::string& old_name,
                                                const std::string& new_name);

 private:
  // The old name while install() runs.
  std::optional<std::string> old_name_;
};

}  // namespace tevra_installer
