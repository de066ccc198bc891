/*
 * Asks for package details from the real dpkg database and from a replaced dpkg-query whose output
 * the test chooses. Names are checked before the query, and a bad one throws. A package that is
 * not installed or a record that cannot be read gives an empty result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/package.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LogSpy;
using tevra_test::StubBin;

namespace fs = std::filesystem;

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
  // The name holds a shell command that would create this file, so its absence shows that the
  // command was not run.
  EXPECT_FALSE(fs::exists("/tmp/pwned-tevra"));
}

TEST(PackageName, DebianRuleWithOptionalArchitecture) {
  // Every accepted name has at least two characters before the optional colon and starts with a
  // lower-case letter or a digit.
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
  // The stub would answer for an installed package, so a name that slipped through would return a
  // result instead of throwing.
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
  // The status rc means removed with its configuration files left, which does not count as
  // installed.
  stubs.add("dpkg-query", "echo 'x|1.0|rc'");
  EXPECT_FALSE(Package("xy").get_info().has_value());
  // With two architectures installed there are two lines, and the first one is used.
  stubs.add("dpkg-query", "echo 'x:amd64|1.0|ii'; echo 'x:i386|1.0|ii'");
  auto info = Package("xy").get_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name(), "x:amd64");
}
