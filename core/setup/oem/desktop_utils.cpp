#include "core/setup/oem/desktop_utils.h"

#include <stdexcept>

#include "core/logs/logger.h"
#include "core/setup/common/user.h"

namespace tevra_installer {

DesktopUtils::DesktopUtils(Chroot chroot, CommandRunner runner)
    : chroot_(std::move(chroot)), runner_(std::move(runner)) {}

void DesktopUtils::uninstall_kiosk_profile(const std::string& username) {
  if (!UserInstall::follows_username_rule(username))
    throw std::runtime_error("Invalid user name \"" + username + "\"");
  run_tool({"uninstall-kiosk-profile", "--", username});
}

void DesktopUtils::enable_kiosk_screenlocker() {
  run_tool({"enable-kiosk-screenlocker"});
}

void DesktopUtils::enable_mac_prompt() {
  run_tool({"enable-mac-prompt"});
}

void DesktopUtils::run_tool(const std::vector<std::string>& arguments) {
  if (!chroot_.isfile(TOOL)) {
    Logger::log(TOOL + " is not installed: nothing to " + arguments.front());
    return;
  }
  std::vector<std::string> argv{"chroot", chroot_.chroot(), TOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  commands_.push_back(argv);
  runner_(argv, {});
}

}  // namespace tevra_installer
