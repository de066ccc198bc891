#include "graphical/user_manager.h"

#include <map>

#include <QLineEdit>
#include <QSignalSpy>

#include "core/settings/manager.h"
#include "core/settings/user.h"
#include "core/translator.h"
#include "tests/graphical/settings_pages_test_support.h"

using tevra_installer::SettingsManager;
using tevra_installer_qt::UserManager;

namespace {

class UserManagerTest : public tevra_test::ShippedSettingsTest {
 protected:
  QLineEdit name;
  QLineEdit password;
  QLineEdit confirmation;
};

// Holds the outstanding problems the page reports, as the error display does.
struct Problems {
  explicit Problems(UserManager& manager) {
    QObject::connect(&manager, &UserManager::error,
                     [this](const QString& id, const QString& text, const QVariantMap& values) {
                       held[id] = {text, values};
                     });
    QObject::connect(&manager, &UserManager::noerror,
                     [this](const QString& id) { held.erase(id); });
  }
  std::map<QString, std::pair<QString, QVariantMap>> held;
};

}  // namespace

TEST_F(UserManagerTest, PasswordsAreHiddenAndAnEmptyPasswordBlocksFromTheStart) {
  SettingsManager::user->username = "anna";
  UserManager manager(&name, &password, &confirmation);
  Problems problems(manager);
  manager.read_settings();
  EXPECT_EQ(name.text(), "anna");
  EXPECT_EQ(name.placeholderText(), "anna");
  EXPECT_EQ(password.echoMode(), QLineEdit::Password);
  EXPECT_EQ(confirmation.echoMode(), QLineEdit::Password);
  ASSERT_EQ(problems.held.size(), 1u);
  EXPECT_TRUE(problems.held.contains("password"));
}

TEST_F(UserManagerTest, EachEditIsCheckedAtEveryChange) {
  UserManager manager(&name, &password, &confirmation);
  Problems problems(manager);
  name.setText("anna");
  password.setText("secret");
  EXPECT_TRUE(problems.held.contains("password_confirmation"));
  confirmation.setText("secret");
  EXPECT_TRUE(problems.held.empty());

  name.setText("Anna");
  EXPECT_TRUE(problems.held.contains("username"));
  name.setText("root");
  EXPECT_TRUE(problems.held.contains("username"));
  name.setText("anna");
  confirmation.setText("secreT");
  EXPECT_EQ(problems.held.size(), 1u);
  EXPECT_TRUE(problems.held.contains("password_confirmation"));
  password.setText("line\nfeed");
  EXPECT_TRUE(problems.held.contains("password"));
}

TEST_F(UserManagerTest, SetupBackendWritesNameAndPassword) {
  UserManager manager(&name, &password, &confirmation);
  name.setText("boris");
  password.setText("pw 1");
  confirmation.setText("pw 1");
  manager.setup_backend();
  EXPECT_EQ(SettingsManager::user->username, "boris");
  EXPECT_EQ(SettingsManager::user->password, "pw 1");
}

// The display translates what it shows, in whatever language is current then.
TEST_F(UserManagerTest, ProblemsAreReportedUntranslatedWithTheirValues) {
  tevra_installer::Translator::change_locale("ru_RU");
  UserManager manager(&name, &password, &confirmation);
  Problems problems(manager);
  name.setText("root");
  confirmation.setText("other");
  using Reported = std::pair<QString, QVariantMap>;
  EXPECT_EQ(problems.held["username"],
            Reported("User name \"{username}\" is reserved or already in use",
                     QVariantMap{{"username", "root"}}));
  EXPECT_EQ(problems.held["password"], Reported("Password must not be empty", {}));
  EXPECT_EQ(problems.held["password_confirmation"], Reported("Passwords do not match", {}));
}
