// adduser, chpasswd and usermod for real inside a small root made of the
// running system's /usr, with an account database of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/setup/common/user.h"
#include "core/setup/oem/user.h"
#include "tests/support/setup_support.h"
#include "tests/support/target_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
namespace fs = std::filesystem;

namespace {

class UserChrootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "chroot and mounts need root";
    root = std::make_unique<tevra_test::MiniRoot>();
    root->write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    root->write("etc/shadow", "root:*:19000:0:99999:7:::\n");
    root->write("etc/group", "root:x:0:\naudio:x:29:\nusers:x:100:\n");
    root->write("etc/gshadow", "root:*::\naudio:*::\nusers:*::\n");
    fs::create_directories(*root / "etc/skel");
    fs::create_directories(*root / "home");
    fs::create_directories(*root / "run");
    fs::copy("/etc/pam.d", *root / "etc/pam.d", fs::copy_options::recursive);
    fs::copy_file("/etc/login.defs", *root / "etc/login.defs");
    settings = std::make_unique<tevra_test::SetupSettings>(root->path().string());
  }
  void TearDown() override {
    settings.reset();
    root.reset();
  }

  std::unique_ptr<tevra_test::MiniRoot> root;
  std::unique_ptr<tevra_test::SetupSettings> settings;
};

}  // namespace

TEST_F(UserChrootTest, TheUserIsCreatedWithPasswordAndGroupsAndNoSecretIsLogged) {
  SettingsManager::user->username = "anna";
  SettingsManager::user->password = "pass word:1";
  UserInstall step;
  tevra_test::LogSpy log;
  step.install();
  const std::string passwd = tevra_test::read_text(*root / "etc/passwd");
  EXPECT_NE(passwd.find("\nanna:x:"), std::string::npos) << passwd;
  const std::string group = tevra_test::read_text(*root / "etc/group");
  EXPECT_NE(group.find("audio:x:29:anna"), std::string::npos) << group;
  EXPECT_NE(group.find("users:x:100:anna"), std::string::npos) << group;
  const std::string shadow = tevra_test::read_text(*root / "etc/shadow");
  EXPECT_NE(shadow.find("\nanna:$"), std::string::npos) << shadow;
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("pass word"), std::string::npos) << line;
}

TEST_F(UserChrootTest, TheOEMStepCreatesItsUserInsideItsRoot) {
  SettingsManager::systeminfo->is_kiosk_session = true;
  SettingsManager::systeminfo->edition = TevraEdition::PE;
  SettingsManager::user->username = "olga";
  SettingsManager::user->password = "pw";
  UserInstallOEM step;
  step.chroot = Chroot(root->path().string());
  step.current_user = [] { return std::optional<std::string>(); };
  step.install();
  const std::string passwd = tevra_test::read_text(*root / "etc/passwd");
  const auto entry = passwd.find("\nolga:x:");
  ASSERT_NE(entry, std::string::npos) << passwd;
  // The buyer logs in with the password: the account has a login shell.
  const std::string line = passwd.substr(entry + 1, passwd.find('\n', entry + 1) - entry - 1);
  EXPECT_EQ(line.find("nologin"), std::string::npos) << line;
  EXPECT_NE(tevra_test::read_text(*root / "etc/shadow").find("\nolga:$"), std::string::npos);
  EXPECT_FALSE(fs::exists(*root / "etc/X11/qim-dm/qim-dmrc"));

  // A second adduser for the same name fails the step.
  SettingsManager::user->username = "olga";
  UserInstallOEM again;
  again.chroot = step.chroot;
  again.current_user = step.current_user;
  EXPECT_THROW(again.install(), CommandError);
}
