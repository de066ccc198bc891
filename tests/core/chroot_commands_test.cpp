/*
 * Checks how commands are run inside another root folder: the exact words that reach bash and the
 * programs there, what is logged, and how exit codes and output come back. The first two tests
 * need no privileges, because they read the logged command line of a root that cannot be entered
 * or expect a refusal. The others use a fixture that needs root, builds a small root folder and
 * exposes a folder of stub programs in it. A stub leaves its arguments, input or environment in
 * files of that folder, and the test reads them back after the call. Since a stub overwrites its
 * files on each run, they must be read before the same command runs again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/commands.h"
#include "core/package.h"
#include "core/settings/progress_manager.h"
#include "tests/support/target_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tevra_test::LogSpy;
using tevra_test::MiniRoot;
using tevra_test::ProgressSpy;
using tevra_test::StubBin;

namespace fs = std::filesystem;

namespace {

// Entering this root fails, but the command line is logged all the same, which is what the tests
// without root privileges compare.
const char* const kMissingRoot = "/nonexistent-tevra-root";

// Values that would run something if a shell saw them unquoted.
const std::vector<std::string> kHostileValues = {
    "a b", "it's", "$(touch /tmp/pwned1)", "`touch /tmp/pwned2`", "x;touch /tmp/pwned3", "\"q\"",
    "*",   "-"};

// Keeps empty items, so two NULs in a row yield an empty string between them, and drops text after
// the last NUL. For example "a", NUL, NUL gives "a" and "".
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
    items.push_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return items;
}

// An empty string stands for "nothing logged", so a comparison fails with a readable message
// instead of calling front() on an empty vector.
std::string first_log_line(const LogSpy& spy) {
  auto lines = spy.lines();
  return lines.empty() ? std::string() : lines.front();
}

class ChrootCommands : public ::testing::Test {
 protected:
  // A skip returns before root_ is set, and the test body then does not run, so bodies may use
  // root_ without a null check. TearDown still runs, and resetting a null pointer does nothing.
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "chroot and bind mounts need root";
    root_ = std::make_unique<MiniRoot>();
    root_->expose(stubs_.dir());
  }
  // The root goes first, while the stub folder exposed in it still exists; stubs_ is destroyed
  // later, with the fixture.
  void TearDown() override { root_.reset(); }

  // A stub that records its arguments (NUL-separated) and standard input in
  // its own folder, which is the same path inside and outside the root.
  void add_recording_stub(const std::string& name, const std::string& extra = "") {
    const std::string dir = stubs_.dir().string();
    // The extra script comes after the recording, so arguments are kept even if it fails, and its
    // last command decides the stub's exit code. The redirection truncates the file, leaving the
    // arguments of the latest run.
    stubs_.add(name, "printf '%s\\0' \"$@\" > " + dir + "/" + name + ".args\n" + extra);
  }
  std::vector<std::string> recorded_args(const std::string& name) const {
    auto file = stubs_.dir() / (name + ".args");
    // No file means the stub never ran. A run without arguments differs: printf still writes one
    // NUL, which reads back as a single empty string.
    if (!fs::exists(file))
      return {};
    return split_nul(tevra_test::read_text(file));
  }
  // Looks in /tmp of both the target and the host, because a badly quoted value could be expanded
  // by a shell on either side.
  bool nothing_extra_ran() const {
    for (const char* name : {"pwned1", "pwned2", "pwned3"}) {
      if (fs::exists(root_->path() / "tmp" / name) || fs::exists(fs::path("/tmp") / name)) {
        return false;
      }
    }
    return true;
  }

  StubBin stubs_;
  std::unique_ptr<MiniRoot> root_;
};

}  // namespace

TEST(ChrootCommandLine, LoggedAsBashCommandInsideTheRoot) {
  const std::string prefix = std::string("command: chroot ") + kMissingRoot + " /bin/bash -c ";
  const std::string apt =
      "DEBIAN_FRONTEND=noninteractive apt-get -y --no-install-recommends "
      "-o APT::Install-Recommends=no";
  Chroot chroot(kMissingRoot);
  struct Case {
    std::function<void()> call;
    std::string logged;
  };
  // The whole command is one single-quoted word for bash -c. A quote inside it closes the word,
  // adds a double-quoted quote and opens it again, so echo 'a' becomes 'echo '"'"'a'"'"''.
  const Case cases[] = {
      {[&] { chroot.run_command("ls -l", {.expect_success = false}); }, prefix + "'ls -l'"},
      {[&] { chroot.run_command("ls", {.expect_success = false}); }, prefix + "'ls'"},
      {[&] { chroot.run_command("echo 'a'", {.expect_success = false}); },
       prefix + "'echo '\"'\"'a'\"'\"''"},
      {[&] {
         // The second argument adds --show-progress, placed after the dpkg option and before the
         // operation.
         chroot.apt_get_install({"aa", "bb"}, true);
       },
       prefix + "'" + apt + " -o Dpkg::Options::=--force-confnew --show-progress install aa bb'"},
      {[&] { chroot.apt_get_update(); },
       prefix + "'" + apt + " -o Dpkg::Options::=--force-confnew update'"},
      {[&] { chroot.apt_get_dist_upgrade(); },
       prefix + "'" + apt + " -o Dpkg::Options::=--force-confnew dist-upgrade'"},
      {[&] { chroot.apt_get_purge({"cc"}, true); },
       prefix + "'" + apt + " -o Dpkg::Options::=--force-confnew --show-progress purge cc'"},
      {[&] {
         // Options given here replace the default --force-confnew option, while an empty list, as
         // in the next case, brings the default back. The common apt-get words stay in both.
         chroot.apt_get({"x"}, {"-o", "Foo=1"});
       },
       prefix + "'" + apt + " -o Foo=1 x'"},
      {[&] { chroot.apt_get({"x"}, {}); },
       prefix + "'" + apt + " -o Dpkg::Options::=--force-confnew x'"},
      {[&] {
         chroot.get_packages_from_tasks({"x", "y"});
       },
       prefix + "'tasksel --task-packages x --task-packages y'"},
      {[&] {
         // The answers are missing from the expected command line because they travel on standard
         // input.
         chroot.set_selections({"a", "b"});
       },
       prefix + "'debconf-set-selections'"},
  };
  for (const auto& c : cases) {
    // A new spy for each case makes its first line the command of that case.
    LogSpy spy;
    try {
      c.call();
    } catch (const CommandError&) {
      // chroot cannot enter the missing root
    }
    EXPECT_EQ(first_log_line(spy), c.logged);
  }

  // An empty task list returns at once without starting a command. The log is checked before the
  // calls below, which do start one.
  LogSpy spy;
  EXPECT_THAT(chroot.get_packages_from_tasks({}), IsEmpty());
  EXPECT_THAT(spy.lines(), IsEmpty());
  // A failure to enter the root counts as "not installed" here, whereas run_command throws by
  // default.
  EXPECT_FALSE(chroot.is_installed("bash"));
  EXPECT_THROW(chroot.run_command("true"), CommandError);

  // A relative root starting with "-" is a folder, not an option of chroot.
  LogSpy dash_spy;
  Chroot("-r").run_command("true", {.expect_success = false});
  EXPECT_EQ(first_log_line(dash_spy), "command: chroot ./-r /bin/bash -c 'true'");
}

// apt-get would read an operand starting with "-" as an option ("--help"
// prints its usage and succeeds): only package names are installed or
// purged, only task names listed, and a refusal runs nothing.
TEST(ChrootCommandLine, OnlyPackageNamesAreInstalledOrPurged) {
  Chroot chroot(kMissingRoot);
  LogSpy spy;
  // A valid name stands before the bad one in the install call, so one bad name must refuse the
  // whole list. "x" is refused as a package name though it passes as a task name, and "bash=5.2"
  // shows that a version suffix is not accepted.
  for (const char* name : {"--help", "-s", "Bash", "a b", "x", "bash;true", "bash=5.2"}) {
    EXPECT_THROW(chroot.apt_get_install({"bash", name}), std::invalid_argument) << name;
    EXPECT_THROW(chroot.apt_get_purge({name}), std::invalid_argument) << name;
  }
  for (const char* name : {"--help", "--new-install", "-t", "a b", "_x", "x;true"})
    EXPECT_THROW(chroot.get_packages_from_tasks({"desktop", name}), std::invalid_argument) << name;
  EXPECT_THAT(spy.lines(), IsEmpty());
}

TEST_F(ChrootCommands, RunsInsideTheRootWithQuotesIntact) {
  root_->write("etc/marker", "inside\n");
  Chroot chroot(root_->path().string());
  EXPECT_THAT(chroot.run_command("cat /etc/marker").stdout, ElementsAre("inside"));
  // Single quotes, blanks and $() reach bash as written.
  auto result = chroot.run_command("printf '%s|' \"it's\" 'a b' \"$(echo sub)\"; echo");
  EXPECT_THAT(result.stdout, ElementsAre("it's|a b|sub|"));
  // With expect_success off, a failing command returns its own exit code instead of throwing.
  EXPECT_EQ(chroot.run_command("exit 4", {.expect_success = false}).code, 4);
}

TEST_F(ChrootCommands, ValuesAreQuotedWordForWord) {
  add_recording_stub("apt-get");
  add_recording_stub("tasksel");
  Chroot chroot(root_->path().string());

  // apt_get does not check its words as the install and purge calls do, so this exercises the
  // quoting alone: even "-" and "*" must arrive unchanged.
  chroot.apt_get(kHostileValues);
  auto args = recorded_args("apt-get");
  // The fixed options come first, so the values are compared with the tail of the recorded list.
  // This check must stop the test on a short list, or the iterator below would point before the
  // beginning.
  ASSERT_GE(args.size(), kHostileValues.size());
  EXPECT_EQ(
      std::vector<std::string>(args.end() - static_cast<long>(kHostileValues.size()), args.end()),
      kHostileValues);

  // None of them is a task name: each is refused before tasksel runs.
  for (const auto& v : kHostileValues)
    EXPECT_THROW(chroot.get_packages_from_tasks({"desktop", v}), std::invalid_argument) << v;
  EXPECT_THAT(recorded_args("tasksel"), IsEmpty());

  // Odd names must give a plain false, neither an exception nor a shell expansion.
  for (const auto& v : kHostileValues)
    EXPECT_FALSE(chroot.is_installed(v)) << v;
  EXPECT_TRUE(nothing_extra_ran());
}

TEST_F(ChrootCommands, AptGetWordsAndProgress) {
  const std::string dir = stubs_.dir().string();
  // The stub reads its output and exit code from files at each run, so one stub serves several
  // scenarios.
  add_recording_stub("apt-get", "echo \"$DEBIAN_FRONTEND\" > " + dir + "/apt-get.env\ncat " + dir +
                                    "/apt-get.out\nexit $(cat " + dir + "/apt-get.rc)");
  // Both streams are temporaries that close at the end of their statement, so the contents are on
  // disk before the next apt-get run.
  auto set_output = [&](const std::string& out, int rc) {
    stubs_.dir();
    std::ofstream(stubs_.dir() / "apt-get.out") << out;
    std::ofstream(stubs_.dir() / "apt-get.rc") << rc << "\n";
  };
  Chroot chroot(root_->path().string());

  // A progress line needs a colon, a blank, and a whole number with a percent sign in brackets at
  // the very end. Hence the lines with no blank, with 42.5 and with "done" are ignored, while any
  // text may come before the colon.
  set_output(
      "Reading package lists...\n"
      "Progress: [ 42%]\n"
      "Progress: [100%]\n"
      "Progress: [7%]\n"
      "Progress: [ 42%]\n"
      "Progress:[ 42%]\n"
      "Progress: [ 42.5%]\n"
      "Progress: [ 42%] done\n"
      "a: b: [ 150%]\n",
      0);
  {
    ProgressSpy spy;
    ProgressManager::change_progress(0, 100, "step");
    // Drops what change_progress itself reported, leaving positions that come from apt-get output.
    spy.clear();
    chroot.apt_get_install({"aa", "bb"}, true);
    // Over the range 0 to 100 a percentage is its own position. Falling values pass through, and
    // 150 is not clamped.
    EXPECT_THAT(spy.positions(), ElementsAre(42, 100, 7, 42, 150));
  }
  EXPECT_THAT(
      recorded_args("apt-get"),
      ElementsAre("-y", "--no-install-recommends", "-o", "APT::Install-Recommends=no", "-o",
                  "Dpkg::Options::=--force-confnew", "--show-progress", "install", "aa", "bb"));
  EXPECT_EQ(tevra_test::read_text(stubs_.dir() / "apt-get.env"), "noninteractive\n");

  set_output("Progress: [ 50%]\nProgress: [ 50%]\n", 0);
  {
    ProgressSpy spy;
    ProgressManager::change_progress(37, 98, "step");
    spy.clear();
    chroot.apt_get_update();
    // The percentage is scaled into the step's range and rounded down: 37 + (98 - 37) * 50 / 100 =
    // 67.5, giving 67. Repeated values are reported again, not merged.
    EXPECT_THAT(spy.positions(), ElementsAre(67, 67));
  }
  EXPECT_THAT(recorded_args("apt-get"),
              ElementsAre("-y", "--no-install-recommends", "-o", "APT::Install-Recommends=no", "-o",
                          "Dpkg::Options::=--force-confnew", "update"));

  // No front end has installed a progress callback yet: the run still succeeds.
  set_output("Progress: [ 10%]\n", 0);
  ProgressManager::reset();
  EXPECT_NO_THROW(chroot.apt_get_dist_upgrade(true));

  set_output("E: Unable to locate package\n", 100);
  EXPECT_THROW(chroot.apt_get_install({"missing"}), CommandError);
}

TEST_F(ChrootCommands, SetSelectionsGivesAnswersOnStandardInput) {
  const std::string dir = stubs_.dir().string();
  stubs_.add("debconf-set-selections", "cat > " + dir + "/debconf.in");
  Chroot chroot(root_->path().string());
  // The first answer mixes a dollar sign, both kinds of quotes, backticks and a literal backslash
  // followed by n. All must arrive untouched, as no shell parses standard input here.
  const std::vector<std::string> answers = {"d-i passwd/root-password password s3cr$t'\"`x`\\n",
                                            "tevra keyboard/layout string us"};
  LogSpy spy;
  chroot.set_selections(answers);
  EXPECT_EQ(tevra_test::read_text(stubs_.dir() / "debconf.in"),
            answers[0] + "\n" + answers[1] + "\n");
  // Answers may carry passwords, so no logged line may contain this one.
  for (const auto& line : spy.lines())
    EXPECT_THAT(line, Not(HasSubstr("s3cr")));

  // An empty list still runs the command and sends a lone newline.
  chroot.set_selections({});
  EXPECT_EQ(tevra_test::read_text(stubs_.dir() / "debconf.in"), "\n");
}

TEST_F(ChrootCommands, PackagesOfTasksAreStandardOutputOnly) {
  add_recording_stub("tasksel", "echo pkg1; echo 'tasksel: warning' >&2; echo pkg2");
  Chroot chroot(root_->path().string());
  EXPECT_THAT(chroot.get_packages_from_tasks({"desktop", "ssh-server"}),
              ElementsAre("pkg1", "pkg2"));
  // Each task gets its own --task-packages option.
  EXPECT_THAT(recorded_args("tasksel"),
              ElementsAre("--task-packages", "desktop", "--task-packages", "ssh-server"));

  // Unlike an empty package list, a failing tasksel is an error the caller must see.
  stubs_.add("tasksel", "exit 1");
  EXPECT_THROW(chroot.get_packages_from_tasks({"x"}), CommandError);
}

namespace {

// The records cover the states the tests tell apart: fully installed, removed with configuration
// files left, installed for two architectures, and unpacked but not configured. Blank lines
// separate records, so they must stay.
const char* const kStatusDatabase = R"(Package: foo
Status: install ok installed
Maintainer: Nobody <nobody@example.org>
Architecture: amd64
Version: 1.0
Description: test package

Package: foobar
Status: deinstall ok config-files
Maintainer: Nobody <nobody@example.org>
Architecture: amd64
Version: 2.0
Description: removed package

Package: libgl1
Status: install ok installed
Maintainer: Nobody <nobody@example.org>
Architecture: amd64
Multi-Arch: same
Version: 3.0
Description: multi-arch package

Package: libgl1
Status: install ok installed
Maintainer: Nobody <nobody@example.org>
Architecture: e2k
Multi-Arch: same
Version: 3.0
Description: multi-arch package

Package: halfway
Status: install ok unpacked
Maintainer: Nobody <nobody@example.org>
Architecture: amd64
Version: 4.0
Description: unpacked only
)";

}  // namespace

TEST_F(ChrootCommands, IsInstalledReadsThePackageStatus) {
  root_->write("var/lib/dpkg/status", kStatusDatabase);
  // dpkg reads its known architectures from this file, which lets the e2k record be queried by
  // name.
  root_->write("var/lib/dpkg/arch", "amd64\ne2k\n");
  Chroot chroot(root_->path().string());
  struct Case {
    const char* package;
    bool installed;
  };
  // Names must match whole: "fo" and "oo" are parts of foo, and "fo*" would match it if taken as a
  // pattern. A bare libgl1 is true if installed for some architecture, while a suffix asks for
  // that one, so i386 is false.
  const Case cases[] = {
      {"foo", true},      {"fo", false},      {"oo", false},        {"fo*", false},
      {"foobar", false},  {"libgl1", true},   {"libgl1:e2k", true}, {"libgl1:i386", false},
      {"halfway", false}, {"missing", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chroot.is_installed(c.package), c.installed) << c.package;
}

TEST_F(ChrootCommands, PackageInfoFromTheTarget) {
  root_->write("var/lib/dpkg/status", kStatusDatabase);
  root_->write("var/lib/dpkg/arch", "amd64\ne2k\n");
  Chroot chroot(root_->path().string());

  auto foo = Package("foo").get_info(&chroot);
  ASSERT_TRUE(foo.has_value());
  EXPECT_EQ(foo->name(), "foo");
  EXPECT_EQ(foo->version(), "1.0");

  // Installed for two architectures: the first record answers.
  auto gl = Package("libgl1").get_info(&chroot);
  ASSERT_TRUE(gl.has_value());
  // A package that can be installed for several architectures is reported with its architecture
  // appended, unlike plain foo. Either record would pass, as both have version 3.0.
  EXPECT_THAT(gl->name(), ::testing::StartsWith("libgl1:"));
  EXPECT_EQ(gl->version(), "3.0");

  // Leftover configuration files or an unpacked state yield no information, in line with
  // is_installed.
  EXPECT_FALSE(Package("foobar").get_info(&chroot).has_value());
  EXPECT_FALSE(Package("halfway").get_info(&chroot).has_value());

  LogSpy spy;
  EXPECT_FALSE(Package("missing").get_info(&chroot).has_value());
  // Only the runner's lines: the command and dpkg-query's complaint.
  auto lines = spy.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), HasSubstr("dpkg-query -W"));
  // Starts at 1 to skip the command line; any further line must name the package, so no unrelated
  // message slips into the log.
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_THAT(lines[i], HasSubstr("missing"));

  // The running system does not know the target's packages.
  EXPECT_FALSE(Package("foo").get_info().has_value());
}

// A command in the target gets the environment a Debian system gives root
// there, with the installer's proxies, through which alone it may fetch,
// and nothing else of the installer's: its temporary folder (which the
// target lacks) and its locale; the variables a step sets come through.
TEST_F(ChrootCommands, TheTargetGetsItsOwnEnvironment) {
  // These variables must be set before the command starts, as they play the installer's own
  // environment.
  tevra_test::ScopedEnv tmpdir("TMPDIR", "/nonexistent-installer-tmp");
  tevra_test::ScopedEnv proxy("http_proxy", "http://proxy.invalid:3128");
  tevra_test::ScopedEnv secure("HTTPS_PROXY", "http://proxy.invalid:3129");
  tevra_test::ScopedEnv direct("no_proxy", "localhost");
  tevra_test::ScopedEnv locale("LANG", "ru_RU.UTF-8");
  const Chroot chroot(root_->path().string());
  // INITRD is passed for this one command, and env prints what actually arrived, one variable per
  // line.
  const auto environment =
      chroot.run_command("env", {.spargs = StartSettings{.env = {{"INITRD", "No"}}}}).stdout;
  EXPECT_THAT(environment, ::testing::Contains("HOME=/root"));
  EXPECT_THAT(environment, ::testing::Contains("LANG=C.UTF-8"));
  EXPECT_THAT(environment, ::testing::Contains("INITRD=No"));
  // Lower-case and upper-case proxy names are both checked, because programs differ in which
  // spelling they read.
  EXPECT_THAT(environment, ::testing::Contains("http_proxy=http://proxy.invalid:3128"));
  EXPECT_THAT(environment, ::testing::Contains("HTTPS_PROXY=http://proxy.invalid:3129"));
  EXPECT_THAT(environment, ::testing::Contains("no_proxy=localhost"));
  for (const auto& line : environment) {
    EXPECT_FALSE(line.starts_with("TMPDIR=")) << line;
    EXPECT_FALSE(line.starts_with("TEVRA_")) << line;
  }
}
