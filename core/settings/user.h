#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/translator.h"

namespace tevra_installer {

// The account created on the installed system. The password is a secret: it
// never reaches the log (see log_selected) or a command line.
class UserSetting {
 public:
  explicit UserSetting(std::string username);

  // What is wrong with a name or a password, untranslated, so that a page
  // can show it in whichever language is current; none when it is valid.
  std::optional<DeferredText> username_problem(const std::string& username) const;
  std::optional<DeferredText> password_problem(const std::string& password) const;
  // (valid, message for the user). A name follows Debian's adduser rule: a
  // lower-case Latin letter, then lower-case Latin letters, digits, "-" and
  // "_", at most 32 characters; it may not be a blacklisted name.
  std::pair<bool, std::string> is_valid_username(const std::string& username) const;
  // (valid, message for the user). Not empty, no control characters (a line
  // feed would split the line handed to chpasswd), at most 511 bytes (what
  // the system's password hashing takes).
  std::pair<bool, std::string> is_valid_password(const std::string& password) const;
  // Logs the user name only.
  void log_selected() const;

  std::string username;
  std::string password;
  // Names that may not be chosen: the system's own accounts and groups, and
  // in OEM mode every name that already exists.
  std::set<std::string> username_blacklist;
};

}  // namespace tevra_installer
