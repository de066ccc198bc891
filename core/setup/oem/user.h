#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "core/setup/common/user.h"
#include "core/setup/oem/desktop_utils.h"

namespace tevra_installer {

// Hands an OEM-prepared system over to its user. It works on the running
// system itself: `chroot` is its root, Utils::system_root() (tests point it
// at a folder of their own).
class UserInstallOEM : public UserInstall {
 public:
  struct Account {
    uid_t uid;
    gid_t gid;
  };
  using AccountLookup = std::function<std::optional<Account>(const std::string&)>;
  using CurrentUser = std::function<std::optional<std::string>()>;

  inline static const std::string DM_CONFIG = DesktopUtils::CONFIG;
  inline static const std::string KIOSK_ADMIN = "tevra-admin";

  UserInstallOEM();

  void install() override;
  void remove_oem_integration_files();
  void create_user();
  void mandatize_user();
  void lock_current_user();
  void hide_locked_user_in_dm();
  void change_user_password();

  // A "HiddenUsers=" line with the user added to its list ("root" too when
  // the list names nobody); nothing for any other line.
  static std::optional<std::string> modify_line(const std::string& line, const std::string& user);
  // The account database of the running system.
  static std::optional<Account> system_account(const std::string& username);

  AccountLookup lookup_account = system_account;
  CurrentUser current_user;

 private:
  // The invoking account when it may be locked and hidden; logs why not.
  std::optional<std::string> account_to_lock() const;
};

}  // namespace tevra_installer
