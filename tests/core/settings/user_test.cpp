#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/settings/user.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

TEST(UserSetting, UserNamesFollowTheAdduserRule) {
  UserSetting setting("user");
  setting.username_blacklist.insert({"taken"});
  for (const std::string& name :
       std::vector<std::string>{"user", "a", "u-1_x", std::string(32, 'a')})
    EXPECT_TRUE(setting.is_valid_username(name).first) << name;
  for (const std::string& name :
       std::vector<std::string>{"", "User", "1user", "-user", "us er", "user$", "us;er", "юзер",
                                std::string(33, 'a'), "root", "taken"}) {
    auto [valid, message] = setting.is_valid_username(name);
    EXPECT_FALSE(valid) << name;
    EXPECT_FALSE(message.empty()) << name;
  }
}

// adduser refuses a name the installed system already has as a user or a
// group, and it runs only after the disks are written.
TEST(UserSetting, NamesOfTheBaseSystemAreReserved) {
  const UserSetting setting("user");
  // base-passwd's users and groups, then those the base packages add.
  std::istringstream names(
      "root daemon bin sys sync games man lp mail news uucp proxy www-data backup list irc "
      "nobody adm tty disk kmem dialout fax voice cdrom floppy tape sudo audio dip operator src "
      "shadow utmp video sasl plugdev staff users nogroup "
      "systemd-journal systemd-network messagebus crontab netdev input sgx kvm render");
  for (std::string name; names >> name;) {
    auto [valid, message] = setting.is_valid_username(name);
    EXPECT_FALSE(valid) << name;
    EXPECT_EQ(message, "User name \"" + name + "\" is reserved or already in use");
  }
}

TEST(UserSetting, PasswordsAndTheLog) {
  UserSetting setting("user");
  setting.password = "s3cret-Pass";
  EXPECT_TRUE(setting.is_valid_password("s3cret-Pass").first);
  EXPECT_FALSE(setting.is_valid_password("").first);
  EXPECT_FALSE(setting.is_valid_password("a\nb").first);
  // The system's password hashing takes at most 511 bytes.
  EXPECT_TRUE(setting.is_valid_password(std::string(511, 'a')).first);
  for (const std::string& long_one : {std::string(512, 'a'), std::string(9003, 'a')}) {
    auto [valid, message] = setting.is_valid_password(long_one);
    EXPECT_FALSE(valid);
    EXPECT_EQ(message, "Password must be at most 511 bytes long");
  }
  tevra_test::LogSpy spy;
  setting.log_selected();
  ASSERT_EQ(spy.lines(), std::vector<std::string>{"Selected username is \"user\""});
}
