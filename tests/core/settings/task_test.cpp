/*
 * These tests check how a task decides whether it is installed. It asks the tasksel program for
 * the task's packages and compares the names with the set of installed packages passed in. A stub
 * takes the program's place, so each test chooses the output and exit status and can read back the
 * arguments. Failure of the tool means not installed, while output that cannot be read as text is
 * an exception.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/settings/task.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::StubBin;
using tevra_test::TempDir;

namespace {

Task make_task(const std::string& ident, const std::string& desc = "") {
  return Task(ComponentId(ident), "Name", desc, true, false, true, {});
}

// A stub task tool that records its arguments, one per line, prints a fixed
// output and exits with a fixed status.
class TaskselStub {
 public:
  // The output goes through a file so that its bytes reach the caller unchanged, with no shell
  // quoting in between. The arguments are appended, so those of earlier runs remain and a test
  // that reads them needs a fresh stub.
  void set(const std::string& output, int status) {
    const auto out = files_.write("output", output);
    bin_.add("tasksel", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                            (files_ / "args").string() + "'\ncat '" + out.string() + "'\nexit " +
                            std::to_string(status));
  }
  std::vector<std::string> args() const { return tevra_test::lines_of(files_ / "args"); }
  const TempDir& files() const { return files_; }

 private:
  TempDir files_;
  StubBin bin_;
};

std::string packages(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "p" + std::to_string(i) + "\n";
  return out;
}

// The extra name is in no task, so it must not count toward the share.
std::set<std::string> installed(int n) {
  std::set<std::string> names{"unrelated"};
  for (int i = 0; i < n; ++i)
    names.insert("p" + std::to_string(i));
  return names;
}

}  // namespace

TEST(Task, DescriptionIsTheFullDescriptionAndIdentTheToolName) {
  Task task = make_task("desktop", "");
  EXPECT_EQ(task.full_desc(), "");
  EXPECT_EQ(make_task("desktop", "Desktop tools").full_desc(), "Desktop tools");
  EXPECT_EQ(task.tasksel_name(), "desktop");
  EXPECT_EQ(task.to_string(), "desktop");
}

// The share must be above 70 percent, not equal to it: 7 of 10 fails, 8 of 10 and 3 of 4 (75
// percent) pass. A task without packages counts as installed, but only if the tool succeeded; with
// a failing tool, even a listed and installed package does not help.
TEST(Task, IsInstalledWhenMoreThanSeventyPerCentOfItsPackagesAre) {
  struct Case {
    const char* name;
    std::string output;
    int status;
    std::set<std::string> installed;
    bool expected;
  } cases[] = {
      {"no packages", "", 0, {}, true},
      {"only white space", " \n\t\n", 0, {}, true},
      {"tool fails", "p0\n", 1, {"p0"}, false},
      {"7 of 10", packages(10), 0, installed(7), false},
      {"8 of 10", packages(10), 0, installed(8), true},
      {"3 of 4", packages(4), 0, installed(3), true},
      {"none of 5", packages(5), 0, installed(0), false},
      {"a name twice counts once", "p0 p0\np0\n", 0, {"p0"}, true},
      {"mixed white space", "\t p0\r\n p1\fp2\vp3  \n", 0, installed(4), true},
      {"unrelated installed packages", "p0 p1\n", 0, {"p0", "x", "y", "z"}, false},
  };
  TaskselStub stub;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub.set(c.output, c.status);
    EXPECT_EQ(make_task("office").is_installed(c.installed), c.expected);
  }
}

// Only a plain task name reaches the tool, as one argument; a name the tool
// would read as an option, or one that means something to a shell, is not
// installed and never runs the tool.
TEST(Task, OnlyPlainTaskNamesReachTheTool) {
  TaskselStub stub;
  stub.set("", 0);
  // The file would appear only if a shell ran one of the names below as a command.
  const auto marker = stub.files() / "ran";
  const std::vector<std::string> idents{"--new-install",
                                        "-t",
                                        "x; touch '" + marker.string() + "'",
                                        "$(touch " + marker.string() + ")",
                                        "`touch " + marker.string() + "`",
                                        "a'b\"c d"};
  for (const auto& ident : idents)
    EXPECT_FALSE(make_task(ident).is_installed({})) << ident;
  EXPECT_TRUE(stub.args().empty());
  EXPECT_FALSE(std::filesystem::exists(marker));

  // An accepted name shows that the stub does record its calls, so the empty list above means that
  // the tool was not run.
  EXPECT_TRUE(make_task("Qim-all-network").is_installed({}));
  EXPECT_EQ(stub.args(), (std::vector<std::string>{"--task-packages", "Qim-all-network"}));
}

TEST(Task, MissingToolIsNotInstalledAndUnreadableOutputIsAnError) {
  TempDir empty;
  {
    // With an empty directory as the whole search path no tasksel can be found; the scope ends
    // before the stub is set up.
    tevra_test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(make_task("office").is_installed({}));
  }
  TaskselStub stub;
  // The bytes 0xff and 0xfe never occur in UTF-8, so the output as a whole is rejected although
  // "good" is readable and installed.
  stub.set("good \xff\xfe bad\n", 0);
  EXPECT_THROW(make_task("office").is_installed({"good"}), TaskOutputError);
}
