#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/globvars.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevra_test::LogSpy;
using tevra_test::read_text;
using tevra_test::ScopedEnv;
using tevra_test::TempDir;

TEST(UtilsTest, Basics) {
  EXPECT_TRUE(Utils::is_test_environment());
  EXPECT_EQ(Utils::value_or_auto("mips", [] { return std::string("x"); }), "mips");
  EXPECT_EQ(Utils::value_or_auto("auto", [] { return std::string("x"); }), "x");
  EXPECT_FALSE(Utils::get_arch_from_environment().empty());
  EXPECT_EQ(Utils::size_with_dimension(1073741824),
            std::make_pair(std::int64_t{1024}, std::string("MiB")));
  EXPECT_GT(Utils::system_ram_size(), 0u);
  Utils::set_system_ram_size_override(512u << 20);
  EXPECT_EQ(Utils::system_ram_size(), 512u << 20);
  Utils::set_system_ram_size_override(std::nullopt);
  EXPECT_THAT(User::exising_usernames(), ::testing::Contains("root"));
  EXPECT_THAT(Group::exising_groupnames(), ::testing::Contains("root"));
  EXPECT_TRUE(Utils::installedpkgs().count("dpkg"));

  ::setenv("TEVRA_INSTALLER_DATA_DIR", "/srv/data", 1);
  EXPECT_EQ(Utils::file_path({"help", "main_help.txt"}), "/srv/data/help/main_help.txt");
  EXPECT_EQ(Utils::file_path({"/opt/scripts", "license_ru.txt"}), "/opt/scripts/license_ru.txt");
  ::unsetenv("TEVRA_INSTALLER_DATA_DIR");
  // From the build tree the source tree's data folder is used.
  EXPECT_TRUE(std::filesystem::exists(Utils::file_path({"config", "installer.yaml"})));
}

TEST(UtilsTest, PowerActionsOnlyLogInTestEnvironment) {
  // Set here too, so that running the test program by hand never powers off.
  ScopedEnv test_environment("TEVRA_INSTALLER_TEST", "1");
  LogSpy spy;
  Utils::reboot();
  Utils::poweroff();
  EXPECT_THAT(spy.lines(), ElementsAre("test environment: reboot skipped",
                                       "test environment: power-off skipped"));
}

TEST(UtilsTest, TheLanguageIsTheFirstOneTheEnvironmentNamesOrNone) {
  using Maybe = std::optional<std::string>;
  struct Case {
    Maybe lc_all, lc_messages, lang, expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", "", std::nullopt},
      {std::nullopt, std::nullopt, "ru_RU.UTF-8", "ru_RU.UTF-8"},
      {std::nullopt, "en_GB.UTF-8", "ru_RU.UTF-8", "en_GB.UTF-8"},
      {"de_DE.UTF-8", "en_GB.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8"},
  };
  for (const auto& c : cases) {
    ScopedEnv lc_all("LC_ALL", c.lc_all);
    ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(Utils::get_lang(), c.expected) << c.lang.value_or("-");
  }
}

// Accounts come from the running system, here a root of the test's own; at
// first boot in OEM mode the account that switched the mode on stands in for
// the invoking user.
TEST(UtilsTest, TheInvokingUserFromSudoOrPkexecElseInOEMModeTheStatesAccount) {
  TempDir root;
  root.write("etc/passwd", "root:x:0:0::/root:/bin/bash\nolga:x:4242:4343::/home/olga:/bin/bash\n");
  ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  ScopedEnv system_root("TEVRA_INSTALLER_SYSTEM_ROOT", root.path().string());
  using Maybe = std::optional<std::string>;
  struct Case {
    Maybe sudo_uid, pkexec_uid;
    bool oem;
    Maybe expected;
  };
  const Case cases[] = {
      {"4242", std::nullopt, false, "olga"},
      {std::nullopt, "4242", false, "olga"},
      {"0", std::nullopt, false, std::nullopt},
      {"4343", std::nullopt, false, std::nullopt},
      {std::nullopt, std::nullopt, false, std::nullopt},
      {std::nullopt, std::nullopt, true, "maker"},
      {"4242", std::nullopt, true, "olga"},
  };
  for (const auto& c : cases) {
    ScopedEnv sudo("SUDO_UID", c.sudo_uid);
    ScopedEnv pkexec("PKEXEC_UID", c.pkexec_uid);
    oem_mode = c.oem;
    oem_account = "maker";
    EXPECT_EQ(Utils::get_current_user(), c.expected)
        << c.sudo_uid.value_or("-") << " " << c.pkexec_uid.value_or("-") << " " << c.oem;
  }
  oem_mode = false;
  oem_account.reset();
  const auto olga = Utils::account_by_name("olga");
  ASSERT_TRUE(olga);
  EXPECT_EQ(olga->uid, 4242u);
  EXPECT_EQ(olga->gid, 4343u);
  EXPECT_FALSE(Utils::account_by_name("nobody"));
}

TEST(ConfigWriterTest, ModifiesFileUnderRoot) {
  TempDir root;
  root.write("etc/hosts", "127.0.0.1 localhost\n127.0.1.1 old\n");
  Chroot chroot(root.path().string());
  auto replace_host = [](const std::string& line) -> std::optional<std::string> {
    if (line.rfind("127.0.1.1", 0) == 0)
      return std::string("127.0.1.1 new");
    return std::nullopt;
  };
  ConfigWriter(FilePath("/etc/hosts"), chroot).read().modify(replace_host, "127.0.1.1 new").write();
  EXPECT_EQ(read_text(root / "etc/hosts"), "127.0.0.1 localhost\n127.0.1.1 new\n");

  ConfigWriter(FilePath("/etc/hostname"), chroot).read().modify(replace_host, "fresh").write();
  EXPECT_EQ(read_text(root / "etc/hostname"), "fresh\n");
}
