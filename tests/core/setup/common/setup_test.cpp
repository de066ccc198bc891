#include "core/setup/common/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/setup/archive/setup.h"
#include "core/setup/e2k8c/setup.h"
#include "core/setup/mips/setup.h"
#include "tests/support/setup_support.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

// A run that fails reports the stage and the error through one finished
// call, never through an exception, and leaves nothing mounted: what an
// earlier run left under the target is undone first, and again after the
// failure.
TEST(Setup, AFailedRunNamesItsStageAndLeavesNothingMounted) {
  tevra_test::TempDir dir;
  const std::string target = (dir / "target").string();
  tevra_test::SetupSettings settings(target);
  dir.write("mounts",
            "/dev/loop7p1 " + target + " ext4 rw 0 0\nproc " + target + "/proc proc rw 0 0\n");
  tevra_installer::Setup common;
  SetupArchive archive;
  for (tevra_installer::Setup* setup : {&common, static_cast<tevra_installer::Setup*>(&archive)}) {
    std::vector<std::vector<std::string>> calls;
    setup->disk->mount_table = dir / "mounts";
    setup->disk->runner = [&](const std::vector<std::string>& argv, const RunOptions&) {
      calls.push_back(argv);
      return CommandResult(0, {}, {});
    };
    std::vector<int> values;
    std::vector<InstallationStatus> finished;
    ProgressManager::set_progress_callback(
        [&](int value, const std::string&) { values.push_back(value); });
    ProgressManager::set_finished_callback(
        [&](InstallationStatus& status) { finished.push_back(status); });
    tevra_test::LogSpy log;

    // No disk layout was chosen.
    EXPECT_NO_THROW(setup->setup());

    EXPECT_EQ(values, std::vector<int>{0});
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].error);
    EXPECT_EQ(finished[0].failed_steps,
              std::vector<std::string>{"Disk partitioning: std::logic_error: The setting "
                                       "SettingsManager::disk_layout has not been created"});
    const std::vector<std::string> umount_proc{"umount", target + "/proc"};
    const std::vector<std::string> umount_root{"umount", target};
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{umount_proc, umount_root, umount_proc,
                                                            umount_root}));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find("disk_layout has not been created"), std::string::npos)
        << log.lines().back();
  }
}

TEST(Setup, MachineVariantsDifferOnlyInTheirDiskStep) {
  tevra_test::SetupSettings settings;
  SetupMIPS mips;
  SetupArchive archive;
  EXPECT_EQ(typeid(*mips.disk), typeid(DiskInstallMIPS));
  EXPECT_EQ(typeid(*archive.disk), typeid(DiskInstallArchive));
  EXPECT_EQ(typeid(*mips.user), typeid(UserInstall));
  EXPECT_EQ(typeid(*archive.hostname), typeid(HostnameInstall));
}

namespace {

using Calls = tevra_test::CommandCalls;

// Collects what a setup reports through ProgressManager while alive.
struct Reports {
  Reports() {
    ProgressManager::set_finished_callback(
        [this](InstallationStatus& status) { finished.push_back(status); });
  }
  ~Reports() { ProgressManager::set_finished_callback(nullptr); }
  std::vector<InstallationStatus> finished;
};

// Notes whether the disk step began to write the disks.
template <typename Base>
class PartitioningSpy : public Base {
 public:
  void create_partitions() override { started = true; }
  bool started = false;
};

}  // namespace

// Asked to end in the middle of a step (the base system's extraction here),
// an installation stops the command, undoes its mounts and reports a failed
// run; the installer ends by the signal afterwards. The Elbrus-8C run, which
// otherwise leaves a failure as it is, undoes its mounts too.
TEST(Setup, ARunAskedToEndUndoesItsMountsAndReportsAFailure) {
  tevra_test::TempDir dir;
  const std::string target = (dir / "target").string();
  tevra_test::SetupSettings settings(target);
  dir.write("mounts",
            "/dev/loop7p1 " + target + " ext4 rw 0 0\nproc " + target + "/proc proc rw 0 0\n");
  Calls common_calls, e2k8c_calls;
  auto common = tevra_test::setup_asked_to_end(dir / "mounts", common_calls);
  auto e2k8c = tevra_test::setup_asked_to_end<SetupE2K8C>(dir / "mounts", e2k8c_calls);
  const std::pair<tevra_installer::Setup*, Calls*> runs[] = {{common.get(), &common_calls},
                                                             {e2k8c.get(), &e2k8c_calls}};
  for (const auto& [setup, calls] : runs) {
    SCOPED_TRACE(typeid(*setup).name());
    Reports reports;
    tevra_test::LogSpy log;
    tevra_test::SignalRecorder recorder;

    setup->setup();

    ASSERT_EQ(reports.finished.size(), 1u);
    EXPECT_TRUE(reports.finished[0].error);
    EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr(
                                 "Installation failed: tevra_installer::TerminationRequested")));
    EXPECT_EQ(*calls, (Calls{{"umount", target + "/proc"}, {"umount", target}}));
    EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
  }
}

// A machine whose boot loader the installer cannot set up is refused before
// its disks are touched, and the failure names the missing step.
TEST(Setup, AMachineWithoutItsBootLoaderStepIsRefusedBeforeTheDisks) {
  tevra_test::SetupSettings settings;
  SetupMIPS mips;
  SetupE2K8C e2k8c;
  auto mips_disk = std::make_unique<PartitioningSpy<DiskInstallMIPS>>();
  auto e2k8c_disk = std::make_unique<PartitioningSpy<DiskInstallE2K8C>>();
  const std::vector<std::pair<tevra_installer::Setup*, const bool*>> machines{
      {&mips, &mips_disk->started}, {&e2k8c, &e2k8c_disk->started}};
  mips.disk = std::move(mips_disk);
  e2k8c.disk = std::move(e2k8c_disk);
  for (const auto& [setup, partitioned] : machines) {
    SCOPED_TRACE(typeid(*setup).name());
    Reports reports;
    tevra_test::LogSpy log;

    setup->setup();

    EXPECT_FALSE(*partitioned);
    ASSERT_EQ(reports.finished.size(), 1u);
    EXPECT_TRUE(reports.finished[0].error);
    EXPECT_THAT(
        log.lines(),
        ::testing::Contains(::testing::HasSubstr("\"Bootloader installation\" is not available")));
  }
}
