#pragma once

#include <optional>
#include <string>

#include "core/setup/common/step.h"

namespace tevra_installer {

// Gives the target its host name: /etc/hostname, then the hosts file.
class HostnameInstall : public InstallStep {
 public:
  virtual void install();
  // Writes the target's hosts file for the chosen name.
  virtual void set_hosts();
  void check_settings() override { checked_hostname(); }

 protected:
  // The chosen host name; throws a TranslatableError when it is no valid
  // host name, so that nothing is written from it.
  static std::string checked_hostname();
};

}  // namespace tevra_installer
