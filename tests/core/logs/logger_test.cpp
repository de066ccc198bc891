/*
 * Logs from several threads at once, with a callback that itself logs, and compares what reached
 * the callback with what reached the file. The log file and the callback belong to the whole
 * process, so both tests call Logger::reset() to drop them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <thread>

#include "core/commands.h"
#include "core/logs/logger.h"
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
  // Four threads log 100 messages each, and the callback answers each of these 400 with one
  // "nested" message, which makes 800 calls.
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
