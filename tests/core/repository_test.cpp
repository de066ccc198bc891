#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/commands.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tevra_test::lines_of;
using tevra_test::LogSpy;
using tevra_test::StubBin;
using tevra_test::TempDir;

namespace fs = std::filesystem;

// The check runs apt-get through chroot into "/": stubs first on PATH stand in
// for apt-get, so nothing touches this machine's package lists.
TEST(HasValidRepository, OutcomesOfTheCheck) {
  if (!tevra_test::is_root())
    GTEST_SKIP() << "chroot needs root";
  TempDir dir;
  StubBin stubs;
  const std::string calls = (dir / "calls").string();
  const std::string pwd = (dir / "pwd").string();
  const std::string mode = (dir / "mode").string();

  struct Case {
    const char* name;
    std::string update, download;
    bool result;
    std::vector<std::string> calls;
    const char* report;  // part of the logged error report, or null on success
  };
  const std::string record_download = "pwd > " + pwd + "; stat -c %a . > " + mode + "; ";
  const Case cases[] = {
      {"available",
       "exit 0",
       record_download + "echo 'pmstatus:tasksel:0:Downloading' >&2; touch tasksel_1_all.deb",
       true,
       {"update", "check", "download"},
       nullptr},
      {"update fails", "echo 'E: no network'; exit 100", "", false, {"update"}, "apt-get update"},
      {"medium requested",
       "exit 0",
       record_download +
           "echo 'media-change: Tevra disc 2:/media/cdrom/:Please insert the disc' >&2; "
           "sleep 20; echo after",
       false,
       {"update", "check", "download"},
       "Disk requested"},
      {"download fails",
       "exit 0",
       record_download + "echo 'E: no tasksel'; exit 1",
       false,
       {"update", "check", "download"},
       "test download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls);
    fs::remove(pwd);
    stubs.add("apt-get", "for a in \"$@\"; do case $a in update|check|download) echo $a >> " +
                             calls +
                             ";; esac; done\n"
                             "case \" $* \" in\n"
                             "  *' update '*) " +
                             c.update +
                             ";;\n"
                             "  *' download '*) " +
                             c.download +
                             ";;\n"
                             "esac");
    ASSERT_THAT(Chroot("/").run_command("command -v apt-get").stdout,
                ElementsAre((stubs.dir() / "apt-get").string()));

    LogSpy logs;
    EXPECT_EQ(has_valid_repository(), c.result);
    EXPECT_EQ(lines_of(calls), c.calls);
    auto lines = logs.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Checking repository availability");
    EXPECT_THAT(lines, Not(::testing::Contains("after")));
    auto unavailable = std::find(lines.begin(), lines.end(), "Repository unavailable:");
    if (c.report) {
      ASSERT_NE(unavailable, lines.end());
      ASSERT_NE(unavailable + 1, lines.end());
      EXPECT_THAT(*(unavailable + 1), HasSubstr(c.report));
    } else {
      EXPECT_EQ(unavailable, lines.end());
    }
    if (fs::exists(pwd)) {
      auto folder = lines_of(pwd).at(0);
      EXPECT_FALSE(fs::exists(folder)) << folder;
      EXPECT_THAT(lines_of(mode), ElementsAre("700"));
      EXPECT_THAT(lines,
                  ::testing::Contains("command: chroot / /bin/bash -c 'cd " + folder +
                                      " && DEBIAN_FRONTEND=noninteractive apt-get -y "
                                      "--no-install-recommends -o APT::Install-Recommends=no -o "
                                      "APT::Status-FD=2 download tasksel'"));
    }
  }
}

TEST(CheckMediaChange, RaisesOnlyForAMediumRequest) {
  EXPECT_NO_THROW(check_media_change("pmstatus:tasksel:0:Downloading"));
  EXPECT_NO_THROW(check_media_change("media-change"));
  try {
    check_media_change("x media-change: disc 2");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Disk requested");
  }
}
