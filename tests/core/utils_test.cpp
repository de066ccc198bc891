#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
