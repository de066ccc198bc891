#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/setup/common/step.h"

namespace tevra_installer {

// Creates the configured user in the target and gives it its password and
// the groups of a desktop user.
class UserInstall : public InstallStep {
 public:
  // Groups the user joins when the target has them.
  inline static const std::vector<std::string> DEFAULT_GROUPS{
      "audio",   "cdrom",   "dip",  "floppy", "lpadmin", "netdev",
      "plugdev", "scanner", "sudo", "users",  "video"};

  virtual void install();
  // The user name of a new account and the password.
  void check_settings() override;
  // The password goes to chpasswd on standard input: never on a command line
  // or into the log.
  virtual void setup_user_password();
  virtual void add_user_to_default_groups();

  // The account-name rule of UserSetting without its list of taken names:
  // for accounts that exist already.
  static bool follows_username_rule(const std::string& username);

 protected:
  // The configured user name; throws a TranslatableError when it breaks the
  // rule (every check of UserSetting when new_account).
  static std::string checked_username(bool new_account);
  // The configured password; throws a TranslatableError when UserSetting
  // refuses it.
  static const std::string& checked_password();
  // adduser for a new account without password, with its log line;
  // no_password is "--disabled-login" (no shell either) or
  // "--disabled-password".
  void add_account(const std::string& username,
                   const std::string& no_password = "--disabled-login") const;
};

}  // namespace tevra_installer
