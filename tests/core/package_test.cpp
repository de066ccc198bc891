#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/commands.h"
#include "core/package.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevra_test::lines_of;
using tevra_test::LogSpy;
using tevra_test::StubBin;
using tevra_test::TempDir;

namespace fs = std::filesystem;

// tasksel and dpkg-query are stubs: the task lists come from the test, and the
// status of a package follows its name (inst*: installed, rc*: config-files,
// anything else unknown to dpkg).
TEST(IsTaskInstalled, StatusOfTheTaskPackages) {
  TempDir dir;
  StubBin stubs;
  const std::string queried = (dir / "queried").string();
  stubs.add("dpkg-query",
            "shift 3; for p in \"$@\"; do echo \"$p\" >> " + queried +
                "; case $p in inst*) echo installed;; rc*) echo config-files;; "
                "*) echo \"dpkg-query: no packages found matching $p\" >&2;; esac; done");
  struct Case {
    const char* name;
    std::string tasksel;
    bool installed;
    std::vector<std::string> queried;
  };
  const Case cases[] = {
      {"all installed", "echo inst-a; echo inst-b", true, {"inst-a", "inst-b"}},
      {"one removed", "echo inst-a; echo rc-b", false, {"inst-a", "rc-b"}},
      {"one unknown", "echo inst-a; echo nosuch", false, {"inst-a", "nosuch"}},
      {"excluded never queried",
       "echo inst-a; echo baytrail-install; echo x-qim-all-main-y; echo baytrail-install-z",
       true,
       {"inst-a"}},
      {"no packages", "exit 0", true, {}},
      {"tasksel fails", "echo 'tasksel: no such task' >&2; exit 1", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(queried);
    stubs.add("tasksel",
              "[ \"$1\" = --task-packages ] && [ \"$2\" = 'my task' ] || exit 9\n" + c.tasksel);
    LogSpy logs;
    EXPECT_EQ(is_task_installed("my task"), c.installed);
    EXPECT_EQ(lines_of(queried), c.queried);
  }
}

// Without tasksel no task is installed, as when tasksel fails; the reason is
// logged.
TEST(IsTaskInstalled, MissingTaskselIsNotInstalled) {
  StubBin stubs;
  stubs.add("dpkg-query", "echo installed");
  tevra_test::ScopedEnv path("PATH", stubs.dir().string());
  LogSpy logs;
  EXPECT_FALSE(is_task_installed("standard"));
  EXPECT_THAT(logs.lines(), Contains(HasSubstr("tasksel")));
}

// A package name from tasksel never reaches dpkg-query as an option.
TEST(IsTaskInstalled, PackageNamesAreNeverOptions) {
  StubBin stubs;
  stubs.add("tasksel", "echo --admindir=/elsewhere");
  // Like dpkg-query: after "--" every word is a name, before it an option.
  stubs.add("dpkg-query",
            "for a; do if [ -n \"$names\" ]; then echo \"no packages found matching $a\" >&2; "
            "continue; fi; case $a in --) names=1;; --admindir*) echo installed; exit 0;; esac; "
            "done; exit 1");
  EXPECT_FALSE(is_task_installed("standard"));
}

TEST(IsSecurityFeatureEnabled, ExitCodeOfStatus) {
  TempDir dir;
  const auto args = dir / "args";
  auto tool = [&](const std::string& name, int code) {
    return dir
        .write(name,
               "#!/bin/sh\nprintf '%s|' \"$@\" > " + args.string() + "\necho 'state: on'\nexit " +
                   std::to_string(code) + "\n",
               true)
        .string();
  };
  EXPECT_TRUE(is_security_feature_enabled(tool("tevra-mac-control", 0)));
  EXPECT_EQ(tevra_test::read_text(args), "status|");
  EXPECT_FALSE(is_security_feature_enabled(tool("tevra-ic-lock", 3)));
  // The path is one program, blanks and all; nothing else runs.
  EXPECT_TRUE(is_security_feature_enabled(tool("with blank/tevra-x-control", 0)));
  EXPECT_TRUE(is_security_feature_enabled(tool("tevra-y-control;touch pwned", 0)));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(is_security_feature_enabled((dir / "missing-control").string()));
  EXPECT_FALSE(is_security_feature_enabled(dir.write("not-executable", "").string()));
}

TEST(PackageInfo, FromTheRunningSystem) {
  // dpkg itself is installed on every Debian system.
  auto dpkg = Package("dpkg").get_info();
  ASSERT_TRUE(dpkg.has_value());
  EXPECT_EQ(dpkg->name(), "dpkg");
  EXPECT_FALSE(dpkg->version().empty());
  EXPECT_EQ(dpkg->to_string(), "dpkg");
  EXPECT_EQ(Package("dpkg").to_string(), "dpkg");

  LogSpy logs;
  EXPECT_FALSE(Package("no-such-package-tevra").get_info().has_value());
  for (const auto& line : logs.lines()) {
    EXPECT_THAT(line, ::testing::AnyOf(::testing::StartsWith("command: dpkg-query"),
                                       ::testing::HasSubstr("no-such-package-tevra")));
  }
  EXPECT_THROW(Package("$(touch /tmp/pwned-tevra)").get_info(), std::invalid_argument);
  EXPECT_FALSE(fs::exists("/tmp/pwned-tevra"));
}

TEST(PackageName, DebianRuleWithOptionalArchitecture) {
  for (const char* name : {"dpkg", "g++", "libc6:amd64", "0ad", "libstdc++6:i386", "x.y-z",
                           "linux-image-6.1.0-13-amd64", "gcc-12:arm64"}) {
    EXPECT_TRUE(is_package_name(name)) << name;
  }
  for (const char* name :
       {"", "x", "--help", "-x", "--admindir=/tmp", "Dpkg", "a b", "a/b", "a*", "a_b", "+ab", ".ab",
        "ab:", ":amd64", "ab:-amd64", "ab:AMD64", "ab:x:y", "ab;ls", "ab\n"}) {
    EXPECT_FALSE(is_package_name(name)) << name;
  }
}

// An operand starting with "-" would be read by dpkg-query as an option and
// answer from another database; such a name is refused before anything runs.
TEST(PackageInfo, NameThatIsNoPackageNameIsRefused) {
  StubBin stubs;
  stubs.add("dpkg-query", "echo 'x|1.0|ii'");
  for (const char* name : {"--admindir=/elsewhere", "-W", "Dpkg", "x"})
    EXPECT_THROW(Package(name).get_info(), std::invalid_argument) << name;
}

TEST(PackageInfo, UnreadableRecordIsLogged) {
  StubBin stubs;
  stubs.add("dpkg-query", "echo 'just one field'");
  LogSpy logs;
  EXPECT_FALSE(Package("xy").get_info().has_value());
  auto lines = logs.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), ::testing::HasSubstr("just one field"));

  stubs.add("dpkg-query", "exit 0");
  EXPECT_FALSE(Package("xy").get_info().has_value());
  stubs.add("dpkg-query", "echo 'x|1.0|rc'");
  EXPECT_FALSE(Package("xy").get_info().has_value());
  stubs.add("dpkg-query", "echo 'x:amd64|1.0|ii'; echo 'x:i386|1.0|ii'");
  auto info = Package("xy").get_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name(), "x:amd64");
}
