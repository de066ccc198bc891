#include "core/termination.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::ask_installer_to_end;
using tevra_test::SignalRecorder;
using tevra_test::TempDir;
namespace fs = std::filesystem;

// Each signal that would end the installer stops the command running then
// (with all it started, also one that ignores SIGTERM), and no later command
// starts, but those that clean up. The signal's own action comes when the
// guard goes.
TEST(TerminationGuard, ASignalStopsTheCommandRunningAndEveryLaterOne) {
  struct Case {
    int signal_number;
    std::string before;  // shell text the command runs first
  };
  const Case cases[] = {
      {SIGTERM, ""},
      {SIGINT, ""},
      {SIGHUP, ""},
      {SIGTERM, "trap '' TERM; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal_number) + " " + c.before);
    TempDir dir;
    const std::string pidfile = (dir / "group").string();
    const std::string marker = (dir / "marker").string();
    SignalRecorder recorder;
    {
      TerminationGuard guard;
      try {
        run_command(c.before + "echo $$ > " + pidfile + "; " +
                    ask_installer_to_end(c.signal_number) + "; sleep 300");
        ADD_FAILURE() << "the command ran to its end";
      } catch (const TerminationRequested& e) {
        EXPECT_EQ(e.signal_number(), c.signal_number);
      }
      std::ifstream in(pidfile);
      pid_t group = 0;
      ASSERT_TRUE(in >> group);
      EXPECT_TRUE(tevra_test::group_ends(group));

      EXPECT_THROW(run_command("touch " + marker), TerminationRequested);
      EXPECT_FALSE(fs::exists(marker));
      {
        CleanupScope cleanup;
        run_command("touch " + marker);
      }
      EXPECT_TRUE(fs::exists(marker));
      EXPECT_THAT(recorder.received(), ::testing::IsEmpty());
    }
    EXPECT_EQ(recorder.received(), std::vector<int>{c.signal_number});
  }
}

// A signal the installer ignores (a console run from nohup, say) stops
// nothing.
TEST(TerminationGuard, ASignalTheInstallerIgnoresStaysIgnored) {
  SignalRecorder recorder;
  struct sigaction ignore {
  }, recording{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &recording);
  {
    TerminationGuard guard;
    auto result = run_command(ask_installer_to_end(SIGHUP) + "; echo finished");
    EXPECT_THAT(result.stdout, ::testing::ElementsAre("finished"));
    EXPECT_EQ(TerminationGuard::requested_signal(), 0);
  }
  ::sigaction(SIGHUP, &recording, nullptr);
  EXPECT_THAT(recorder.received(), ::testing::IsEmpty());
}

// A front end that must take its screen down before it ends takes the signal
// off the guards: they raise nothing, and it raises the signal itself.
TEST(TerminationGuard, ASignalTakenOffTheGuardsIsNotRaisedWhenTheyGo) {
  SignalRecorder recorder;
  int taken = 0;
  {
    TerminationGuard outer;
    {
      TerminationGuard inner;
      ::raise(SIGTERM);
    }
    taken = TerminationGuard::take_signal();
    EXPECT_EQ(TerminationGuard::requested_signal(), 0);
  }
  EXPECT_EQ(taken, SIGTERM);
  EXPECT_THAT(recorder.received(), ::testing::IsEmpty());
}

// A stop asked for from another thread ends the command its thread runs, with
// all it started, and every later command of that thread; other threads, and
// the thread once out of the scope, run theirs.
TEST(StopRequest, StopsTheCommandsOfItsThreadOnly) {
  TempDir dir;
  const std::string pidfile = (dir / "group").string();
  StopRequest stop;
  std::thread worker_thread;
  bool stopped = false;
  {
    StopScope scope(stop);
    std::thread asker([&stop, pidfile] {
      while (!fs::exists(pidfile))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop.request();
      // Another thread, under no scope, is not stopped.
      EXPECT_TRUE(run_command("true").is_success());
    });
    try {
      run_command("echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile +
                  "; sleep 300");
    } catch (const StopRequested&) {
      stopped = true;
    }
    asker.join();
    EXPECT_THROW(run_command("true"), StopRequested);
  }
  EXPECT_TRUE(stopped);
  std::ifstream in(pidfile);
  pid_t group = 0;
  ASSERT_TRUE(in >> group);
  EXPECT_TRUE(tevra_test::group_ends(group));
  EXPECT_TRUE(run_command("true").is_success());
}
