#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/commands.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevra_test::lines_of;
using tevra_test::live_members_of_group;
using tevra_test::LogSpy;
using tevra_test::read_text;
using tevra_test::StubBin;
using tevra_test::TempDir;

namespace fs = std::filesystem;

namespace {

CommandResult run_quiet(const std::string& cmd, RunOptions options = {}) {
  options.expect_success = false;
  return run_command(cmd, options);
}

}  // namespace

TEST(FileHelpers, CreateAndAppend) {
  TempDir dir;
  const std::string p = (dir / "f").string();
  LogSpy spy;
  create_file(p, "T");
  create_file(p, "T");
  EXPECT_EQ(read_text(p), "T\n");
  create_file(p, "");
  EXPECT_EQ(read_text(p), "\n");
  create_file(p, "A\n");
  EXPECT_EQ(read_text(p), "A\n\n");

  create_file(p, "A");
  append_file(p, "B");
  EXPECT_EQ(read_text(p), "A\n\nB\n");
  std::ofstream(p, std::ios::trunc) << "A";
  append_file(p, "C");
  EXPECT_EQ(read_text(p), "A\nC\n");

  const std::string missing = (dir / "new").string();
  append_file(missing, "B");
  EXPECT_EQ(read_text(missing), "\nB\n");

  auto lines = spy.lines();
  EXPECT_EQ(lines.at(0), "creating file \"" + p + "\" with content \"T\"");
  EXPECT_EQ(lines.at(5), "appending \"B\" to file \"" + p + "\"");
}

TEST(FileHelpers, CreateInMissingFolderFailsAfterLogging) {
  TempDir dir;
  LogSpy spy;
  EXPECT_THROW(create_file((dir / "no/such/file").string(), "x"), std::system_error);
  EXPECT_EQ(spy.lines().size(), 1u);
}

TEST(FileHelpers, ReadfileLineEnds) {
  TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"A\nB", {"A\n", "B"}}, {"A\r\nB\r\n", {"A\n", "B\n"}}, {"A\rB", {"A\n", "B"}}, {"", {}},
      {"\n\n", {"\n", "\n"}},
  };
  for (const auto& c : cases) {
    auto p = dir.write("r", c.content);
    EXPECT_EQ(readfile(p.string()), c.lines) << c.content;
  }
}

TEST(FileHelpers, ReadfileErrors) {
  TempDir dir;
  LogSpy spy;
  EXPECT_THROW(readfile((dir / "missing").string()), FileNotFoundError);
  try {
    readfile(dir.path().string());
    FAIL();
  } catch (const FileNotFoundError&) {
    FAIL() << "a folder is not a missing file";
  } catch (const std::system_error&) {
  }
  EXPECT_THAT(spy.lines(), IsEmpty());
}

TEST(RunCommand, SplitsLinesOnEveryLineEndAndStrips) {
  struct Case {
    const char* command;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"true", {}},
      {"printf 'a\\rb\\r\\nc'", {"a", "b", "c"}},
      {"printf 'x\\n\\n y \\t\\n'", {"x", "", "y"}},
      {"printf '  inner  space\\t\\n'", {"inner  space"}},
      {"printf '\\377\\n'", {"\\xff"}},
      {"printf 'caf\\303\\251 \\302\\240\\n'", {"café"}},  // no-break space is stripped
      {"printf 'last line'", {"last line"}},
  };
  for (const auto& c : cases) {
    auto result = run_command(c.command);
    EXPECT_EQ(result.stdout, c.lines) << c.command;
    EXPECT_THAT(result.stderr, IsEmpty());
  }
}

TEST(RunCommand, ExitCodesAndSignals) {
  try {
    run_command("exit 3");
    FAIL() << "no error raised";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.command(), "exit 3");
  }
  // The command as the log shows it: quoted words, or the caller's form.
  try {
    run_command({"sh", "-c", "kill -9 $$"});
    FAIL() << "no error raised";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.command(), "sh -c 'kill -9 $$'");
    EXPECT_EQ(e.code(), -9);
  }
  try {
    run_command({"false"}, {.logged_command = "shown form"});
    FAIL() << "no error raised";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.command(), "shown form");
  }
  auto three = run_quiet("exit 3");
  EXPECT_EQ(three.code, 3);
  EXPECT_TRUE(three.is_fail());
  EXPECT_FALSE(three.is_success());

  auto killed = run_quiet("kill -9 $$");
  EXPECT_EQ(killed.code, -9);
  EXPECT_TRUE(killed.is_fail());
}

// A person told of a failed command learns the command, its status and what
// it said; output kept out of the log stays out of the message too.
TEST(RunCommand, AFailureIsDescribedWithItsCommandStatusAndOutput) {
  const auto described = [](const RunOptions& options) {
    try {
      run_command({"sh", "-c", "echo said; echo refused >&2; exit 3"}, options);
    } catch (const std::exception& e) {
      return describe_failure(e);
    }
    return std::string("no error raised");
  };
  EXPECT_EQ(described({}),
            "command failed with status 3: sh -c 'echo said; echo refused >&2; exit 3'\n"
            "said\nrefused");
  EXPECT_EQ(described({.enable_logging = false}),
            "command failed with status 3: sh -c 'echo said; echo refused >&2; exit 3'");
  EXPECT_EQ(describe_failure(std::runtime_error("plain")), "plain");
}

TEST(RunCommand, StandardErrorMergedOrApart) {
  LogSpy spy;
  auto merged = run_command("echo out1; echo err1 >&2; echo out2");
  EXPECT_THAT(merged.stdout, ElementsAre("out1", "err1", "out2"));
  EXPECT_THAT(merged.stderr, IsEmpty());

  LogSpy apart_spy;
  auto apart = run_command("echo err1 >&2; echo out1; echo err2 >&2", {.redirect_stderr = false});
  EXPECT_THAT(apart.stdout, ElementsAre("out1"));
  EXPECT_THAT(apart.stderr, ElementsAre("err1", "err2"));
  // Output lines are logged before error lines, whatever the child's order.
  EXPECT_THAT(apart_spy.lines(), ElementsAre("command: echo err1 >&2; echo out1; echo err2 >&2",
                                             "out1", "err1", "err2"));
}

TEST(RunCommand, LogsCommandAndLinesUnlessDisabled) {
  {
    LogSpy spy;
    std::vector<std::string> seen;
    run_command("printf 'a\\nb\\n'",
                {.stdout_line_callback = [&](const std::string& l) { seen.push_back(l); }});
    EXPECT_THAT(spy.lines(), ElementsAre("command: printf 'a\\nb\\n'", "a", "b"));
    EXPECT_THAT(seen, ElementsAre("a", "b"));
  }
  {
    LogSpy spy;
    std::vector<std::string> seen;
    auto r =
        run_command("echo secret-output",
                    {.enable_logging = false,
                     .stdout_line_callback = [&](const std::string& l) { seen.push_back(l); }});
    EXPECT_THAT(spy.lines(), IsEmpty());
    EXPECT_THAT(r.stdout, ElementsAre("secret-output"));
    EXPECT_THAT(seen, ElementsAre("secret-output"));
  }
}

TEST(RunCommand, InputIsWrittenAndNeverLogged) {
  LogSpy spy;
  auto r = run_command("cat", {.stdin = "password123\nsecond"});
  EXPECT_THAT(r.stdout, ElementsAre("password123", "second"));
  for (const auto& line : spy.lines()) {
    if (line.rfind("command:", 0) == 0) {
      EXPECT_EQ(line.find("password123"), std::string::npos);
    }
  }

  // Empty input means no input pipe: the child keeps our standard input.
  auto tty = run_command("test -p /dev/stdin && echo pipe || echo inherited", {.stdin = ""});
  auto own = run_command({"sh", "-c", "test -p /dev/stdin && echo pipe || echo inherited"});
  EXPECT_EQ(tty.stdout, own.stdout);
}

TEST(RunCommand, InputTheChildDoesNotReadIsAnErrorAfterItEnded) {
  // More than a pipe holds, to a child that exits without reading it.
  try {
    run_command("exit 0", {.stdin = std::string(8 << 20, 'x')});
    FAIL() << "no write error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::broken_pipe);
  }
  // The child was reaped before the error came out.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunCommand, FailingChildThatIgnoresItsInputIsReportedByItsStatus) {
  // Whether the child ends before or after the input is written, the caller
  // sees the same failure: the command's, with its output.
  for (int i = 0; i < 20; ++i) {
    LogSpy spy;
    try {
      run_command("echo refused; exit 2", {.stdin = std::string(1 << 20, 'x')});
      FAIL() << "no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code(), 2);
    }
    EXPECT_THAT(spy.lines(), ElementsAre("command: echo refused; exit 2", "refused"));
  }
}

TEST(RunCommand, ChildLeadsASessionWithoutTerminal) {
  // Fields 5 to 7 of the shell's stat: process group, session, terminal.
  auto r = run_command("echo $$; cut -d' ' -f5,6,7 /proc/$$/stat");
  ASSERT_EQ(r.stdout.size(), 2u);
  const std::string& pid = r.stdout[0];
  EXPECT_EQ(r.stdout[1], pid + " " + pid + " 0");
}

TEST(RunCommand, LargeInputAndLargeErrorOutputDoNotDeadlock) {
  std::string big(4 << 20, 'x');
  for (size_t i = 1000; i < big.size(); i += 1000)
    big[i] = '\n';
  auto counted = run_command("wc -c", {.stdin = big});
  EXPECT_THAT(counted.stdout, ElementsAre(std::to_string(big.size())));

  // 1 MiB on standard error while standard output is still open.
  auto r = run_command("head -c 1048576 /dev/zero | tr '\\0' 'e' | fold -w 100 >&2; echo done",
                       {.redirect_stderr = false, .enable_logging = false});
  EXPECT_THAT(r.stdout, ElementsAre("done"));
  EXPECT_EQ(r.stderr.size(), 10486u);
}

TEST(RunCommand, ThrowingCallbackEndsTheWholeProcessGroup) {
  LogSpy spy;
  pid_t group = 0;
  auto start = std::chrono::steady_clock::now();
  struct Stop {};
  try {
    run_command("echo $$; echo second; sleep 300; echo never",
                {.stdout_line_callback = [&](const std::string& line) {
                  if (group == 0) {
                    group = std::stoi(line);
                    return;
                  }
                  throw Stop{};
                }});
    FAIL() << "callback error not passed on";
  } catch (const Stop&) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_GT(group, 0);
  // The shell's sleep is gone too, not only the shell.
  for (int i = 0; i < 50 && !live_members_of_group(group).empty(); ++i)
    usleep(100000);
  EXPECT_THAT(live_members_of_group(group), IsEmpty());
  // Command line plus exactly the two lines seen.
  EXPECT_EQ(spy.lines().size(), 3u);
}

// A command being stopped gets its grace time to end on SIGTERM; one that
// ignores SIGTERM is killed once the grace time is over, long before it
// would end on its own.
TEST(RunCommand, AStoppedCommandHasItsGraceTimeThenIsKilled) {
  struct Case {
    std::string on_term;  // the command's trap for SIGTERM; "NOTE" is a file
    std::chrono::milliseconds grace;
    std::string noted;
  };
  const Case cases[] = {
      {"sleep 0.3; echo ended >> NOTE; exit 0", std::chrono::seconds(20), "ended\n"},
      {"echo ignored >> NOTE", std::chrono::seconds(2), "ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_term);
    TempDir dir;
    const std::string note = (dir / "note").string();
    std::string trap = c.on_term;
    trap.replace(trap.find("NOTE"), 4, note);
    struct Stop {};
    const auto stop_at_first_line = [](const std::string&) { throw Stop{}; };
    auto run = std::async(std::launch::async, [&] {
      // The shell runs a trap between commands only: short steps let it run
      // soon. What it says of a step killed by SIGTERM would meet the output
      // the runner no longer reads, and SIGPIPE would end it first.
      try {
        run_command("exec 2>/dev/null; trap " + shell_quote(trap) + " TERM; echo started; " +
                        "i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done",
                    {.stdout_line_callback = stop_at_first_line, .stop_grace = c.grace});
      } catch (const Stop&) {
      }
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the command was not killed";
    EXPECT_EQ(read_text(note), c.noted);
  }
}

// An installer killed outright (SIGKILL: nothing of it runs any more), alone
// or with its whole process group (a session that ends, `timeout -k`), takes
// its command along with everything the command started, even a process that
// ignores every signal it may.
TEST(RunCommand, CommandsDieWithTheInstaller) {
  // The kill's target before the installer's number: itself, or its group.
  for (const std::string target : {"", "-"}) {
    SCOPED_TRACE("kill -KILL " + target + "<installer>");
    TempDir dir;
    const std::string pidfile = (dir / "survivor.pid").string();
    EXPECT_EXIT(
        {
          // A group of the installer alone, not the test program's.
          ::setpgid(0, 0);
          run_command("trap '' TERM HUP INT; sleep 300 & echo $! > " + pidfile + "; " +
                          "kill -KILL " + target + std::to_string(::getpid()) + "; wait",
                      {.expect_success = false});
        },
        ::testing::KilledBySignal(SIGKILL), "");
    std::ifstream in(pidfile);
    pid_t survivor = 0;
    ASSERT_TRUE(in >> survivor);
    EXPECT_TRUE(tevra_test::process_ends(survivor)) << "the command outlived the installer";
    ::kill(survivor, SIGKILL);
  }
}

namespace {

// Where the keeper of the next command notes its number; -1 once it has.
int keeper_note = -1;

// Run in each child the installer forks, before the child's own code: the
// first one, the keeper, kills the installer and waits until it is gone, so
// that the keeper starts watching an installer that has already died.
void installer_dies_as_the_keeper_starts() {
  if (keeper_note < 0)
    return;
  const std::string pid = std::to_string(::getpid());
  static_cast<void>(::write(keeper_note, pid.data(), pid.size()));
  ::close(keeper_note);
  keeper_note = -1;
  const pid_t installer = ::getppid();
  ::kill(installer, SIGKILL);
  while (::getppid() == installer)
    ::usleep(1000);
}

}  // namespace

TEST(RunCommand, AKeeperWhoseInstallerDiedBeforeItStartedEndsTheCommand) {
  TempDir dir;
  const std::string keeper_file = (dir / "keeper.pid").string();
  EXPECT_EXIT(
      {
        keeper_note = ::open(keeper_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::pthread_atfork(nullptr, nullptr, installer_dies_as_the_keeper_starts);
        run_command("sleep 300", {.expect_success = false});
      },
      ::testing::KilledBySignal(SIGKILL), "");
  std::ifstream in(keeper_file);
  pid_t keeper = 0;
  ASSERT_TRUE(in >> keeper);
  EXPECT_TRUE(tevra_test::process_ends(keeper)) << "the keeper waits for a command left running";
}

TEST(RunCommand, ArgumentVectorRunsNothingExtra) {
  TempDir dir;
  const std::string marker = (dir / "pwned").string();
  const std::string hostile = "x'; touch " + marker + "; echo '$(touch " + marker + ")`id`";
  LogSpy spy;
  auto r = run_command({"printf", "%s\\n", hostile});
  EXPECT_THAT(r.stdout, ElementsAre(hostile));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The logged line is a valid, quoted shell text of the same command.
  const std::string logged = spy.lines().at(0).substr(std::string("command: ").size());
  auto again = run_command(logged, {.enable_logging = false});
  EXPECT_THAT(again.stdout, ElementsAre(hostile));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The same value quoted into a shell text is one inert word as well.
  auto quoted = run_command("printf '%s\\n' " + shell_quote(hostile));
  EXPECT_THAT(quoted.stdout, ElementsAre(hostile));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunCommand, ShellQuoteLeavesPlainWordsBare) {
  EXPECT_EQ(shell_quote("DEBIAN_FRONTEND=noninteractive"), "DEBIAN_FRONTEND=noninteractive");
  EXPECT_EQ(shell_quote("/dev/loop0p1"), "/dev/loop0p1");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("a b"), "'a b'");
  EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(shell_join({"mkdir", "-p", "/var/log/a b"}), "mkdir -p '/var/log/a b'");
}

TEST(RunCommand, StartSettingsAndMissingProgram) {
  TempDir dir;
  auto r = run_command(
      "pwd; echo $TEVRA_X",
      {.spargs = StartSettings{.cwd = dir.path().string(), .env = {{"TEVRA_X", "value"}}}});
  EXPECT_THAT(r.stdout, ElementsAre(dir.path().string(), "value"));
  EXPECT_THROW(run_command({"/nonexistent/program"}), std::system_error);
}

TEST(RunCommand, ChildDoesNotInheritDescriptorsOrIgnoredSigpipe) {
  TempDir dir;
  int fd = ::open((dir / "f").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
  ASSERT_GE(fd, 0);
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto fds = run_command("ls /proc/self/fd");
  // 0, 1, 2 and the descriptor ls opens for the listing.
  EXPECT_LE(fds.stdout.size(), 4u);
  EXPECT_EQ(std::find(fds.stdout.begin(), fds.stdout.end(), std::to_string(fd)), fds.stdout.end());
  auto sig = run_command("grep SigIgn /proc/self/status");
  ASSERT_EQ(sig.stdout.size(), 1u);
  auto ignored = std::stoull(sig.stdout[0].substr(sig.stdout[0].find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  ::signal(SIGPIPE, old);
  ::close(fd);
}

// A daemon started by the command inherits its output and keeps it open. The
// runner returns the command's own status and lines once the command has
// ended and its output has gone quiet; the holder ends when the test kills it.
TEST(RunCommand, BackgroundProcessHoldingTheOutputIsNotWaitedFor) {
  TempDir dir;
  const std::string pidfile = (dir / "holder.pid").string();
  struct Case {
    std::string command;
    RunOptions options;
    int code;
    size_t lines;
  };
  const std::string holder = "sleep 300 & echo $! > " + pidfile + "; ";
  const Case cases[] = {
      {holder + "echo hi", {}, 0, 1},
      {holder + "seq 1 50000", {}, 0, 50000},  // still in the pipe when the shell ends
      {holder + "echo hi; exit 4", {.expect_success = false}, 4, 1},
      {holder + "echo hi >&2; echo out", {.redirect_stderr = false}, 0, 1},
      {holder + "cat", {.stdin = "given\n"}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove(pidfile);
    LogSpy spy;
    auto run = std::async(std::launch::async, [&] { return run_command(c.command, c.options); });
    const bool returned = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    std::ifstream in(pidfile);
    pid_t holder_pid = 0;
    if (in >> holder_pid && holder_pid > 0)
      ::kill(holder_pid, SIGKILL);
    ASSERT_TRUE(returned) << "the runner waited for the background process";
    auto result = run.get();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.stdout.size(), c.lines);
    EXPECT_THAT(spy.lines(), Contains(HasSubstr("a background process")));
  }
}

TEST(SafeExec, LogsErrorAndGoesOn) {
  LogSpy spy;
  safe_exec([] { run_command("echo before; exit 1"); });
  EXPECT_THAT(spy.lines(), ElementsAre("command: echo before; exit 1", "before", ""));

  LogSpy spy2;
  safe_exec([](int x) { return x * 2; }, 21);
  safe_exec([](const std::string& m) { throw std::runtime_error(m); }, std::string("boom"));
  EXPECT_THAT(spy2.lines(), ElementsAre("boom"));
}

// --- Task and security feature queries ---------------------------------------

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
              "[ \"$1\" = --task-packages ] && [ \"$2\" = 'my-task' ] || exit 9\n" + c.tasksel);
    LogSpy logs;
    EXPECT_EQ(is_task_installed("my-task"), c.installed);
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

TEST(TaskName, PlainNamesOnly) {
  for (const char* name : {"standard", "Base", "Qim-all-network", "gnome-desktop", "x",
                           "web_server", "kde.plasma", "c++", "2d"}) {
    EXPECT_TRUE(is_task_name(name)) << name;
  }
  for (const char* name : {"", "--help", "-x", "--new-install", "_x", ".x", "+x", "my task", "a/b",
                           "a*", "a;ls", "$(ls)", "a\n", "a:b", "\xd0\x91"}) {
    EXPECT_FALSE(is_task_name(name)) << name;
  }
}

// tasksel would read a name starting with "-" as an option ("--new-install"
// even changes what it does); such a name is refused, logged, and nothing runs.
TEST(IsTaskInstalled, NameThatIsNoTaskNameIsRefused) {
  TempDir dir;
  StubBin stubs;
  const auto ran = dir / "ran";
  stubs.add("tasksel", "touch " + ran.string() + "; exit 0");
  stubs.add("dpkg-query", "touch " + ran.string() + "; echo installed");
  for (const std::string& name :
       std::vector<std::string>{"--new-install", "-t", "my task", "x;touch " + ran.string()}) {
    LogSpy logs;
    EXPECT_FALSE(is_task_installed(name)) << name;
    EXPECT_THAT(logs.lines(), Contains(HasSubstr("Not a task name"))) << name;
  }
  EXPECT_FALSE(fs::exists(ran));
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
