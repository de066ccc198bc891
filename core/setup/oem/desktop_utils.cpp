#include "core/setup/oem/desktop_utils.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "core/logs/logger.h"
#include "core/setup/common/user.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

DesktopUtils::DesktopUtils(Chroot chroot) : chroot_(std::move(chroot)) {}

std::optional<std::string> DesktopUtils::key_value(const std::string& line,
                                                   const std::string& key) {
  std::size_t i = line.find_first_not_of(" \t#;");
  if (i == std::string::npos || line.compare(i, key.size(), key) != 0)
    return std::nullopt;
  i = line.find_first_not_of(" \t", i + key.size());
  if (i == std::string::npos || line[i] != '=')
    return std::nullopt;
  return strip(line.substr(i + 1));
}

std::optional<std::string> DesktopUtils::set_key_line(const std::string& line,
                                                      const std::string& key,
                                                      const std::string& value) {
  if (!key_value(line, key))
    return std::nullopt;
  return key + "=" + value;
}

void DesktopUtils::require_display_manager() const {
  const std::string folder = CONFIG.substr(0, CONFIG.rfind('/'));
  if (!std::filesystem::is_directory(chroot_.path(folder)))
    throw TranslatableError({deferredtr("No display manager configuration: {path} does not exist"),
                             {{"path", chroot_.path(folder)}}});
}

void DesktopUtils::set_keys(const std::vector<std::pair<std::string, std::string>>& values) {
  require_display_manager();
  ConfigWriter writer(FilePath(CONFIG), chroot_);
  writer.read();
  for (const auto& [key, value] : values) {
    writer.modify([&](const std::string& line) { return set_key_line(line, key, value); },
                  key + "=" + value);
  }
  writer.write();
}

void DesktopUtils::uninstall_kiosk_profile(const std::string& username) {
  if (!UserInstall::follows_username_rule(username))
    throw TranslatableError(
        {deferredtr("Invalid user name \"{username}\""), {{"username", username}}});
  require_display_manager();
  bool logs_in = false;
  try {
    for (const auto& line : chroot_.readfile(CONFIG)) {
      const std::string active = strip(line);
      if (!active.empty() && active[0] != '#' && active[0] != ';')
        logs_in = logs_in || key_value(active, "AutoLoginUser") == username;
    }
  } catch (const FileNotFoundError&) {
  }
  if (!logs_in) {
    Logger::log("The display manager does not log " + username + " in: no kiosk profile to remove");
    return;
  }
  set_keys({{"AutoLoginEnable", "false"}, {"AutoLoginUser", ""}});
}

void DesktopUtils::enable_kiosk_screenlocker() {
  set_keys({{"KioskScreenLocker", "true"}});
}

void DesktopUtils::enable_mac_prompt() {
  set_keys({{"MacPrompt", "true"}});
}

}  // namespace tevra_installer
