#include "core/setup/oem/user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/logs/logger.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/settings/user.h"
#include "core/setup/oem/desktop_utils.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

UserInstallOEM::UserInstallOEM() : current_user(&Utils::get_current_user) {
  chroot = Chroot(Utils::system_root().string());
}

std::optional<UserInstallOEM::Account> UserInstallOEM::system_account(const std::string& username) {
  const auto account = Utils::account_by_name(username);
  if (!account)
    return std::nullopt;
  return Account{account->uid, account->gid};
}

void UserInstallOEM::install() {
  remove_oem_integration_files();
  if (SettingsManager::systeminfo->is_kiosk_session) {
    create_user();
    setup_user_password();
    add_user_to_default_groups();
    mandatize_user();
    lock_current_user();
    safe_exec(&UserInstallOEM::hide_locked_user_in_dm, this);
  } else {
    change_user_password();
  }
}

void UserInstallOEM::remove_oem_integration_files() {
  DesktopUtils desktop(chroot);
  if (!SettingsManager::systeminfo->is_kiosk_session)
    return;
  safe_exec(&DesktopUtils::uninstall_kiosk_profile, desktop, KIOSK_ADMIN);
  safe_exec(&DesktopUtils::enable_kiosk_screenlocker, desktop);
  safe_exec(&DesktopUtils::enable_mac_prompt, desktop);
}

void UserInstallOEM::create_user() {
  // --disabled-login would give the account no shell and the buyer could
  // never log in; the password comes next, from chpasswd.
  add_account(checked_username(true), "--disabled-password");
}

void UserInstallOEM::mandatize_user() {
  if (SettingsManager::systeminfo->edition != TevraEdition::OE)
    return;
  const std::string username = checked_username(false);
  const auto account = lookup_account(username);
  if (!account)
    throw TranslatableError(
        {deferredtr("No account {username} on this system"), {{"username", username}}});
  const std::string path = "/etc/vesnic/micdb/" + std::to_string(account->uid);
  const std::string text = username + ":3f";
  Logger::log("creating file \"" + path + "\" with content \"" + text + "\"");
  // Never readable by others, not even for a moment.
  FileDescriptor fd(chroot.open_in_root(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (::fchown(fd.get(), 0, account->gid) != 0 || ::fchmod(fd.get(), 0640) != 0)
    throw std::system_error(errno, std::generic_category(), path);
  write_all(fd.get(), text + "\n", path);
}

std::optional<std::string> UserInstallOEM::account_to_lock() const {
  const auto user = current_user();
  if (!user || user->empty()) {
    Logger::log("The installer was not started by another user: no account to lock");
    return std::nullopt;
  }
  if (!follows_username_rule(*user))
    throw TranslatableError(
        {deferredtr("Invalid user name \"{username}\""), {{"username", *user}}});
  if (*user == SettingsManager::user->username) {
    Logger::log("The account " + *user + " is the new user's: it stays unlocked");
    return std::nullopt;
  }
  if (const auto account = lookup_account(*user); account && account->uid == 0) {
    Logger::log("The account " + *user + " is a superuser: it stays unlocked");
    return std::nullopt;
  }
  return user;
}

void UserInstallOEM::lock_current_user() {
  const auto user = account_to_lock();
  if (!user)
    return;
  // The running system is the step's root: a real machine's "/".
  run_in_target(
      {"usermod", "--lock", "--expiredate", "0", "--shell", "/sbin/nologin", "--", *user});
}

void UserInstallOEM::hide_locked_user_in_dm() {
  const auto user = account_to_lock();
  if (!user)
    return;
  ConfigWriter(FilePath(DM_CONFIG), chroot)
      .read()
      .modify([&](const std::string& line) { return modify_line(line, *user); },
              "HiddenUsers=root," + *user)
      .write();
}

std::optional<std::string> UserInstallOEM::modify_line(const std::string& line,
                                                       const std::string& user) {
  static const std::string key = "HiddenUsers";
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    std::size_t i = at + key.size();
    while (i < line.size() && is_space(line[i]))
      ++i;
    if (i == line.size() || line[i] != '=')
      continue;
    ++i;
    while (i < line.size() && is_space(line[i]))
      ++i;
    const std::string value = line.substr(i);
    if (value.find_first_not_of("-abcdefghijklmnopqrstuvwxyz0123456789_,") != std::string::npos)
      continue;
    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    };
    std::size_t start = 0;
    for (std::size_t comma; (comma = value.find(',', start)) != std::string::npos;
         start = comma + 1)
      add(value.substr(start, comma - start));
    add(value.substr(start));
    if (names.empty())
      names.push_back("root");
    add(user);
    return "HiddenUsers=" + join(names, ",");
  }
  return std::nullopt;
}

void UserInstallOEM::change_user_password() {
  const std::string& username = SettingsManager::user->username;
  Logger::log("Change " + username + " password");
  if (!SettingsManager::user->password.empty())
    setup_user_password();
}

}  // namespace tevra_installer
