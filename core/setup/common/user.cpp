/*
 * Creates the configured account in the target, sets its password and adds it to those default
 * groups that the target has. Names and passwords come from SettingsManager::user through the two
 * checked functions, so a setting that breaks the rules throws before it reaches a command. The
 * account must exist before chpasswd and usermod can work on it, which fixes the order in
 * install().
 */
#include "core/setup/common/user.h"

#include <regex>
#include <utility>

#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/settings/user.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

bool UserInstall::follows_username_rule(const std::string& username) {
  // One lower-case letter and up to 31 more characters, and the whole name must match: "anna-2"
  // passes, while "2anna", "Anna" and an empty name fail.
  static const std::regex pattern("[a-z][-a-z0-9_]{0,31}");
  return std::regex_match(username, pattern);
}

std::string UserInstall::checked_username(bool new_account) {
  const UserSetting& setting = *SettingsManager::user;
  if (new_account) {
    // The full check also refuses taken names, so it fits only before adduser has run; later
    // callers pass false.
    if (auto problem = setting.username_problem(setting.username)) {
      throw TranslatableError({deferredtr("Invalid user name \"{username}\": {problem}"),
                               {{"username", setting.username}},
                               {{"problem", std::move(*problem)}}});
    }
  } else if (!follows_username_rule(setting.username)) {
    throw TranslatableError(
        {deferredtr("Invalid user name \"{username}\""), {{"username", setting.username}}});
  }
  return setting.username;
}

const std::string& UserInstall::checked_password() {
  const UserSetting& setting = *SettingsManager::user;
  if (auto problem = setting.password_problem(setting.password)) {
    throw TranslatableError({deferredtr("The password of {username} is refused: {problem}"),
                             {{"username", setting.username}},
                             {{"problem", std::move(*problem)}}});
  }
  return setting.password;
}

void UserInstall::check_settings() {
  checked_username(true);
  checked_password();
}

void UserInstall::add_account(const std::string& username, const std::string& no_password) const {
  Logger::log("Creating user " + username);
  // The empty --gecos keeps adduser from asking for the full name, and "--" ends the options.
  run_in_target({"adduser", "--gecos", "", no_password, "--", username});
}

void UserInstall::install() {
  // --disabled-login would also give the account no shell (/usr/sbin/nologin),
  // and the user could never log in: the password comes next, from chpasswd.
  add_account(checked_username(true), "--disabled-password");
  setup_user_password();
  add_user_to_default_groups();
}

void UserInstall::setup_user_password() {
  const std::string username = checked_username(false);
  const std::string& password = checked_password();
  // chpasswd splits at the first colon, so the password itself may contain colons.
  run_in_target({"chpasswd"}, {.stdin = username + ":" + password + "\n"});
}

void UserInstall::add_user_to_default_groups() {
  const std::string username = checked_username(false);
  std::vector<std::string> existing;
  for (const auto& line : chroot.readfile("/etc/group")) {
    // "audio:x:29:" gives "audio"; a line without a colon is taken whole.
    std::string name = line.substr(0, line.find(':'));
    for (const auto& group : DEFAULT_GROUPS) {
      if (group == name)
        existing.push_back(group);
    }
  }
  if (existing.empty())
    return;
  // Without --append, usermod would drop the account from every supplementary group not in this
  // list.
  run_in_target({"usermod", "--append", "--groups", join(existing, ","), "--", username});
}

}  // namespace tevra_installer
