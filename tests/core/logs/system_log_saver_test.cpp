/*
 * Runs the saver against temporary folders and compares the hardware summary and the copied system
 * files with their sources. Which of the sources exist depends on the machine, so the tests ask
 * the file system first. The last test covers folders that are missing or cannot be made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/logs/system_log_saver.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LogSpy;
using tevra_test::TempDir;

namespace fs = std::filesystem;

namespace {

const char* const kSources[] = {"/etc/lsb-release", "/var/lib/dpkg/status", "/var/log/syslog",
                                "/var/log/Xorg.0.log"};

}  // namespace

TEST(SystemLogSaver, SavesSummaryAndTheSystemFilesThatExist) {
  TempDir dir;
  // Two levels are missing here and one name holds a blank, so the saver has to create the whole
  // path and take it literally.
  const fs::path target = dir / "logs dir/nested";
  LogSpy logs;
  SystemLogSaver::save_logs(target.string());
  EXPECT_EQ(logs.lines().at(0), "Saving logs to " + target.string());

  const std::string summary = tevra_test::read_text(target / "hardware-summary");
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary.back(), '\n');
  EXPECT_NE(summary.find("uname -a: "), std::string::npos);
  for (const char* source : kSources) {
    const fs::path copy = target / fs::path(source).filename();
    if (fs::exists(source)) {
      EXPECT_EQ(tevra_test::read_text(copy), tevra_test::read_text(source)) << source;
    } else {
      EXPECT_FALSE(fs::exists(copy)) << source;
    }
  }
}

// The summary file is the report and one line feed. The report here ends
// without one (its last file has no final line break), so the line feed seen
// is the saver's own.
TEST(SystemLogSaver, SummaryIsTheReportAndOneLineFeed) {
  TempDir dir;
  HardwareReporter reporter;
  reporter.commands = {"echo one"};
  reporter.files = {dir.write("no-end", "last line").string()};
  const std::string report = HardwareReporter(reporter).hardware_summary();
  // back() needs a report that is not empty. The check also proves that the line feed expected
  // below cannot come from the report.
  ASSERT_NE(report.back(), '\n');
  SystemLogSaver::save_hardware_summary(dir.path().string(), reporter);
  EXPECT_EQ(tevra_test::read_text(dir / "hardware-summary"), report + "\n");
}

TEST(SystemLogSaver, ReplacesEarlierFilesInAnExistingFolder) {
  TempDir dir;
  dir.write("hardware-summary", "old summary that is rather long\n");
  dir.write("status", "old status");
  SystemLogSaver::save_logs(dir.path().string());
  // These are the first words of the old file, so finding them would mean it was kept or appended
  // to.
  EXPECT_EQ(tevra_test::read_text(dir / "hardware-summary").find("old summary"), std::string::npos);
  if (fs::exists("/var/lib/dpkg/status")) {
    EXPECT_EQ(tevra_test::read_text(dir / "status"), tevra_test::read_text("/var/lib/dpkg/status"));
  }
}

TEST(SystemLogSaver, OnlySaveLogsCreatesTheFolder) {
  TempDir dir;
  const fs::path missing = dir / "missing";
  EXPECT_THROW(SystemLogSaver::save_hardware_summary(missing.string()), std::exception);
  // With the folder missing, the summary throws while the copying of system files passes over it
  // quietly; neither creates the folder.
  EXPECT_NO_THROW(SystemLogSaver::save_system_logs(missing.string()));
  EXPECT_FALSE(fs::exists(missing));

  // A regular file where the folder should be: nothing is written.
  auto file = dir.write("plain", "x");
  // The first path has a regular file as its parent, the second is that file itself.
  EXPECT_THROW(SystemLogSaver::save_logs((file / "sub").string()), std::exception);
  EXPECT_THROW(SystemLogSaver::save_logs(file.string()), std::exception);
  EXPECT_EQ(tevra_test::read_text(file), "x");
}
