#include "console/ui/user_manager.h"

#include <gtest/gtest.h>

#include "core/settings/manager.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::SettingsManager;
using tevra_test::TestForm;

class UserManagerTest : public tevra_test::ConsoleTest {
 protected:
  std::unique_ptr<TestForm> form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, nullptr);
};

TEST_F(UserManagerTest, StoresNameAndPasswordOnlyWhenEveryCheckPasses) {
  struct Case {
    std::string name, password, confirmation;
    bool valid;
    std::string error;  // the whole message
  };
  // Each check answers before the next: a bad name hides a bad password and
  // a mismatch, a bad password hides a mismatch.
  const Case cases[] = {
      {"Bad Name", "", "y", false,
       "User name must begin with a small Latin letter and may hold only small Latin letters, "
       "digits, \"-\" and \"_\""},
      {"anna", "", "x", false, "Password must not be empty"},
      {"anna", "a\tb", "x", false, "Password must not contain control characters"},
      {"anna", "secret", "Secret", false, "passwords doesn't not equal"},
      {"anna", "secret", "secret ", false, "passwords doesn't not equal"},
      {"anna", "secret", "secret", true, ""},
  };
  for (const Case& c : cases) {
    SettingsManager::user->username = "user";
    SettingsManager::user->password = "";
    UserManager screen_(*form, 31, 68);
    screen_.username->set_value(c.name);
    screen_.password->set_value(c.password);
    screen_.password_confirmation->set_value(c.confirmation);
    auto [valid, error] = screen_.validate();
    EXPECT_EQ(valid, c.valid) << c.name << "/" << c.password << "/" << c.confirmation;
    if (c.valid) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(SettingsManager::user->username, c.name);
      EXPECT_EQ(SettingsManager::user->password, c.password);
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(SettingsManager::user->username, "user");
      EXPECT_EQ(SettingsManager::user->password, "");
    }
  }
}

TEST_F(UserManagerTest, FieldsStartFromTheSettingAndShowNoPassword) {
  SettingsManager::user->password = "earlier";
  UserManager screen_(*form, 31, 68);
  form->display();
  EXPECT_EQ(screen_.username->value(), SettingsManager::user->username);
  EXPECT_EQ(screen_.password_confirmation->value(), "earlier");
  EXPECT_FALSE(shows("earlier"));
  EXPECT_TRUE(shows("*******"));
  EXPECT_EQ(screen_.password->entry_widget->relx, screen_.username->entry_widget->relx);
  EXPECT_EQ(screen_.password->width, screen_.username->width);
  EXPECT_EQ(screen_.validate(), (Validation{true, std::nullopt}));
}

}  // namespace
}  // namespace tevra_installer_console
