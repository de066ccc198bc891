#include <gtest/gtest.h>
#include <pwd.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/settings/config.h"
#include "core/settings/oem_manager.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LogSpy;
using tevra_test::ScopedEnv;
using tevra_test::StubBin;
using tevra_test::TempDir;
using Strings = std::vector<std::string>;

namespace {

struct Account {
  std::string name;
  uid_t uid;
};

// An account of this machine other than root that is not among the names a
// user setting forbids of itself ("_apt" on Debian): the invoking user.
const std::optional<Account>& invoking_account() {
  static const std::optional<Account> found = [] {
    const UserSetting fresh("x");
    std::optional<Account> account;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) {
      if (pw->pw_uid != 0 && !fresh.username_blacklist.contains(pw->pw_name)) {
        account = Account{pw->pw_name, pw->pw_uid};
        break;
      }
    }
    ::endpwent();
    return account;
  }();
  return found;
}

// The running system: a root tree with the files the OEM settings read, the
// program "locale" as a stub, "hostname" as one that names this machine, and
// the invoking user, an account of this machine that the tree's passwd file
// may lack, as a directory account would.
class OEMSettingsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!invoking_account())
      GTEST_SKIP() << "needs an account other than root and the system's own";
    name = invoking_account()->name;
    sudo_uid.emplace("SUDO_UID", std::to_string(invoking_account()->uid));
    SettingsManager::reset();
    std::tie(config, tasks) = ConfigLoader::load();
    root.write("etc/passwd", "root:x:0:0::/root:/bin/sh\n" + name + ":x:1:1::/:/bin/false\n");
    root.write("etc/group", "root:x:0:\nnogroup:x:65534:\nstaff-x:x:50:\n" + name + ":x:1:\n");
    root.write("etc/timezone", "  Asia/Omsk \n");
    root.write("etc/default/keyboard",
               "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"us,de\"\nXKBOPTIONS=\"grp:caps_toggle\"\n");
    stubs.add("locale", "echo LANG=de_DE.UTF-8; echo LC_CTYPE=\"de_DE.UTF-8\"");
    root.write("etc/hostname", "oem-host\n");
    stubs.add("hostname", "echo this-machine");
    OEMSettingsManager::set_system_root(root.path());
    OEMSettingsManager::set_repository_check([] { return false; });
  }
  void TearDown() override {
    OEMSettingsManager::reset_sources();
    SettingsManager::reset();
    Translator::reset();
  }

  YAML::Node config;
  YAML::Node tasks;
  TempDir root;
  StubBin stubs;
  std::string name;
  std::optional<ScopedEnv> sudo_uid;
  ScopedEnv pkexec_uid{"PKEXEC_UID", std::nullopt};
  ScopedEnv lc_all{"LC_ALL", std::nullopt};
  ScopedEnv lc_messages{"LC_MESSAGES", std::nullopt};
  ScopedEnv lang{"LANG", "ru_RU.UTF-8"};
  ScopedEnv desktop{"XDG_SESSION_DESKTOP", "xfce"};
};

}  // namespace

TEST_F(OEMSettingsManagerTest, TakesTheRunningSystemsValues) {
  OEMSettingsManager::create_settings(config, tasks);
  EXPECT_FALSE(SettingsManager::disk_layout);
  EXPECT_TRUE(SettingsManager::datetime && SettingsManager::disk && SettingsManager::security);
  EXPECT_FALSE(SettingsManager::systeminfo->has_valid_repository);
  EXPECT_FALSE(SettingsManager::systeminfo->installedpkgs.empty());
  EXPECT_EQ(SettingsManager::components->error(), "Repository unavailable");

  EXPECT_EQ(SettingsManager::installer_locale->default_locale, "ru_RU");
  const auto& locales = *SettingsManager::system_locale;
  EXPECT_EQ(locales.default_locale, "de_DE");
  EXPECT_EQ(locales.locales, (Strings{"ru_RU", "en_US", "de_DE"}));
  EXPECT_EQ(locales.selected, (Strings{"de_DE", "en_US"}));

  EXPECT_EQ(SettingsManager::layout->selected_layouts, (Strings{"de", "us"}));
  EXPECT_EQ(SettingsManager::layout->selected_keys, Strings{"caps_toggle"});
  EXPECT_EQ(SettingsManager::timezone->selected, "Asia/Omsk");
  EXPECT_EQ(SettingsManager::hostname->hostname, "oem-host");

  const auto& user = *SettingsManager::user;
  EXPECT_EQ(user.username, name);
  EXPECT_FALSE(user.username_blacklist.contains(name));  // its group goes too
  for (const char* taken : {"root", "nogroup", "staff-x"})
    EXPECT_TRUE(user.username_blacklist.contains(taken)) << taken;
}

TEST_F(OEMSettingsManagerTest, KioskSessionAndDirectoryUsers) {
  {
    ScopedEnv kiosk("XDG_SESSION_DESKTOP", "kiosk");
    OEMSettingsManager::create_settings(config, tasks);
    EXPECT_TRUE(SettingsManager::systeminfo->is_kiosk_session);
    EXPECT_EQ(SettingsManager::user->username, "");
    EXPECT_TRUE(SettingsManager::user->username_blacklist.contains(name));
  }
  root.write("etc/passwd", "root:x:0:0::/root:/bin/sh\n");
  root.write("etc/group", "root:x:0:\n");
  OEMSettingsManager::create_settings(config, tasks);
  EXPECT_EQ(SettingsManager::user->username, name);
  EXPECT_TRUE(SettingsManager::user->username_blacklist.contains("root"));
}

TEST_F(OEMSettingsManagerTest, WithoutAnInvokingUserTheCreationStops) {
  ScopedEnv no_uid("SUDO_UID", std::nullopt);
  ScopedEnv empty_user("SUDO_USER", "");
  try {
    OEMSettingsManager::create_settings(config, tasks);
    ADD_FAILURE() << "created";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can not get SUDO_USER environment variable");
  }
  EXPECT_TRUE(SettingsManager::timezone);
  EXPECT_EQ(SettingsManager::user->username, "user");
  EXPECT_FALSE(SettingsManager::hostname);
  EXPECT_FALSE(SettingsManager::datetime);
}

TEST_F(OEMSettingsManagerTest, FailedReadingsKeepTheConfiguredValues) {
  std::filesystem::remove(root / "etc/timezone");
  std::filesystem::remove(root / "etc/default/keyboard");
  stubs.add("locale", "echo LANG=; echo LC_ALL=");
  root.write("etc/hostname", " \n");
  // A boot unit's environment may name no language at all.
  ScopedEnv no_lang("LANG", std::nullopt);
  LogSpy spy;
  OEMSettingsManager::create_settings(config, tasks);
  EXPECT_EQ(SettingsManager::installer_locale->default_locale, "ru_RU");
  EXPECT_EQ(SettingsManager::timezone->selected, "Europe/Moscow");
  EXPECT_EQ(SettingsManager::layout->selected_layouts, Strings{"us"});
  EXPECT_EQ(SettingsManager::system_locale->selected, Strings{"ru_RU"});
  EXPECT_EQ(SettingsManager::system_locale->locales, (Strings{"ru_RU", "en_US"}));
  EXPECT_EQ(SettingsManager::hostname->hostname, "tevralinux");
  int reports = 0;
  for (const auto& line : spy.lines())
    reports += line.rfind("Cannot read the ", 0) == 0;
  EXPECT_EQ(reports, 4);
}

// On the running system the host name is the kernel's, which "hostname"
// prints; it may warn on standard error after the name, and the output merges
// it. Under another root, the configured system's is the first line of its
// /etc/hostname, whatever this machine is called.
TEST_F(OEMSettingsManagerTest, HostNameOfTheConfiguredSystem) {
  stubs.add("hostname", "echo running-host; echo 'hostname: warning' >&2");
  OEMSettingsManager::set_system_root("/");
  OEMSettingsManager::create_hostname_setting(config);
  EXPECT_EQ(SettingsManager::hostname->hostname, "running-host");

  root.write("etc/hostname", "  maker-pc \nsecond-line\n");
  OEMSettingsManager::set_system_root(root.path());
  OEMSettingsManager::create_hostname_setting(config);
  EXPECT_EQ(SettingsManager::hostname->hostname, "maker-pc");
}

// The environment's language is only what the language page preselects: the
// installer keeps speaking the configured language.
TEST_F(OEMSettingsManagerTest, EnvironmentLanguageLeavesTheActiveLanguage) {
  ScopedEnv german("LANG", "de_DE.UTF-8");
  OEMSettingsManager::create_settings(config, tasks);
  EXPECT_EQ(SettingsManager::installer_locale->default_locale, "de_DE");
  EXPECT_EQ(SettingsManager::installer_locale->selected, "ru_RU");
  EXPECT_EQ(translate("Error"), "Ошибка");
}

TEST_F(OEMSettingsManagerTest, OfferedLangLocaleIsNotOfferedTwice) {
  stubs.add("locale", "echo LANG=en_US.UTF-8");
  OEMSettingsManager::create_settings(config, tasks);
  EXPECT_EQ(SettingsManager::system_locale->locales, (Strings{"ru_RU", "en_US"}));
  EXPECT_EQ(SettingsManager::system_locale->selected, (Strings{"en_US", "en_US"}));
}
