#include "core/settings/user.h"

#include <regex>

#include <fmt/format.h>

#include "core/logs/logger.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

// Accounts and groups of Debian's base system and of the services an
// installed system commonly has.
const std::set<std::string>& system_names() {
  static const std::set<std::string> names{"adm",
                                           "audio",
                                           "backup",
                                           "bin",
                                           "cdrom",
                                           "crontab",
                                           "daemon",
                                           "dialout",
                                           "dip",
                                           "disk",
                                           "fax",
                                           "floppy",
                                           "games",
                                           "gnats",
                                           "input",
                                           "irc",
                                           "kmem",
                                           "kvm",
                                           "list",
                                           "lp",
                                           "mail",
                                           "man",
                                           "messagebus",
                                           "netdev",
                                           "news",
                                           "nogroup",
                                           "nobody",
                                           "operator",
                                           "plugdev",
                                           "proxy",
                                           "render",
                                           "root",
                                           "sasl",
                                           "shadow",
                                           "src",
                                           "staff",
                                           "sudo",
                                           "sync",
                                           "sys",
                                           "systemd-journal",
                                           "systemd-network",
                                           "systemd-resolve",
                                           "systemd-timesync",
                                           "tape",
                                           "tty",
                                           "users",
                                           "utmp",
                                           "uucp",
                                           "video",
                                           "voice",
                                           "www-data"};
  return names;
}

constexpr std::size_t kMaxUsernameLength = 32;
// The password hashing of the C library refuses a passphrase of 512 bytes or
// more, and chpasswd then leaves the account without a password.
constexpr std::size_t kMaxPasswordBytes = 511;

}  // namespace

UserSetting::UserSetting(std::string username)
    : username(std::move(username)), username_blacklist(system_names()) {}

std::pair<bool, std::string> UserSetting::is_valid_username(const std::string& name) const {
  static const std::regex pattern("[a-z][-a-z0-9_]*");
  if (name.empty())
    return {false, translate("User name must not be empty")};
  if (name.size() > kMaxUsernameLength)
    return {false, translate_format("User name must be at most {count} characters long",
                                    fmt::arg("count", kMaxUsernameLength))};
  if (!std::regex_match(name, pattern))
    return {false, translate("User name must begin with a small Latin letter and may hold only "
                             "small Latin letters, digits, \"-\" and \"_\"")};
  if (username_blacklist.contains(name))
    return {false, translate_format("User name \"{username}\" is reserved or already in use",
                                    fmt::arg("username", name))};
  return {true, ""};
}

std::pair<bool, std::string> UserSetting::is_valid_password(const std::string& value) const {
  if (value.empty())
    return {false, translate("Password must not be empty")};
  if (has_control_character(value))
    return {false, translate("Password must not contain control characters")};
  if (value.size() > kMaxPasswordBytes)
    return {false, translate_format("Password must be at most {count} bytes long",
                                    fmt::arg("count", kMaxPasswordBytes))};
  return {true, ""};
}

void UserSetting::log_selected() const {
  Logger::log("Selected username is \"" + username + "\"");
}

}  // namespace tevra_installer
