#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <thread>

#include "core/globvars.h"
#include "core/helpers.h"
#include "core/logs/logger.h"
#include "core/settings/config.h"
#include "core/text_utils.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevra_test::LogSpy;
using tevra_test::read_text;
using tevra_test::TempDir;

TEST(LoggerTest, WritesFileAndCallbackFromManyThreads) {
  TempDir dir;
  Logger::set_log_file(dir / "installer.log");
  Logger::log("before any callback");  // works without a callback
  std::atomic<int> calls{0};
  Logger::set_log_callback([&](const std::string& line) {
    ++calls;
    if (line == "nested")
      return;
    Logger::log("nested");  // a callback may log itself
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i)
        Logger::log("thread " + std::to_string(t));
    });
  }
  for (auto& th : threads)
    th.join();
  Logger::reset();
  EXPECT_EQ(calls.load(), 800);
  auto lines = readfile((dir / "installer.log").string());
  EXPECT_EQ(lines.size(), 801u);
  EXPECT_THAT(lines.front(), HasSubstr(" before any callback\n"));
}

TEST(LoggerTest, TestEnvironmentLogsUnderTemporaryFolder) {
  Logger::reset();
  auto file = Logger::log_file();
  EXPECT_EQ(file.parent_path(), std::filesystem::temp_directory_path());
}

TEST(CountTest, CountsTruthyResultsInOrder) {
  std::vector<int> seen;
  std::vector<int> xs{3, 0, 5, 0};
  EXPECT_EQ(count(
                [&](int x) {
                  seen.push_back(x);
                  return x;
                },
                xs),
            2u);
  EXPECT_EQ(seen, xs);
  EXPECT_EQ(count([](const std::string& s) { return !s.empty(); },
                  std::vector<std::string>{"a", "", "b"}),
            2u);
  int calls = 0;
  EXPECT_EQ(count([&](int) { return ++calls > 0; }, std::vector<int>{}), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(oem_mode);
}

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
  LogSpy spy;
  Utils::reboot();
  Utils::poweroff();
  EXPECT_THAT(spy.lines(), ElementsAre("test environment: reboot skipped",
                                       "test environment: power-off skipped"));
}

TEST(TextUtils, StripSplitDecode) {
  EXPECT_EQ(strip("\t a b \v\f\r\n"), "a b");
  EXPECT_EQ(strip("\xe3\x80\x80x\xc2\x85"), "x");  // ideographic space, NEL
  EXPECT_EQ(strip(""), "");
  // Bytes that are not UTF-8 are never white space, at either end.
  EXPECT_EQ(strip(" \x80x\x80 "), "\x80x\x80");
  EXPECT_EQ(strip("x\xe2\x80 \n"), "x\xe2\x80");
  EXPECT_EQ(strip("x\x80\x80\x80\x80\xc2\xa0"), "x\x80\x80\x80\x80");
  EXPECT_EQ(strip("\xc2\x85\xc2\x85"), "");
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  EXPECT_THAT(split_whitespace("  a\tb\xc2\xa0 c "), ElementsAre("a", "b", "c"));
  EXPECT_EQ(decode_utf8_escaped("a\xff\xe2\x82z"), "a\\xff\\xe2\\x82z");
  EXPECT_EQ(decode_utf8_escaped("\xed\xa0\x80"), "\\xed\\xa0\\x80");  // no surrogates
}

TEST(TextUtils, LooksLikeLocale) {
  for (const char* good : {"ru", "ru_RU", "ru_RU.UTF-8", "en_US.utf8", "sr_RS@latin", "ast_ES"})
    EXPECT_TRUE(looks_like_locale(good)) << good;
  for (const char* bad :
       {"", "../../tmp/x", "ru_RU/../x", "r", "ru_RU.UTF-8 ", "ru_RUS", "C.UTF-8\n"})
    EXPECT_FALSE(looks_like_locale(bad)) << bad;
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

TEST(ConfigLoaderTest, LoadsShippedConfigurationAndNamesErrors) {
  auto [config, tasks] = ConfigLoader::load();
  EXPECT_TRUE(config.IsMap());
  EXPECT_TRUE(tasks.IsMap());
  EXPECT_FALSE(config_as<std::string>(config, {"disk", "target_path"}).empty());

  try {
    config_value(config, {"info", "no_such_key"});
    FAIL();
  } catch (const ConfigLoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("installer.yaml"));
    EXPECT_THAT(e.what(), HasSubstr("info/no_such_key"));
  }

  TempDir dir;
  auto bad = dir.write("bad.yaml", "a: [1, 2\n");
  try {
    ConfigLoader::load_mapping(bad);
    FAIL();
  } catch (const ConfigLoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("bad.yaml"));
  }
  EXPECT_THROW(ConfigLoader::load_mapping(dir / "missing.yaml"), ConfigLoadError);
  EXPECT_THROW(ConfigLoader::load_mapping(dir.write("list.yaml", "- a\n")), ConfigLoadError);
}
