// One installation per target folder: the lock as another process holds it,
// and what each kind of installation does when it finds the lock taken.
#include "core/setup/common/target_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/setup/archive/setup.h"
#include "core/setup/common/setup.h"
#include "core/setup/e2k8c/setup.h"
#include "core/translator.h"
#include "tests/support/lock_holder.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
namespace fs = std::filesystem;

namespace {

using Calls = tevra_test::CommandCalls;

// What a refusal of a target says to do while another installation holds
// `held`.
std::string wait_or_choose(const std::string& held) {
  return ". Wait until that installation ends, or choose another target folder, neither inside " +
         held + " nor above it";
}

std::string in_use_by(const std::string& target, pid_t pid, const std::string& program) {
  return "The target folder " + target + " is used by another installation: process " +
         std::to_string(pid) + " (" + program + ")" + wait_or_choose(target);
}

// The refusal of a target inside or above the one `pid` holds ("lies inside"
// or "contains").
std::string nested_in_use(const std::string& target, const std::string& relation,
                          const std::string& held, pid_t pid,
                          const std::string& program = "target_locker") {
  return "The target folder " + target + " " + relation + " " + held +
         ", the target folder of another installation: process " + std::to_string(pid) + " (" +
         program + ")" + wait_or_choose(held);
}

// The name the kernel keeps for this process, by which a refusal names it.
std::string own_program() {
  std::string program;
  std::getline(std::ifstream("/proc/self/comm"), program);
  return program;
}

fs::path lock_file(const std::string& target) {
  return TargetLock::folder() / TargetLock::file_name(target);
}

// The refusal a lock of the target meets, or none when it is taken.
std::optional<std::string> refusal_of(const std::string& target,
                                      const fs::path& folder = TargetLock::folder()) {
  try {
    TargetLock lock(target, folder);
    return std::nullopt;
  } catch (const TranslatableError& e) {
    return e.what();
  }
}

// The lock folder's names give the targets back: a "-" in a folder's name
// must not read as the "/" between two folders.
TEST(TargetLock, EachTargetFolderHasALockFileOfItsOwn) {
  const std::vector<std::string> targets{"/target",        "/var/tmp/a-b", "/var/tmp/a/b",
                                         "/var/tmp/a%2Db", "/var/tmp/a b", "/var/tmp/a\nb"};
  std::set<std::string> names;
  for (const auto& target : targets)
    names.insert(TargetLock::file_name(target));
  EXPECT_EQ(names.size(), targets.size());
  EXPECT_FALSE(names.contains(TargetLock::kGuard));
}

// Another process that holds the target is named by its number and its
// program. Killed, it keeps nothing: the kernel lets its lock go, and the
// next installation takes it and removes the file when it lets it go.
TEST(TargetLock, AnotherProcessHoldingTheTargetIsNamedAndAKilledOneBlocksNothing) {
  const std::string target = tevra_test::unused_target() + "-held";
  tevra_test::LockHolder holder(target);
  EXPECT_EQ(refusal_of(target), in_use_by(target, holder.pid(), "target_locker"));
  holder.kill();
  EXPECT_TRUE(fs::exists(lock_file(target)));
  EXPECT_EQ(refusal_of(target), std::nullopt);
  EXPECT_FALSE(fs::exists(lock_file(target)));
}

// One run's cleanup unmounts everything below its target, and a run mounts
// its root where the other's system lies: a target inside or above one that
// another installation holds is refused, naming the holder and its folder.
// Folders whose names only begin alike do not nest, nor does "a-b" with "a".
TEST(TargetLock, ATargetInsideOrAboveAHeldOneIsRefusedNamingTheHolder) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string d = dir.path().string();
  struct Case {
    std::string held;
    std::string asked;
    std::string relation;  // empty: the asked target is taken
  };
  const Case cases[] = {
      {d + "/outer", d + "/outer/inner", "lies inside"},
      {d + "/outer", d + "/outer/x/y", "lies inside"},
      {d + "/outer/inner", d + "/outer", "contains"},
      {d + "/outer/x/y", d + "/outer", "contains"},
      {d + "/a", d + "/ab", ""},
      {d + "/ab", d + "/a", ""},
      {d + "/a-b", d + "/a", ""},
      {d + "/a", d + "/a-b", ""},
  };
  for (const auto& [held, asked, relation] : cases) {
    SCOPED_TRACE(held + " held, " + asked + " asked");
    tevra_test::LockHolder holder(held);
    if (relation.empty())
      EXPECT_EQ(refusal_of(asked), std::nullopt);
    else
      EXPECT_EQ(refusal_of(asked), nested_in_use(asked, relation, held, holder.pid()));
  }
}

// Whether the process waits for a lock: a line of /proc/locks such as
// "3: -> FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF".
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, advice, access;
    pid_t waiter = 0;
    if (fields >> number >> arrow >> kind >> advice >> access >> waiter && arrow == "->" &&
        waiter == pid)
      return true;
  }
  return false;
}

// Two nested installations that start at the same instant: the other one
// starts when this one has found no nested target held and has not yet taken
// its own lock. It waits for the lock folder and then finds this one holding
// its target; were the folder let go sooner, it would find nothing held and
// both would run.
TEST(TargetLock, ANestedInstallationStartingWhileTheLockIsTakenWaitsAndIsRefused) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string outer = (dir / "outer").string();
  const std::string inner = outer + "/inner";
  struct Case {
    std::string ours;
    std::string theirs;
    std::string relation;
  };
  const Case cases[] = {{outer, inner, "lies inside"}, {inner, outer, "contains"}};
  for (const auto& [ours, theirs, relation] : cases) {
    SCOPED_TRACE(ours + " taken, " + theirs + " asked meanwhile");
    std::optional<tevra_test::LockerProcess> other;
    const auto start_other = [&, &theirs = theirs] {
      other.emplace(theirs);
      // Until it waits for a lock, or has got past every lock and says so.
      pollfd said{other->output(), POLLIN, 0};
      while (!waits_for_a_lock(other->pid()) && ::poll(&said, 1, 10) == 0) {
      }
    };
    TargetLock lock(ours, TargetLock::folder(), start_other);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->line(),
              nested_in_use(theirs, relation, ours, ::getpid(), own_program()) + "\n");
  }
}

// Whose the lock folder must be, as a refusal names it.
std::string installers_user() {
  return tevra_test::is_root() ? "root" : "uid " + std::to_string(::geteuid());
}

// The refusal of a lock folder, saying what it is and what it must be.
std::string foreign_folder(const fs::path& folder, const std::string& found) {
  const std::string owner = installers_user();
  return "The lock folder " + folder.string() + " of the target folders cannot be used: " + found +
         "; it must be a folder of " + owner + " that only " + owner + " can write";
}

// Whoever can make a file in the lock folder can hold any target and keep
// every installation out: a folder that is a link, not a folder, another
// user's, or one that others can write is not used. A missing one is made,
// and others cannot write it whatever the file mode mask lets through.
TEST(TargetLock, TheLockFolderIsOneThatOnlyTheInstallersUserCanWrite) {
  tevra_test::TempDir dir;
  const std::string target = "/var/tmp/target";
  fs::create_directory(dir / "real");
  fs::permissions(dir / "real", fs::perms(0755));
  fs::create_directory_symlink(dir / "real", dir / "link");
  dir.write("file", "");
  const std::string mine = "it is owned by uid " + std::to_string(::geteuid());
  std::vector<std::pair<std::string, std::string>> refused{
      {"link", "it is a symbolic link"},
      {"file", "it is not a folder"},
      {"sticky", mine + ", mode 1777"},
      {"group", mine + ", mode 0775"},
  };
  for (const auto& [name, mode] : {std::pair{"sticky", 01777}, std::pair{"group", 0775}}) {
    fs::create_directory(dir / name);
    fs::permissions(dir / name, fs::perms(mode));
  }
  if (tevra_test::is_root()) {
    fs::create_directory(dir / "nobody");
    fs::permissions(dir / "nobody", fs::perms(0755));
    ASSERT_EQ(::chown((dir / "nobody").c_str(), 65534, 65534), 0);
    refused.emplace_back("nobody", "it is owned by uid 65534, mode 0755");
  }
  for (const auto& [name, found] : refused)
    EXPECT_EQ(refusal_of(target, dir / name), foreign_folder(dir / name, found));
  EXPECT_EQ(refusal_of(target, dir / "real"), std::nullopt);

  const mode_t mask = ::umask(0);
  const auto made = refusal_of(target, dir / "made");
  ::umask(mask);
  EXPECT_EQ(made, std::nullopt);
  EXPECT_EQ(
      fs::status(dir / "made").permissions() & (fs::perms::group_write | fs::perms::others_write),
      fs::perms::none);
  EXPECT_EQ(refusal_of(target, dir / "none" / "locks"),
            "The lock folder " + (dir / "none" / "locks").string() +
                " of the target folders cannot be used: No such file or directory");
}

// A link planted at the name of a lock file or of the folder's guard would
// have the installer make, lock or remove the file it points to.
TEST(TargetLock, ALinkInTheLockFolderIsNotFollowed) {
  const std::string target = "/var/tmp/target";
  for (const std::string& name : {TargetLock::file_name(target), std::string(TargetLock::kGuard),
                                  TargetLock::file_name(target + "/inner")}) {
    SCOPED_TRACE(name);
    tevra_test::TempDir dir;
    const fs::path folder = dir / "locks";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    fs::create_symlink(dir / "victim", folder / name);
    EXPECT_EQ(refusal_of(target, folder),
              "The lock file " + (folder / name).string() +
                  " of the target folder cannot be used: Too many levels of symbolic links");
    EXPECT_FALSE(fs::exists(dir / "victim"));
    EXPECT_TRUE(fs::is_symlink(folder / name));
  }
}

// A refusal is read in the installer's language, the C library's reason in
// it too.
TEST(TargetLock, RefusalsAreShownInTheInstallersLanguage) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string outer = (dir / "outer").string();
  const fs::path missing = dir / "none" / "locks";
  const fs::path open = dir / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms(0777));
  tevra_test::LockHolder holder(outer);
  const auto shown = [](const std::string& target, const fs::path& folder) {
    try {
      TargetLock lock(target, folder);
      return std::string();
    } catch (const TranslatableError& e) {
      return translate(e.text());
    }
  };
  Translator::change_locale("ru_RU");
  const std::string nested = shown(outer + "/inner", TargetLock::folder());
  const std::string unusable = shown(outer, missing);
  const std::string foreign = shown(outer, open);
  Translator::reset();
  EXPECT_EQ(nested, "Целевая папка " + outer + "/inner находится внутри " + outer +
                        ", целевой папки другой установки: процесс " +
                        std::to_string(holder.pid()) +
                        " (target_locker). Дождитесь окончания этой установки или выберите "
                        "другую целевую папку: не внутри " +
                        outer + " и не содержащую её");
  EXPECT_EQ(unusable, "Не удаётся использовать папку блокировок " + missing.string() +
                          " целевых папок: Нет такого файла или папки");
  const std::string owner = installers_user();
  EXPECT_EQ(foreign, "Не удаётся использовать папку блокировок " + open.string() +
                         " целевых папок: её владелец — uid " + std::to_string(::geteuid()) +
                         ", права доступа 0777; нужна папка пользователя " + owner +
                         ", в которую может писать только " + owner);
}

// The kernel grants a process every fcntl lock it asks for, and the release
// of a second one would end the first: within the installer a second hold
// of the target or of a folder inside or above it is refused, naming the
// installer, and the first keeps others out.
TEST(TargetLock, ASecondHoldInTheSameProcessIsRefusedAndTheFirstStays) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string target = (dir / "target").string();
  auto first = std::make_unique<TargetLock>(target);
  const std::string program = own_program();
  EXPECT_EQ(refusal_of(target), in_use_by(target, ::getpid(), program));
  EXPECT_EQ(refusal_of(target + "/inner"),
            nested_in_use(target + "/inner", "lies inside", target, ::getpid(), program));
  EXPECT_EQ(refusal_of(dir.path().string()),
            nested_in_use(dir.path().string(), "contains", target, ::getpid(), program));
  EXPECT_THROW(tevra_test::LockHolder{target}, std::runtime_error);
  first.reset();
  EXPECT_NO_THROW(tevra_test::LockHolder{target});
}

// A disk step of the given kind whose programs are recorded, over a mount
// table of the test's own, on a machine whose boot loader the installer can
// set up.
template <typename Disk>
class RecordedDisk : public Disk {
 public:
  RecordedDisk(const fs::path& mounts, Calls& calls) {
    this->mount_table = mounts;
    this->runner = [&calls](const std::vector<std::string>& argv, const RunOptions&) {
      calls.push_back(argv);
      return CommandResult(0, {}, {});
    };
  }
  void check_supported() const override {}
};

// The step at which a run of the kind failed, and why.
template <typename SetupType, typename Disk>
std::string failed_step(const fs::path& mounts, Calls& calls) {
  SetupType setup;
  setup.disk = std::make_unique<RecordedDisk<Disk>>(mounts, calls);
  return tevra_test::failure_of_run(setup);
}

// What lies mounted under a target another installation holds is that
// installation's, and so is what lies under a folder inside the target or
// above it: every kind of installation that mounts is refused at once,
// naming the holder, and unmounts nothing, not even on its way out. Once the
// holder is killed, a run takes the target and clears what it finds there.
TEST(Setup, AnInstallationIntoATargetInUseIsRefusedBeforeItUnmountsAnything) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string target = (dir / "target").string();
  tevra_test::SetupSettings settings(target);
  const fs::path mounts = dir.write(
      "mounts", "/dev/loop7p1 " + target + " ext4 rw 0 0\nproc " + target + "/proc proc rw 0 0\n");
  using Run = std::string (*)(const fs::path&, Calls&);
  const std::pair<const char*, Run> kinds[] = {
      {"common", failed_step<tevra_installer::Setup, DiskInstall>},
      {"archive", failed_step<SetupArchive, DiskInstallArchive>},
      {"Elbrus-8C", failed_step<SetupE2K8C, DiskInstallE2K8C>},
  };
  const std::pair<std::string, std::string> held_folders[] = {
      {dir.path().string(), "lies inside"}, {target + "/home", "contains"}, {target, ""}};
  std::unique_ptr<tevra_test::LockHolder> holder;
  for (const auto& [held, relation] : held_folders) {
    SCOPED_TRACE(held);
    holder.reset();
    holder = std::make_unique<tevra_test::LockHolder>(held);
    const std::string refusal = relation.empty()
                                    ? in_use_by(target, holder->pid(), "target_locker")
                                    : nested_in_use(target, relation, held, holder->pid());
    for (const auto& [kind, run] : kinds) {
      SCOPED_TRACE(kind);
      Calls calls;
      EXPECT_THAT(
          run(mounts, calls),
          ::testing::AllOf(::testing::StartsWith("Checking the settings before the disks: "),
                           ::testing::HasSubstr(refusal)));
      EXPECT_EQ(calls, Calls{});
    }
  }

  holder->kill();
  Calls calls;
  EXPECT_THAT((failed_step<tevra_installer::Setup, DiskInstall>(mounts, calls)),
              ::testing::Not(::testing::HasSubstr("another installation")));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"umount", target + "/proc"}));
}

}  // namespace
