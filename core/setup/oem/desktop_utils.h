#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"

namespace tevra_installer {

// The desktop side of handing an OEM-prepared system over, written straight
// into the display manager's configuration file (CONFIG) of the system:
//   uninstall_kiosk_profile(user)  the display manager stops logging the
//       account in by itself: where "AutoLoginUser=<user>" stands, it becomes
//       "AutoLoginUser=" and "AutoLoginEnable=" becomes "false";
//   enable_kiosk_screenlocker()    "KioskScreenLocker=true";
//   enable_mac_prompt()            "MacPrompt=true": the login screen asks
//       for the integrity level.
// A key's line is rewritten where it stands (commented out or not) and added
// at the end when the file has none. A system without the display manager's
// folder has nothing to configure: each operation then throws, with the path.
class DesktopUtils {
 public:
  inline static const std::string CONFIG = "/etc/X11/qim-dm/qim-dmrc";

  explicit DesktopUtils(Chroot chroot);

  void uninstall_kiosk_profile(const std::string& username);
  void enable_kiosk_screenlocker();
  void enable_mac_prompt();

  // "key=value" for a line that sets `key`, with blanks or comment signs
  // before it and blanks around "="; nothing for any other line.
  static std::optional<std::string> set_key_line(const std::string& line, const std::string& key,
                                                 const std::string& value);
  // The value a line sets for `key`, read as set_key_line matches it.
  static std::optional<std::string> key_value(const std::string& line, const std::string& key);

 private:
  void require_display_manager() const;
  void set_keys(const std::vector<std::pair<std::string, std::string>>& values);

  Chroot chroot_;
};

}  // namespace tevra_installer
