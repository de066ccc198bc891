// One installation per target folder: the lock as another process holds it,
// and what each kind of installation does when it finds the lock taken.
#include "core/setup/common/target_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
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

std::string in_use_by(const std::string& target, pid_t pid, const std::string& program) {
  return "The target folder " + target + " is used by another installation: process " +
         std::to_string(pid) + " (" + program + ")";
}

// The refusal a lock of the target meets, or none when it is taken.
std::optional<std::string> refusal_of(const std::string& target) {
  try {
    TargetLock lock(target);
    return std::nullopt;
  } catch (const TranslatableError& e) {
    return e.what();
  }
}

// A "-" in a folder's name must not read as the "/" between two folders.
TEST(TargetLock, EachTargetFolderHasALockFileOfItsOwn) {
  const std::vector<std::string> targets{"/target",        "/var/tmp/a-b", "/var/tmp/a/b",
                                         "/var/tmp/a%2Db", "/var/tmp/a b", "/var/tmp/a\nb"};
  std::set<fs::path> files;
  for (const auto& target : targets) {
    const fs::path file = TargetLock::file_of(target);
    EXPECT_EQ(file.parent_path(), TargetLock::kFolder) << target;
    files.insert(file);
  }
  EXPECT_EQ(files.size(), targets.size());
}

// Another process that holds the target is named by its number and its
// program. Killed, it keeps nothing: the kernel lets its lock go, and the
// next installation takes it and removes the file when it lets it go.
TEST(TargetLock, AnotherProcessHoldingTheTargetIsNamedAndAKilledOneBlocksNothing) {
  const std::string target = tevra_test::unused_target() + "-held";
  tevra_test::LockHolder holder(target);
  EXPECT_EQ(refusal_of(target), in_use_by(target, holder.pid(), "target_locker"));
  holder.kill();
  EXPECT_TRUE(fs::exists(TargetLock::file_of(target)));
  EXPECT_EQ(refusal_of(target), std::nullopt);
  EXPECT_FALSE(fs::exists(TargetLock::file_of(target)));
}

// The kernel grants a process every fcntl lock it asks for, and the release
// of a second one would end the first: within the installer a second hold
// is refused, naming the installer, and the first keeps others out.
TEST(TargetLock, ASecondHoldInTheSameProcessIsRefusedAndTheFirstStays) {
  const std::string target = tevra_test::unused_target() + "-twice";
  auto first = std::make_unique<TargetLock>(target);
  std::string program;
  std::getline(std::ifstream("/proc/self/comm"), program);
  EXPECT_EQ(refusal_of(target), in_use_by(target, ::getpid(), program));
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
// installation's: every kind of installation that mounts is refused at once,
// naming the holder, and unmounts nothing, not even on its way out. Once the
// holder is killed, a run takes the target and clears what it finds there.
TEST(Setup, AnInstallationIntoATargetInUseIsRefusedBeforeItUnmountsAnything) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string target = (dir / "target").string();
  tevra_test::SetupSettings settings(target);
  const fs::path mounts = dir.write(
      "mounts", "/dev/loop7p1 " + target + " ext4 rw 0 0\nproc " + target + "/proc proc rw 0 0\n");
  auto holder = std::make_unique<tevra_test::LockHolder>(target);
  const std::string refusal = in_use_by(target, holder->pid(), "target_locker");
  using Run = std::string (*)(const fs::path&, Calls&);
  const std::pair<const char*, Run> kinds[] = {
      {"common", failed_step<tevra_installer::Setup, DiskInstall>},
      {"archive", failed_step<SetupArchive, DiskInstallArchive>},
      {"Elbrus-8C", failed_step<SetupE2K8C, DiskInstallE2K8C>},
  };
  for (const auto& [kind, run] : kinds) {
    SCOPED_TRACE(kind);
    Calls calls;
    EXPECT_THAT(run(mounts, calls),
                ::testing::AllOf(::testing::StartsWith("Checking the settings before the disks: "),
                                 ::testing::HasSubstr(refusal)));
    EXPECT_EQ(calls, Calls{});
  }

  holder->kill();
  Calls calls;
  EXPECT_THAT((failed_step<tevra_installer::Setup, DiskInstall>(mounts, calls)),
              ::testing::Not(::testing::HasSubstr("used by another installation")));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"umount", target + "/proc"}));
}

}  // namespace
