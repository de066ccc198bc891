#pragma once

#include <string>
#include <vector>

#include "core/setup/common/step.h"

namespace tevra_installer {

// The desktop integration of an OEM-prepared system, done by its desktop
// settings tool. Systems without that tool have nothing to change: each
// operation then logs so and succeeds. Every command is kept in commands().
class DesktopUtils {
 public:
  inline static const std::string TOOL = "/usr/bin/tevra-desktop-settings";

  DesktopUtils(Chroot chroot, CommandRunner runner);

  void uninstall_kiosk_profile(const std::string& username);
  void enable_kiosk_screenlocker();
  void enable_mac_prompt();

  const std::vector<std::vector<std::string>>& commands() const { return commands_; }

 private:
  void run_tool(const std::vector<std::string>& arguments);

  Chroot chroot_;
  CommandRunner runner_;
  std::vector<std::vector<std::string>> commands_;
};

}  // namespace tevra_installer
