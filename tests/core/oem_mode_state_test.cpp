/*
 * Checks how the OEM mode is switched on and off through a state file, a unit file and a link to
 * it, all under a temporary system root. The tests spoil one part at a time and look at the state,
 * the reported problem or the thrown message. For the order of steps, replacements of rename,
 * unlink, fsync and access note each call while a CallRecording is alive and pass it on. Loading
 * the mode sets the global oem_mode and oem_account, which the fixture clears after each test. The
 * fixture's tests are skipped without root.
 */
#include "core/oem_mode_state.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/globvars.h"
#include "core/text_utils.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

// The file-system calls the switch makes, in their order: the executable's
// definitions take the place of the C library's for the whole process, and
// record while a CallRecording is alive.
namespace {

// Guards both the pointer below and the list it points to, since the replaced calls can come from
// any thread.
std::mutex calls_mutex;
// Null while nothing is being recorded; the replacements then only forward. It points into the
// living CallRecording, so two of them must not overlap: the later one would take over the list,
// and the first to end would stop both.
std::vector<std::string>* recorded_calls = nullptr;

// RTLD_NEXT searches the libraries after this executable. A plain lookup could find the
// replacement defined here, which would then call itself without end. The caller has to give the
// exact function type, as the cast checks nothing.
template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void record(const std::string& call) {
  std::lock_guard lock(calls_mutex);
  if (recorded_calls)
    recorded_calls->push_back(call);
}

// fsync gets only a descriptor, so the path is read from the link the kernel keeps under
// /proc/self/fd. It is a resolved path, which is why expected fsync paths are made canonical.
// readlink writes no final zero, so the string is built from the returned size; a failure gives
// "?".
std::string path_of_descriptor(int fd) {
  char target[PATH_MAX] = {};
  const auto link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
  return size > 0 ? std::string(target, size) : "?";
}

// Records from construction to destruction by lending its own list to the replacements. The
// destructor takes the pointer back before the list is destroyed, so a later call cannot write
// into freed memory.
class CallRecording {
 public:
  CallRecording() {
    std::lock_guard lock(calls_mutex);
    recorded_calls = &calls_;
  }
  ~CallRecording() {
    std::lock_guard lock(calls_mutex);
    recorded_calls = nullptr;
  }
  // Empties the list as it hands it over, so a second call returns just what happened since the
  // first.
  std::vector<std::string> take() {
    std::lock_guard lock(calls_mutex);
    return std::exchange(calls_, {});
  }

 private:
  std::vector<std::string> calls_;
};

}  // namespace

// C linkage gives the symbol the C library's name, so it is found first. Only the target path is
// noted, and before the call is made, so a rename that fails is recorded too.
extern "C" int rename(const char* from, const char* to) {
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  record(std::string("rename ") + to);
  return next(from, to);
}

extern "C" int unlink(const char* path) {
  static const auto next = real<int (*)(const char*)>("unlink");
  record(std::string("unlink ") + path);
  return next(path);
}

// Finding the path uses readlink, which is not replaced here, so recording cannot lead back into
// this function.
extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  record("fsync " + path_of_descriptor(fd));
  return next(fd);
}

extern "C" int access(const char* path, int mode) {
  static const auto next = real<int (*)(const char*, int)>("access");
  record(std::string("access ") + path);
  return next(path, mode);
}

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;
using tevra_test::TempDir;

// A system root with the programs the unit needs installed.
class OemModeStateTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, and the test body is then not run. TearDown still runs, and its
  // resets need nothing that SetUp prepared.
  void SetUp() override {
    if (!tevra_test::is_root())
      GTEST_SKIP() << "needs root: only a root-owned state file counts";
    tevra_test::install_oem_unit_programs(root_);
  }
  // Without this, a mode loaded by one test would still be on in the tests that follow in the same
  // process.
  void TearDown() override {
    oem_mode = false;
    oem_account.reset();
  }
  // Puts a state file in place directly, without enable(), so that forms the switch would not
  // write can be tried. The old file is removed first, so its owner and permissions do not carry
  // over. The permissions are set explicitly because the umask could change those of a new file.
  void write_state(const std::string& text, uid_t owner = 0, fs::perms perms = fs::perms(0644)) {
    const fs::path file = state_.state_file();
    fs::remove(file);
    root_.write(fs::relative(file, root_.path()).string(), text);
    ASSERT_EQ(::chown(file.c_str(), owner, 0), 0);
    fs::permissions(file, perms);
  }

  TempDir root_;
  // Must stay below root_: members are initialized in the order of their declaration, and this one
  // uses the folder's path.
  OemModeState state_{root_.path()};
};

TEST_F(OemModeStateTest, SwitchingOnNamesTheAccountAndSwitchingOffRemovesEverything) {
  EXPECT_FALSE(state_.enabled());
  state_.enable("olga");
  EXPECT_TRUE(state_.enabled());
  EXPECT_EQ(state_.account(), "olga");
  EXPECT_EQ(state_.unit_problem(), std::nullopt);
  EXPECT_EQ(fs::canonical(state_.unit_link()), fs::canonical(state_.unit_file()));
  load_oem_mode(root_.path());
  EXPECT_TRUE(oem_mode);
  EXPECT_EQ(oem_account, "olga");

  state_.enable("olga");  // again: still one link, still on
  EXPECT_TRUE(state_.enabled());

  state_.disable();
  EXPECT_FALSE(state_.enabled());
  // symlink_status looks at the link itself. Following it would report a link left dangling as
  // gone, because its target has been removed too.
  for (const fs::path& gone : {state_.state_file(), state_.unit_file(), state_.unit_link()})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  load_oem_mode(root_.path());
  EXPECT_FALSE(oem_mode);
  EXPECT_EQ(oem_account, std::nullopt);
  state_.disable();  // switching off twice is no error
}

// The unit starts the graphical installer through the display start, in a
// session the installer takes for a kiosk, and only while the state exists.
TEST_F(OemModeStateTest, TheUnitStartsTheGraphicalInstallerAsAKioskWhileTheStateExists) {
  std::vector<std::string> exec;
  // The variables have to stay set until is_kiosk_session() is asked at the end, so their guards
  // are kept alive outside the loop.
  std::vector<std::unique_ptr<tevra_test::ScopedEnv>> environment;
  std::vector<std::string> conditions;
  for (const auto& line : split_lines(OemModeState::unit_text())) {
    if (line.rfind("ExecStart=", 0) == 0)
      exec = split_whitespace(line.substr(10));
    if (line.rfind("ConditionPathExists=", 0) == 0)
      conditions.push_back(line.substr(20));
    if (line.rfind("Environment=", 0) == 0) {
      const std::string assignment = line.substr(12);
      // The name ends at the first equals sign, so a value may hold more of them.
      const auto equals = assignment.find('=');
      environment.push_back(std::make_unique<tevra_test::ScopedEnv>(
          assignment.substr(0, equals).c_str(), assignment.substr(equals + 1)));
    }
  }
  ASSERT_GE(exec.size(), 2u);
  EXPECT_EQ(exec[0], "/usr/bin/xinit");
  EXPECT_EQ(exec[1], OemModeState::installer_program());
  EXPECT_EQ(conditions, std::vector<std::string>{OemModeState::STATE_FILE});
  EXPECT_TRUE(Utils::is_kiosk_session());
}

// Account names as long as the system's tools take them, and one longer.
const std::string kLongest = "1\naccount=" + std::string(32, 'a') + "\n";
const std::string kTooLong = "1\naccount=" + std::string(33, 'a') + "\n";

TEST_F(OemModeStateTest, OnlyAPrivateRootOwnedStateInItsFormCounts) {
  struct Case {
    std::string text;
    uid_t owner;
    fs::perms perms;
    std::optional<std::string> account;
    bool on;
  };
  // The refused rows depart from the accepted ones in owner, permissions or text. 0664 adds the
  // group's write bit and 0646 that of others, while the stricter 0600 is accepted. In the text, a
  // missing account, a capital letter, trailing words, a missing last line feed or a 33rd letter
  // is enough to leave the mode off.
  const Case cases[] = {
      {"1\n", 0, fs::perms(0644), std::nullopt, false},
      {"1\naccount=olga\n", 0, fs::perms(0600), "olga", true},
      {"1\naccount=olga\n", 65534, fs::perms(0644), std::nullopt, false},
      {"1\naccount=olga\n", 0, fs::perms(0664), std::nullopt, false},
      {"1\naccount=olga\n", 0, fs::perms(0646), std::nullopt, false},
      {"yes\n", 0, fs::perms(0644), std::nullopt, false},
      {"1\naccount=Olga\n", 0, fs::perms(0644), std::nullopt, false},
      {"1\naccount=olga; reboot\n", 0, fs::perms(0644), std::nullopt, false},
      {"1\naccount=olga", 0, fs::perms(0644), std::nullopt, false},
      {"1\nuser=olga\n", 0, fs::perms(0644), std::nullopt, false},
      {kLongest, 0, fs::perms(0644), std::string(32, 'a'), true},
      {kTooLong, 0, fs::perms(0644), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_state(c.text, c.owner, c.perms);
    EXPECT_EQ(state_.enabled(), c.on);
    EXPECT_EQ(state_.account(), c.account);
    load_oem_mode(root_.path());
    EXPECT_EQ(oem_mode, c.on);
  }
  fs::remove(state_.state_file());
  fs::create_symlink(root_.write("elsewhere", "1\n"), state_.state_file());
  EXPECT_FALSE(state_.enabled());
}

// Whatever keeps the unit from starting the installer keeps the mode off,
// and the error names the path.
TEST_F(OemModeStateTest, AUnitThatCannotBeReadyLeavesTheModeOff) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string named;
  };
  // installer_program() is an absolute path, and joining an absolute path would drop root_ and
  // name the real system's file. relative_path() removes the leading slash first.
  const fs::path program = root_ / fs::path(OemModeState::installer_program()).relative_path();
  const Case cases[] = {
      {"unit path taken by a folder",
       [&] { root_.write(fs::relative(state_.unit_file(), root_.path()) / "x", ""); },
       state_.unit_file().string()},
      {"installer not installed", [&] { fs::remove(program); }, program.string()},
      {"no xinit", [&] { fs::remove(root_ / "usr/bin/xinit"); }, "xinit"},
      {"no X server", [&] { fs::remove(root_ / "usr/bin/Xorg"); }, "xserver-xorg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    // The message has to be looked at, so the exception is caught by hand; ADD_FAILURE is reached
    // only when enable() returns normally.
    try {
      state_.enable("olga");
      ADD_FAILURE() << "switched on";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    EXPECT_FALSE(state_.enabled());
    EXPECT_FALSE(fs::exists(fs::symlink_status(state_.unit_link())));
    // In the first case the unit path is a folder with a file in it, which a plain remove would
    // refuse. Programs are put back as well, so each case starts with only its own fault.
    fs::remove_all(state_.unit_file());
    tevra_test::install_oem_unit_programs(root_);
  }
  // The state file holds one entry per line, so a line break in the name would add a line of its
  // own.
  EXPECT_THROW(state_.enable("olga\nroot"), std::runtime_error);
  EXPECT_FALSE(state_.enabled());
}

TEST_F(OemModeStateTest, UnitProblemsNameWhatKeepsTheOEMConfigurationFromStarting) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* named;
  };
  // Each row damages a mode that was switched on properly just before, and names the words that
  // must appear in the reported problem.
  const Case cases[] = {
      {"unit removed", [&] { fs::remove(state_.unit_file()); }, "is missing"},
      {"unit rewritten",
       [&] { root_.write(fs::relative(state_.unit_file(), root_.path()), "[Unit]\n"); },
       "is not the one"},
      {"unit disabled", [&] { fs::remove(state_.unit_link()); }, "is not enabled"},
      {"installer removed",
       [&] { fs::remove(root_ / fs::path(OemModeState::installer_program()).relative_path()); },
       "is not installed"},
      {"state check removed",
       [&] { fs::remove(root_ / fs::path(OemModeState::check_program()).relative_path()); },
       "tevra-installer-oem-check is not installed"},
      {"link replaced by a copy",
       [&] {
         // The copy has the right name and text, but it is not a link to the unit.
         fs::remove(state_.unit_link());
         fs::copy_file(state_.unit_file(), state_.unit_link());
       },
       "is not enabled"},
      {"link to another unit of the same text",
       [&] {
         // The text is the same in both units, so this is noticed only by checking where the link
         // leads.
         fs::remove(state_.unit_link());
         fs::create_symlink(
             root_.write("etc/systemd/system/other.service", OemModeState::unit_text()),
             state_.unit_link());
       },
       "is not enabled"},
      {"xinit removed", [&] { fs::remove(root_ / "usr/bin/xinit"); }, "package xinit"},
      {"X server removed", [&] { fs::remove(root_ / "usr/bin/Xorg"); }, "package xserver-xorg"},
      {"xinit not executable", [&] { fs::permissions(root_ / "usr/bin/xinit", fs::perms(0644)); },
       "usr/bin/xinit is not executable"},
      {"X server a folder",
       [&] {
         // A folder usually has execute bits, so a test of the permission alone would accept it.
         fs::remove(root_ / "usr/bin/Xorg");
         fs::create_directory(root_ / "usr/bin/Xorg");
       },
       "usr/bin/Xorg is not executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_.enable("olga");
    c.spoil();
    const auto problem = state_.unit_problem();
    // Stops here when no problem is reported, since the next line reads the optional's value.
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.named), std::string::npos) << *problem;
    state_.disable();
    tevra_test::install_oem_unit_programs(root_);
  }
}

// The state goes first: once it is gone the mode is off, even when the unit
// cannot be removed after it (the unit then no longer starts).
TEST_F(OemModeStateTest, SwitchingOffEndsTheModeBeforeTheUnitGoes) {
  state_.enable("olga");
  fs::remove(state_.unit_file());
  // A folder that is not empty cannot be unlinked, so the removal of the unit is bound to fail.
  root_.write(fs::relative(state_.unit_file(), root_.path()) / "x", "");
  EXPECT_THROW(state_.disable(), std::runtime_error);
  EXPECT_FALSE(state_.enabled());
  EXPECT_FALSE(fs::exists(state_.state_file()));
}

// A state that cannot be handed over to a buyer is named as such, so that
// the mode can be switched on again in its place.
TEST_F(OemModeStateTest, AStateFileThatDoesNotCountIsNamed) {
  EXPECT_EQ(state_.state_problem(), std::nullopt);
  struct Case {
    const char* text;
    // Null stands for a state that is in order, where no problem may be reported.
    const char* named;
  };
  const Case cases[] = {
      {"1\n", "names no account"},
      {"yes\n", "is not one this system writes"},
      {"1\naccount=olga\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_state(c.text);
    const auto problem = state_.state_problem();
    if (!c.named) {
      EXPECT_EQ(problem, std::nullopt);
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.named), std::string::npos) << *problem;
    EXPECT_NE(problem->find(state_.state_file().string()), std::string::npos) << *problem;
  }
}

// The check looks at the name itself: a link is refused whatever it leads to.
TEST_F(OemModeStateTest, OnlyARegularFileOfRootsThatNoOneElseMayWriteIsTrusted) {
  const fs::path file = root_.write("file", "1\n");
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  fs::permissions(file, fs::perms(0644));
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    bool trusted;
  };
  // The files are made by functions called in the loop, each just before its check. All start out
  // owned by root because the test runs as root, so the permission rows differ from the first in
  // nothing but the write bit.
  const Case cases[] = {
      {"root's file", [&] { return file; }, true},
      {"a link to it",
       [&] {
         fs::create_symlink(file, root_ / "link");
         return root_ / "link";
       },
       false},
      {"a folder", [&] { return root_.path(); }, false},
      {"nothing", [&] { return root_ / "missing"; }, false},
      {"group may write",
       [&] {
         const fs::path other = root_.write("group", "1\n");
         fs::permissions(other, fs::perms(0664));
         return other;
       },
       false},
      {"another owner",
       [&] {
         const fs::path other = root_.write("other", "1\n");
         EXPECT_EQ(::chown(other.c_str(), 65534, 0), 0);
         return other;
       },
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_root_owned_private_file(c.make()), c.trusted) << c.what;
}

// The unit the switch writes takes the first console for the installer: it
// comes before the display manager, in place of the console login, and
// starts the installer on its own X server there.
TEST_F(OemModeStateTest, TheWrittenUnitStartsTheInstallerOnTheFirstConsolesXServer) {
  state_.enable("olga");
  // Collects the words behind each key over all lines, so a key given twice adds to the same list.
  // Section headers have no equals sign and are passed over.
  std::map<std::string, std::vector<std::string>> words;
  for (const auto& line : tevra_test::lines_of(state_.unit_file())) {
    const auto equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    for (auto& word : split_whitespace(line.substr(equals + 1)))
      words[line.substr(0, equals)].push_back(word);
  }
  const auto has = [&](const std::string& key, const std::string& word) {
    // Indexing the map adds an empty list for a key that is absent, so the check fails without
    // throwing.
    return std::ranges::find(words[key], word) != words[key].end();
  };
  EXPECT_TRUE(has("Before", "display-manager.service"));
  EXPECT_TRUE(has("Conflicts", "getty@tty1.service"));
  // The whole command is compared, order included: xinit hands what follows "--" to the X server,
  // here the display, the terminal and the switch that turns off TCP connections.
  EXPECT_EQ(words["ExecStart"],
            (std::vector<std::string>{"/usr/bin/xinit", OemModeState::installer_program(), "--",
                                      ":0", "vt1", "-nolisten", "tcp"}));
  EXPECT_EQ(words["WantedBy"], std::vector<std::string>{"multi-user.target"});
}

// A power cut at any point leaves a mode that is off or a mode whose unit is
// ready: the unit is in place and checked before the state, and each removal
// is on disk before the next one.
TEST_F(OemModeStateTest, TheStateComesAfterTheCheckedUnitAndEveryRemovalIsSynced) {
  // The weak form also accepts paths whose last parts do not exist.
  const auto canonical = [](const fs::path& p) { return fs::weakly_canonical(p).string(); };
  const std::string program =
      canonical(root_ / fs::path(OemModeState::installer_program()).relative_path());
  // Starts only now, so the calls made while the fixture was set up are not in the list.
  CallRecording recording;
  state_.enable("olga");
  const auto on = recording.take();
  // Gives the position of the first matching call. A call that is absent is reported and gets the
  // position after the last one.
  const auto at = [&](const std::string& call) {
    const auto found = std::ranges::find(on, call);
    EXPECT_NE(found, on.end()) << call;
    return found - on.begin();
  };
  EXPECT_LT(at("rename " + state_.unit_file().string()), at("access " + program));
  EXPECT_LT(at("rename " + state_.unit_link().string()), at("access " + program));
  EXPECT_LT(at("access " + program), at("rename " + state_.state_file().string()));

  state_.disable();
  // Removing a name changes the folder that holds it, so it is the folder that must be synced for
  // the removal to last.
  const auto folder = [&](const fs::path& p) { return "fsync " + canonical(p.parent_path()); };
  // The full list must match, so an extra or swapped call fails too. The link goes before the unit
  // it leads to, so it is not left dangling between the two steps.
  EXPECT_EQ(recording.take(), (std::vector<std::string>{
                                  "unlink " + state_.state_file().string(),
                                  folder(state_.state_file()),
                                  "unlink " + state_.unit_link().string(),
                                  folder(state_.unit_link()),
                                  "unlink " + state_.unit_file().string(),
                                  folder(state_.unit_file()),
                              }));
}

TEST_F(OemModeStateTest, AnAccountNameOverTheSystemsLimitIsRefused) {
  EXPECT_THROW(state_.enable(std::string(33, 'a')), std::runtime_error);
  EXPECT_FALSE(state_.enabled());
  state_.enable(std::string(32, 'a'));
  EXPECT_EQ(state_.account(), std::string(32, 'a'));
}

}  // namespace
}  // namespace tevra_installer
