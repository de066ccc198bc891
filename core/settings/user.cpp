#include "core/settings/user.h"

#include <regex>

#include "core/logs/logger.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

// Accounts and groups of Debian's base system (base-passwd's, and those its
// packages add: udev's device groups, systemd's, dbus', cron's) and of the
// services an installed system commonly has. adduser refuses each of them,
// but only once the disks are written.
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
                                           "sgx",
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

std::optional<DeferredText> UserSetting::username_problem(const std::string& name) const {
  static const std::regex pattern("[a-z][-a-z0-9_]*");
  if (name.empty())
    return DeferredText{deferredtr("User name must not be empty")};
  if (name.size() > kMaxUsernameLength)
    return DeferredText{deferredtr("User name must be at most {count} characters long"),
                        {{"count", std::to_string(kMaxUsernameLength)}}};
  if (!std::regex_match(name, pattern))
    return DeferredText{
        deferredtr("User name must begin with a small Latin letter and may hold "
                   "only small Latin letters, digits, \"-\" and \"_\"")};
  if (username_blacklist.contains(name))
    return DeferredText{deferredtr("User name \"{username}\" is reserved or already in use"),
                        {{"username", name}}};
  return std::nullopt;
}

std::optional<DeferredText> UserSetting::password_problem(const std::string& value) const {
  if (value.empty())
    return DeferredText{deferredtr("Password must not be empty")};
  if (has_control_character(value))
    return DeferredText{deferredtr("Password must not contain control characters")};
  if (value.size() > kMaxPasswordBytes) {
    return DeferredText{deferredtr("Password must be at most {count} bytes long"),
                        {{"count", std::to_string(kMaxPasswordBytes)}}};
  }
  return std::nullopt;
}

std::pair<bool, std::string> UserSetting::is_valid_username(const std::string& name) const {
  const auto problem = username_problem(name);
  return {!problem, problem ? translate(*problem) : ""};
}

std::pair<bool, std::string> UserSetting::is_valid_password(const std::string& value) const {
  const auto problem = password_problem(value);
  return {!problem, problem ? translate(*problem) : ""};
}

void UserSetting::log_selected() const {
  Logger::log("Selected username is \"" + username + "\"");
}

}  // namespace tevra_installer
