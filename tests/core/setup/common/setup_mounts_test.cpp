// An installation asked to end while its target is really mounted: a file
// system on a loop device over an image the test creates, mounted under a
// folder of the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/setup/common/setup.h"
#include "tests/support/disk_corpus.h"
#include "tests/support/loop_disk.h"
#include "tests/support/setup_support.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

// Mount points of the kernel's table at or below the folder.
std::vector<std::string> mounts_below(const std::string& folder) {
  std::vector<std::string> found;
  std::ifstream table("/proc/self/mounts");
  std::string device, mountpoint, rest;
  while (table >> device >> mountpoint && std::getline(table, rest)) {
    if (mountpoint == folder || mountpoint.starts_with(folder + "/"))
      found.push_back(mountpoint);
  }
  return found;
}

// Whatever a failing run left mounted goes before the loop device does.
struct UnmountLeftovers {
  std::string target;
  ~UnmountLeftovers() {
    if (!mounts_below(target).empty())
      run_command({"umount", "--recursive", "--lazy", target}, {.expect_success = false});
  }
};

// A disk step that mounts the disk as the root of the target and a private
// /dev over the target's, as the boot menu's step does, and then runs a
// command that asks the installer to end and would go on for minutes.
class MountedDisk : public DiskInstall {
 public:
  explicit MountedDisk(std::string device) : device_(std::move(device)) {}
  void check_supported() const override {}
  void create_partitions() override {}
  void mount_partitions() override {
    mount_in_target({device_}, "/");
    chroot.create_directories("/dev");
    mount_in_target({"-t", "tmpfs", "-o", "mode=0755,size=1m", "tevra-dev"}, "/dev");
  }
  void debootstrap() override {
    mounted = mounts_below(chroot.chroot());
    run_command(tevra_test::ask_installer_to_end(SIGTERM) + "; sleep 300");
  }

  // What was mounted when the installer was asked to end.
  std::vector<std::string> mounted;

 private:
  std::string device_;
};

}  // namespace

// The commands that undo the mounts still run once the installer was asked
// to end, so nothing of the run stays mounted.
TEST(Setup, ARunAskedToEndLeavesNothingMounted) {
  if (!tevra_test::LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  tevra_test::LoopDisk disk(32ull << 20,
                            {.partition_scan = false, .prepare = [](const std::string& image) {
                               tevra_test::run_quietly({"mkfs.ext4", "-q", "-F", image});
                             }});
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string target = (dir / "target").string();
  std::filesystem::create_directories(target);
  UnmountLeftovers leftovers{target};
  tevra_test::SetupSettings settings(target);
  tevra_installer::Setup setup;
  auto owned = std::make_unique<MountedDisk>(disk.device());
  MountedDisk& step = *owned;
  setup.disk = std::move(owned);
  tevra_test::LogSpy log;
  tevra_test::SignalRecorder recorder;

  setup.setup();

  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr(
                               "Installation failed: The installer was asked to end (SIGTERM)")));
  EXPECT_EQ(step.mounted, (std::vector<std::string>{target, target + "/dev"}));
  EXPECT_THAT(mounts_below(target), ::testing::IsEmpty());
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
}
