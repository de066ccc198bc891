#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/logs/hardware_reporter.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevra_test::LogSpy;
using tevra_test::TempDir;

TEST(HardwareReporter, FixedListsAndEmptyResults) {
  HardwareReporter reporter;
  EXPECT_EQ(reporter.commands.size(), 14u);
  EXPECT_EQ(reporter.commands.front(), "uname -a");
  EXPECT_EQ(reporter.commands.back(), "dmidecode");
  EXPECT_EQ(reporter.files.size(), 8u);
  EXPECT_EQ(reporter.files.front(), "/proc/cmdline");
  EXPECT_EQ(reporter.files.back(), "/proc/fb");
  EXPECT_THAT(reporter.commands_output, IsEmpty());
  EXPECT_THAT(reporter.files_content, IsEmpty());

  EXPECT_THAT(HardwareReporter::entity_lines("a: b c", {"x\n", ""}),
              ElementsAre("a: b c: x\n", "a: b c: "));
  EXPECT_THAT(HardwareReporter::entity_lines("e", {}), IsEmpty());
}

TEST(HardwareReporter, JoinsCommandLinesAndFileLines) {
  TempDir dir;
  const std::string first = dir.write("first", "\tindented\n\nno end").string();
  const std::string second = dir.write("second", "next\n").string();
  const std::string empty = dir.write("empty", "").string();

  HardwareReporter reporter;
  reporter.commands = {"printf 'one\\n  \\ntwo\\n'", "true", "echo err >&2; exit 3"};
  reporter.files = {first, (dir / "missing").string(), empty, second};
  LogSpy logs;
  const std::string text = reporter.hardware_summary();
  EXPECT_EQ(text,
            "printf 'one\\n  \\ntwo\\n': one\n"
            "printf 'one\\n  \\ntwo\\n': \n"
            "printf 'one\\n  \\ntwo\\n': two\n"
            "echo err >&2; exit 3: err\n" +
                first + ": \tindented\n" + first + ": \n" + first + ": no end" + second +
                ": next\n");
  EXPECT_THAT(logs.lines(), IsEmpty());

  // A second run appends to what the first gathered.
  const std::string again = reporter.hardware_summary();
  EXPECT_EQ(reporter.commands_output.size(), 8u);
  EXPECT_EQ(reporter.files_content.size(), 8u);
  EXPECT_EQ(again.substr(0, again.find(first)),
            "printf 'one\\n  \\ntwo\\n': one\n"
            "printf 'one\\n  \\ntwo\\n': \n"
            "printf 'one\\n  \\ntwo\\n': two\n"
            "echo err >&2; exit 3: err\n"
            "printf 'one\\n  \\ntwo\\n': one\n"
            "printf 'one\\n  \\ntwo\\n': \n"
            "printf 'one\\n  \\ntwo\\n': two\n"
            "echo err >&2; exit 3: err\n");
}

TEST(HardwareReporter, EmptyPartsKeepTheSeparator) {
  TempDir dir;
  HardwareReporter reporter;
  reporter.commands = {"true"};
  reporter.files = {dir.write("f", "x\n").string()};
  EXPECT_EQ(reporter.hardware_summary(), "\n" + (dir / "f").string() + ": x\n");

  HardwareReporter commands_only;
  commands_only.commands = {"echo a"};
  commands_only.files = {};
  EXPECT_EQ(commands_only.hardware_summary(), "echo a: a\n");
}

TEST(HardwareReporter, UnreadableFileIsAnError) {
  TempDir dir;
  HardwareReporter reporter;
  EXPECT_THROW(reporter.log_file(dir.path().string()), std::system_error);
  EXPECT_THAT(reporter.files_content, IsEmpty());
}

TEST(HardwareReporter, RealListsGiveLabelledLines) {
  HardwareReporter reporter;
  const std::string text = reporter.hardware_summary();
  std::vector<std::string> labels = reporter.commands;
  labels.insert(labels.end(), reporter.files.begin(), reporter.files.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty()) {
      bool labelled = false;
      for (const auto& label : labels)
        labelled = labelled || line.starts_with(label + ": ");
      EXPECT_TRUE(labelled) << line;
    }
    start = end + 1;
  }
  EXPECT_NE(text.find("uname -a: Linux"), std::string::npos);
  EXPECT_NE(text.find("/proc/meminfo: MemTotal:"), std::string::npos);
}
