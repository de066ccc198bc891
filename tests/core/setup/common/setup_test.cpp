#include "core/setup/common/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/disk/disks_layouts_manager.h"
#include "core/disk/old_disk_setting.h"
#include "core/repositories/check_activity.h"
#include "core/settings/archives.h"
#include "core/settings/disk.h"
#include "core/settings/layout.h"
#include "core/settings/security.h"
#include "core/settings/system_locale.h"
#include "core/settings/timezone.h"
#include "core/setup/archive/setup.h"
#include "core/setup/e2k8c/setup.h"
#include "core/setup/mips/setup.h"
#include "core/termination.h"
#include "core/text_utils.h"
#include "tests/support/disk_image.h"
#include "tests/support/disk_states.h"
#include "tests/support/local_http_server.h"
#include "tests/support/setup_support.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;

namespace {

// A system archive of one small file in the folder, the key of the tests'
// repositories among those its apt trusts where `trusts_tests_key`, and
// dpkg's record of the packages installed where it is given, with its
// unpacked size.
// dpkg's record of the packages installed, each as dpkg writes it.
std::string dpkg_status(const Strings& packages) {
  std::string text;
  for (const auto& package : packages) {
    text += "Package: " + package +
            "\nStatus: install ok installed\nPriority: optional\nArchitecture: amd64\n"
            "Description: a package\n of the test\n\n";
  }
  return text;
}

// The archive's dpkg records installed what `status` says; by default a
// kernel and the boot loaders, so that its installation reads no package
// source.
std::shared_ptr<ArchivesSetting> system_archive(tevra_test::TempDir& dir,
                                                std::optional<std::string> status = std::nullopt,
                                                bool trusts_tests_key = true) {
  const std::string dpkg_status = status.value_or(::dpkg_status(
      {DiskInstall::kernel_package(), "grub-pc", "grub-efi-" + DiskInstall::deb_arch()}));
  const std::string archive = (dir / "base.tar.gz").string();
  dir.write("src/etc/hostname", "tevra\n");
  if (trusts_tests_key) {
    dir.write("src/etc/apt/trusted.gpg.d/tevra-tests.asc",
              tevra_test::TestSigningKey::armored_key());
  }
  if (!dpkg_status.empty())
    dir.write("src/var/lib/dpkg/status", dpkg_status);
  run_command("tar --sort=name -C " + shell_quote((dir / "src").string()) + " -cf - . | gzip > " +
                  shell_quote(archive),
              {.enable_logging = false});
  const auto size = calculate_archive_size(archive);
  return std::make_shared<ArchivesSetting>(
      ArchiveList{std::make_shared<Archive>(ComponentId("base"), "base", "", true, true, true,
                                            std::vector<ComponentId>{}, archive, size)});
}

// A disk step that stops where the first disk would be written, noting that
// the run got there.
template <typename Disk>
class StopBeforeWriting : public Disk {
 public:
  explicit StopBeforeWriting(bool& reached) : reached_(reached) {
    this->mount_table = "/nonexistent-mount-table";
  }
  void create_partitions() override {
    reached_ = true;
    throw std::runtime_error("stopped");
  }

 private:
  bool& reached_;
};

// The one status a run reports; a failed one with no steps when it reports
// none or several.
InstallationStatus reported_status(tevra_installer::Setup& setup) {
  std::vector<InstallationStatus> finished;
  ProgressManager::set_finished_callback(
      [&](InstallationStatus& status) { finished.push_back(status); });
  setup.setup();
  ProgressManager::set_finished_callback(nullptr);
  if (finished.size() != 1)
    return InstallationStatus().fail();
  return finished[0];
}

// Runs the setup up to its first disk write: what it reports, and whether
// the disk step was reached.
template <typename SetupType, typename Disk>
std::pair<InstallationStatus, bool> status_until_writing() {
  bool reached = false;
  SetupType setup;
  setup.disk = std::make_unique<StopBeforeWriting<Disk>>(reached);
  tevra_test::LogSpy log;
  InstallationStatus status = reported_status(setup);
  return {status, reached};
}

// Runs the setup up to its first disk write; the failed step it reports,
// and whether the disk step was reached.
template <typename SetupType, typename Disk>
std::pair<std::string, bool> run_until_writing() {
  const auto [status, reached] = status_until_writing<SetupType, Disk>();
  if (status.failed_steps.size() != 1)
    return {"no single failed step", reached};
  return {status.failed_steps[0], reached};
}

}  // namespace

// A run that fails reports the stage and the error through one finished
// call, never through an exception, and leaves nothing mounted: what an
// earlier run left under the target is undone first, and again after the
// failure.
TEST(Setup, AFailedRunNamesItsStageAndLeavesNothingMounted) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  const std::string target = (dir / "target").string();
  tevra_test::SetupSettings settings(target);
  dir.write("mounts",
            "/dev/loop7p1 " + target + " ext4 rw 0 0\nproc " + target + "/proc proc rw 0 0\n");
  SettingsManager::components.set(system_archive(dir));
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
    ProgressManager::set_progress_callback([&](int value, const std::string& text) {
      if (!tevra_test::is_check_activity(text))
        values.push_back(value);
    });
    ProgressManager::set_finished_callback(
        [&](InstallationStatus& status) { finished.push_back(status); });
    tevra_test::LogSpy log;

    // No disk layout was chosen.
    EXPECT_NO_THROW(setup->setup());

    EXPECT_EQ(values, (std::vector<int>{0, 0}));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].error);
    EXPECT_EQ(finished[0].failed_steps,
              std::vector<std::string>{"Disk partitioning: The setting "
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
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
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
                                 "Installation failed: The installer was asked to end (SIGTERM)")));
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

// Chosen tasks of the given names.
std::shared_ptr<TasksSetting> tasks(const Strings& names) {
  TaskList list;
  for (const auto& name : names)
    list.push_back(std::make_shared<Task>(ComponentId(name), name, "", true, true, true,
                                          std::vector<ComponentId>{}));
  return std::make_shared<TasksSetting>(list);
}

// Every value a later step would refuse stops the run before the first disk
// is written, with the reason; a run with none of them gets to the disks.
TEST(Setup, WhatALaterStepRefusesStopsTheRunBeforeAnyDiskIsWritten) {
  struct Case {
    std::function<void()> spoil;
    std::string refusal;  // empty: the run reaches the disks
  };
  auto feature = [](const std::string& package) {
    return std::make_shared<SecurityFeature>(
        ComponentId("feature"), "feature", "", "", true, true, true, std::vector<ComponentId>{},
        Executable{.path = "/usr/bin/feature"}, Strings{package});
  };
  const std::vector<Case> cases{
      {[] {}, ""},
      {[] { SettingsManager::user->password = std::string(9003, 'a'); },
       "The password of anna is refused: Password must be at most 511 bytes long"},
      {[] { SettingsManager::user->password = "pass\nroot:x"; }, "control characters"},
      {[] { SettingsManager::user->username = "root"; }, "Invalid user name \"root\""},
      {[] { SettingsManager::hostname->hostname = "tevra\npc"; }, "Invalid host name"},
      {[] { SettingsManager::timezone->selected = "Europe/Berlin\nx"; }, "Unknown time zone"},
      {[] { SettingsManager::system_locale->selected = Strings{"de_DE\nX"}; }, "Invalid locale"},
      {[] { SettingsManager::layout->selected_layouts = Strings{"us\nINJECTED=1"}; },
       "The keyboard setting XKBLAYOUT holds a control character"},
      {[] { SettingsManager::layout->xkbdata.variants = {"dvorak\nINJECTED=1"}; },
       "The keyboard setting XKBVARIANT holds a control character"},
      {[] { SettingsManager::layout->selected_keys = Strings{"caps_toggle\nINJECTED=1"}; },
       "The keyboard setting XKBOPTIONS holds a control character"},
      {[] { SettingsManager::disk->sources = {Repository("[trusted=yes] http://deb.example/d")}; },
       "Invalid package source \"[trusted=yes] http://deb.example/d\""},
      {[] { SettingsManager::disk->sources = {Repository("http://deb.example/d\r")}; },
       "Invalid package source"},
      {[] { SettingsManager::disk->debootstrap = Repository("file:///media/cd rom"); },
       "Invalid debootstrap repository"},
      {[&] { SettingsManager::security->features = {feature("-oops")}; },
       "Not a package name: -oops"},
      {[] { SettingsManager::user->username = "sgx"; },
       "Invalid user name \"sgx\": User name \"sgx\" is reserved or already in use"},
      {[] { SettingsManager::disk->sources = {Repository("http://deb.example/d#x")}; },
       "Invalid package source \"http://deb.example/d#x\""},
      {[] { SettingsManager::disk->debootstrap = Repository("file:///media/\"cd\""); },
       "Invalid debootstrap repository"},
      // apt-helper fetches these, debootstrap does not.
      {[] { SettingsManager::disk->debootstrap = Repository("copy:///media/cdrom"); },
       "The debootstrap repository \"copy:///media/cdrom\" cannot be used: debootstrap fetches "
       "only from http, https, ftp and file addresses"},
      {[] { SettingsManager::disk->debootstrap = Repository("ssh://mirror.example/debian"); },
       "debootstrap fetches only from http, https, ftp and file addresses"},
      {[] { SettingsManager::disk->debootstrap = Repository("HTTP://mirror.example/debian"); },
       "debootstrap fetches only from http, https, ftp and file addresses"},
      {[] { SettingsManager::disk->debootstrap = Repository("file://media/cdrom"); },
       "The debootstrap repository \"file://media/cdrom\" cannot be used: debootstrap reads a "
       "file address only with an absolute path (file:///folder)"},
      {[] {
         SettingsManager::components.set(tasks({"desktop", "-oops"}));
       },
       "Not a task name: -oops"},
      {[] { SettingsManager::disk->target_path = "/dev"; },
       "The target folder cannot be used: \"/dev\" is a folder of the running system"},
  };
  for (const Case& c : cases) {
    tevra_test::SetupSettings settings;
    c.spoil();
    const auto [failed, reached] = run_until_writing<tevra_installer::Setup, DiskInstall>();
    EXPECT_EQ(reached, c.refusal.empty()) << failed;
    if (c.refusal.empty())
      EXPECT_EQ(failed, "Disk partitioning: stopped");
    else
      EXPECT_THAT(failed, ::testing::StartsWith("Checking the settings before the disks: Refused "
                                                "before any disk was written: "));
    EXPECT_THAT(failed, ::testing::HasSubstr(c.refusal));
  }
}

// The archive is checked with the other settings: one cut short stops the
// run before the disks, a whole one does not.
TEST(Setup, AnArchiveThatCannotUnpackWholeStopsTheRunBeforeAnyDiskIsWritten) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  auto archives = system_archive(dir);
  SettingsManager::components.set(archives);
  EXPECT_EQ((run_until_writing<SetupArchive, DiskInstallArchive>()),
            std::make_pair(std::string("Disk partitioning: stopped"), true));

  const std::string path = archives->selected_archive()->path;
  const std::string whole = tevra_test::read_text(path);
  dir.write("base.tar.gz", whole.substr(0, whole.size() / 2));
  const auto [failed, reached] = run_until_writing<SetupArchive, DiskInstallArchive>();
  EXPECT_FALSE(reached);
  EXPECT_THAT(failed,
              ::testing::HasSubstr("Refused before any disk was written: System archive \"" + path +
                                   "\" is damaged or cut short"));
}

// Asked to end while the check waits for the archive, the run fails naming
// the signal, not as a refused setting.
TEST(Setup, ARunAskedToEndWhileTheArchiveIsCheckedNamesTheSignal) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  SettingsManager::components.set(system_archive(dir));
  tevra_test::SignalRecorder recorder;
  std::pair<std::string, bool> run;
  {
    TerminationGuard guard;
    ::raise(SIGTERM);
    run = run_until_writing<SetupArchive, DiskInstallArchive>();
  }
  EXPECT_FALSE(run.second);
  EXPECT_THAT(run.first, ::testing::HasSubstr("Checking the settings before the disks: The "
                                              "installer was asked to end (SIGTERM)"));
  EXPECT_THAT(run.first, ::testing::Not(::testing::HasSubstr("Refused")));
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
}

// Each file system of the layout must hold what the archive puts on it, with
// room to spare: one too small stops the run before the disks, naming it and
// the sizes. One the archive puts nothing on is not measured.
TEST(Setup, AFileSystemTooSmallForWhatTheArchivePutsOnItStopsTheRunBeforeAnyDiskIsWritten) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  auto archives = system_archive(dir);
  SettingsManager::components.set(archives);
  const std::string archive = archives->selected_archive()->path;
  // 300 MiB and 16 MiB on a sparse image of 1 GiB.
  const auto disk = tevra_test::device_state_on_image(
      dir, "msdos", {{PED_PARTITION_NORMAL, 2048, 616447}, {PED_PARTITION_NORMAL, 616448, 649215}},
      "disk.img", 2097152);
  const auto partitions = tevra_test::used(*disk);
  struct Case {
    const char* first;
    const char* second;
    std::string refusal;  // empty: the run reaches the disks
  };
  const Case cases[] = {
      {"/", "/usr", ""},
      {"/", "/etc",
       "The file system at /etc (" + partitions[1]->path() +
           ") has 16 MiB, too little for the system archive \"" + archive +
           "\": it needs 33 MiB, 1 MiB of files from the archive and 32 MiB to spare"},
      {"/srv", "/",
       "The file system at / (" + partitions[1]->path() +
           ") has 16 MiB, too little for the system archive \"" + archive +
           "\": it needs 257 MiB, 1 MiB of files from the archive and 256 MiB to spare"},
  };
  for (const Case& c : cases) {
    partitions[0]->set_mountpoint(Mountpoint(c.first));
    partitions[1]->set_mountpoint(Mountpoint(c.second));
    auto layout = std::make_shared<DisksLayoutsManager>(YAML::Node());
    layout->set_current_system_state(tevra_test::system_state_of({disk}));
    SettingsManager::disk_layout.set(layout);
    const auto [failed, reached] = run_until_writing<SetupArchive, DiskInstallArchive>();
    EXPECT_EQ(reached, c.refusal.empty()) << c.second << ": " << failed;
    if (!c.refusal.empty()) {
      EXPECT_THAT(failed,
                  ::testing::HasSubstr("Refused before any disk was written: " + c.refusal));
    }
  }
}

// What debootstrap installs is not known before, but a separate /boot gets
// the kernel and its initramfs: one too small for them stops the run before
// the disks.
TEST(Setup, ADebootstrapRunRefusesABootTooSmallForTheKernelBeforeAnyDiskIsWritten) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  // 300 MiB and 16 MiB on a sparse image of 1 GiB.
  const auto disk = tevra_test::device_state_on_image(
      dir, "msdos", {{PED_PARTITION_NORMAL, 2048, 616447}, {PED_PARTITION_NORMAL, 616448, 649215}},
      "disk.img", 2097152);
  const auto partitions = tevra_test::used(*disk);
  partitions[0]->set_mountpoint(Mountpoint("/"));
  for (const char* second : {"/home", "/boot"}) {
    partitions[1]->set_mountpoint(Mountpoint(second));
    auto layout = std::make_shared<DisksLayoutsManager>(YAML::Node());
    layout->set_current_system_state(tevra_test::system_state_of({disk}));
    SettingsManager::disk_layout.set(layout);
    const auto [failed, reached] = run_until_writing<tevra_installer::Setup, DiskInstall>();
    EXPECT_EQ(reached, std::string(second) == "/home") << failed;
  }
  const std::string failed = run_until_writing<tevra_installer::Setup, DiskInstall>().first;
  EXPECT_THAT(failed,
              ::testing::HasSubstr("Refused before any disk was written: The file system at "
                                   "/boot (" +
                                   partitions[1]->path() +
                                   ") has 16 MiB; the kernel, its initramfs and the boot "
                                   "loader need at least 32 MiB"));
}

// The archive setup checks the package sources of the installed system
// with its archive, before the disks.
TEST(Setup, AnArchiveRunRefusesAPackageSourceBeforeAnyDiskIsWritten) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  SettingsManager::components.set(system_archive(dir));
  SettingsManager::disk->sources = {Repository("http://deb.example/d"),
                                    Repository("[trusted=yes] http://deb.example/d")};
  const auto [failed, reached] = run_until_writing<SetupArchive, DiskInstallArchive>();
  EXPECT_FALSE(reached);
  EXPECT_THAT(failed, ::testing::HasSubstr("Refused before any disk was written: Invalid package "
                                           "source \"[trusted=yes] http://deb.example/d\""));
}

// A chosen security feature that brings the packages.
std::shared_ptr<SecurityFeature> chosen_feature(const Strings& packages) {
  return std::make_shared<SecurityFeature>(ComponentId("feature"), "feature", "", "", true, true,
                                           true, std::vector<ComponentId>{},
                                           Executable{.path = "/usr/bin/feature"}, packages);
}

// The repositories a run reads are judged by the programs that will read
// them, or the run stops before the disks, naming the one that refuses: the
// debootstrap repository of a run that bootstraps by debootstrap's own dry
// run, the package sources of one that fetches packages from them (tasks, a
// security feature's packages, the kernel or the boot loader an archive
// lacks) by apt-get update with the installed system's apt set-up. A medium
// that is not mounted (its folder empty) does not stop a run that reads no
// source.
// The check that passed when Install was pressed serves the run: it is not
// made again while nothing it reads has changed. Where it runs again, the
// page shows what it fetches as it goes.
TEST(Setup, ARepositoriesCheckThatPassedIsNotMadeAgainForTheRun) {
  tevra_test::SetupSettings settings;
  std::vector<std::string> shown;
  ProgressManager::set_progress_callback([&](int, const std::string& text) {
    if (tevra_test::is_check_activity(text))
      shown.push_back(text);
  });
  const auto run = [&] {
    shown.clear();
    return run_until_writing<tevra_installer::Setup, DiskInstall>();
  };
  const std::pair<std::string, bool> reached_the_disks{"Disk partitioning: stopped", true};
  SetupCreator::create()->check_repositories();
  EXPECT_EQ(run(), reached_the_disks);
  EXPECT_THAT(shown, ::testing::IsEmpty());

  // A check that passed longer ago than it is kept runs again.
  const auto kept = tevra_installer::Setup::checked_repositories_kept;
  tevra_installer::Setup::checked_repositories_kept = std::chrono::seconds(0);
  EXPECT_EQ(run(), reached_the_disks);
  tevra_installer::Setup::checked_repositories_kept = kept;
  EXPECT_THAT(shown, ::testing::Contains(::testing::HasSubstr("Retrieving InRelease")));
  ProgressManager::set_progress_callback(nullptr);
}

namespace {

// Writes other bytes into the file, keeping its size and its time, as
// `cp` and `touch -r` may leave it.
void change_in_place(const std::filesystem::path& file) {
  const auto time = std::filesystem::last_write_time(file);
  std::string bytes = tevra_test::read_text(file);
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'x' ? 'y' : 'x';
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
  std::filesystem::last_write_time(file, time);
}

}  // namespace

// What the check reads is told by its bytes, and a system archive as its
// own check tells it: each change makes the check run again, whatever size
// and time the file keeps.
TEST(Setup, TheRepositoriesCheckRunsAgainWhereWhatItReadsChanged) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  // debootstrap's scripts and keyring of the test's own, to change.
  std::filesystem::copy(
      tevra_test::TestSigningKey::debootstrap_dir(), dir / "debootstrap",
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::filesystem::copy_file(tevra_test::TestSigningKey::keyring(), dir / "keyring.gpg");
  const std::filesystem::path script = dir / "debootstrap/scripts" / DiskInstall::suite();
  std::string text = tevra_test::read_text(script);
  std::filesystem::remove(script);
  const std::size_t keyring_line = text.find("keyring ");
  ASSERT_NE(keyring_line, std::string::npos);
  text.replace(keyring_line, text.find('\n', keyring_line) - keyring_line,
               "keyring " + (dir / "keyring.gpg").string());
  dir.write("debootstrap/scripts/" + DiskInstall::suite(), text);
  const tevra_test::ScopedEnv scripts("DEBOOTSTRAP_DIR", (dir / "debootstrap").string());
  SettingsManager::components.set(system_archive(dir));
  const std::filesystem::path medium =
      std::filesystem::path(Repository(SettingsManager::disk->debootstrap).path()) / "dists" /
      DiskInstall::suite();
  // A package source copied from, as apt reads it in place.
  tevra_test::write_repository(dir / "copied", {.suite = DiskInstall::suite()});
  SettingsManager::disk->sources = {Repository("copy://" + (dir / "copied").string())};
  std::filesystem::path packages;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(medium)) {
    if (entry.path().filename() == "Packages")
      packages = entry.path();
  }
  ASSERT_FALSE(packages.empty());
  SetupArchive setup;
  const auto in_place = [](const std::filesystem::path& file) {
    return [file] { change_in_place(file); };
  };
  const struct {
    std::string name;
    std::function<void()> change;
  } changes[] = {
      {"the medium's InRelease", in_place(medium / "InRelease")},
      {"the medium's package list", in_place(packages)},
      {"who may read the medium's lists",
       [&] {
         std::filesystem::permissions(packages.parent_path(), std::filesystem::perms::others_all,
                                      std::filesystem::perm_options::remove);
       }},
      {"who may pass to the medium",
       [&] {
         std::filesystem::permissions(medium.parent_path(), std::filesystem::perms::others_exec,
                                      std::filesystem::perm_options::remove);
       }},
      {"the copied source's InRelease",
       in_place(dir / "copied/dists" / DiskInstall::suite() / "InRelease")},
      {"debootstrap's keyring", in_place(dir / "keyring.gpg")},
      {"debootstrap's script", in_place(script)},
      {"a script debootstrap's sources", in_place(dir / "debootstrap/scripts/debian-common")},
      {"debootstrap's functions", in_place(dir / "debootstrap/functions")},
      {"the system archive", in_place(dir / "base.tar.gz")},
  };
  std::string read = setup.disk->repositories_read(true);
  EXPECT_EQ(setup.disk->repositories_read(true), read);
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.change();
    const std::string now = setup.disk->repositories_read(true);
    EXPECT_NE(now, read);
    read = now;
  }
}

// A machine where apt's sandbox cannot be made learns so before anything is
// fetched: debootstrap's dry run of a slow mirror would keep it waiting
// first.
TEST(Setup, TheSandboxOfTheCheckIsMadeBeforeAnythingIsFetched) {
  tevra_test::SetupSettings settings;
  const tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  const tevra_test::ScopedEnv sandbox("TEVRA_INSTALLER_TEST_SANDBOX", "/nonexistent/bwrap");
  SettingsManager::disk->sources = {Repository(SettingsManager::disk->debootstrap.url)};
  SettingsManager::components.set(tasks({"desktop"}));
  std::vector<std::string> heard;
  try {
    const ActivityWatch watch([&](const std::string& line) {
      if (!line.empty())
        heard.push_back(line);
    });
    SetupCreator::create()->check_repositories();
    ADD_FAILURE() << "checked without the sandbox";
  } catch (const TranslatableError& refusal) {
    EXPECT_THAT(refusal.what(), ::testing::HasSubstr("bubblewrap"));
  }
  EXPECT_THAT(heard, ::testing::IsEmpty());
}

TEST(Setup, TheRepositoriesARunReadsAreJudgedBeforeAnyDiskIsWritten) {
  tevra_test::TempDir media;
  std::filesystem::create_directories(media / "unmounted");
  const std::string unmounted = "file://" + (media / "unmounted").string();
  const std::string debootstrap_refused =
      "The debootstrap repository \"" + unmounted +
      "\" cannot be used: debootstrap's dry run of the installation fails (status 1):\nE: ";
  const std::string sources_refused =
      "The installed system's apt cannot use its package sources: apt-get update fails (status "
      "100):\n";
  tevra_test::write_repository(media / "unsigned", {.suite = DiskInstall::suite()});
  std::filesystem::remove(media / "unsigned/dists" / DiskInstall::suite() / "InRelease");
  media.write("unsigned/dists/" + DiskInstall::suite() + "/Release",
              tevra_test::release_text(DiskInstall::suite()));
  const std::string unsigned_url = "file://" + (media / "unsigned").string();
  tevra_test::LocalRepository medium;
  const std::string kernel = DiskInstall::kernel_package();
  const std::string boot_loaders = "grub-pc grub-efi-" + DiskInstall::deb_arch();
  struct Case {
    const char* name;
    std::function<void()> choose;
    // The archive's installed packages, blank-separated; none for a run
    // that bootstraps.
    std::optional<std::string> archive;
    std::string refusal;  // its start; empty: the run reaches the disks
    bool archive_trusts_tests_key = true;
  };
  const auto sources = [&](const Strings& urls) {
    SettingsManager::disk->sources.clear();
    for (const auto& url : urls)
      SettingsManager::disk->sources.emplace_back(url);
  };
  const Case cases[] = {
      {"debootstrap repository",
       [&] { SettingsManager::disk->debootstrap = Repository(unmounted); }, std::nullopt,
       debootstrap_refused},
      {"nothing fetched", [&] { sources({unmounted}); }, std::nullopt, ""},
      {"tasks",
       [&] {
         sources({medium.url(), unmounted});
         SettingsManager::components.set(tasks({"desktop"}));
       },
       std::nullopt, sources_refused},
      {"tasks from a signed source",
       [&] {
         sources({medium.url()});
         SettingsManager::components.set(tasks({"desktop"}));
       },
       std::nullopt, ""},
      {"a feature's packages",
       [&] {
         sources({unmounted});
         SettingsManager::security->features = {chosen_feature({"tevra-lock"})};
       },
       std::nullopt, sources_refused},
      {"a feature without packages",
       [&] {
         sources({unmounted});
         SettingsManager::security->features = {chosen_feature({})};
       },
       std::nullopt, ""},
      {"an archive with its kernel and boot loader", [&] { sources({unmounted}); },
       kernel + " " + boot_loaders, ""},
      {"an archive without its boot loader", [&] { sources({unmounted}); }, kernel,
       sources_refused},
      {"an archive without its kernel", [&] { sources({unmounted}); }, boot_loaders,
       sources_refused},
      {"an unsigned debootstrap repository",
       [&] { SettingsManager::disk->debootstrap = Repository(unsigned_url); }, std::nullopt,
       "The debootstrap repository \"" + unsigned_url + "\" cannot be used: "},
      {"an unsigned package source",
       [&] {
         sources({unsigned_url});
         SettingsManager::components.set(tasks({"desktop"}));
       },
       std::nullopt, sources_refused},
      {"an archive whose package source is unsigned", [&] { sources({unsigned_url}); },
       boot_loaders, sources_refused},
      {"an archive whose package source is signed", [&] { sources({medium.url()}); }, boot_loaders,
       ""},
      {"an archive whose apt trusts other keys", [&] { sources({medium.url()}); }, boot_loaders,
       sources_refused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tevra_test::SetupSettings settings;
    tevra_test::TempDir dir;
    c.choose();
    std::pair<std::string, bool> run;
    if (c.archive) {
      SettingsManager::components.set(system_archive(dir, dpkg_status(split_whitespace(*c.archive)),
                                                     c.archive_trusts_tests_key));
      run = run_until_writing<SetupArchive, DiskInstallArchive>();
    } else {
      run = run_until_writing<tevra_installer::Setup, DiskInstall>();
    }
    const auto& [failed, reached] = run;
    EXPECT_EQ(reached, c.refusal.empty()) << failed;
    if (!c.refusal.empty()) {
      EXPECT_THAT(failed,
                  ::testing::StartsWith("Checking the settings before the disks: Refused before "
                                        "any disk was written: " +
                                        c.refusal));
    }
  }
}

// A package source of an archive installation is judged by this machine's
// apt-get update with the archive's apt set-up, as the installed system's
// apt will judge it: the keys an entry of its sources.list.d names (a key
// file in either form, also through a link out of the kept folders; the key
// written into a deb822 entry; fingerprints of keys it trusts) or those of
// trusted.gpg.d, read as apt's own user reads them; the options of its
// entries; the dates as the archive's configuration has apt check them; the
// index files the Release lists. A final slash on either address does not
// matter.
TEST(Setup, AnArchiveRunChecksItsPackageSourcesWithTheArchivesApt) {
  using tevra_test::TestSigningKey;
  tevra_test::LocalRepository medium;
  const std::string suite = DiskInstall::suite();
  tevra_test::TempDir media;
  const auto repository = [&](const std::string& name, tevra_test::RepositoryContent content) {
    content.suite = suite;
    tevra_test::write_repository(media / name, content);
    return "file://" + (media / name).string();
  };
  const std::string expired =
      repository("expired", {.release_fields = {"Valid-Until: Sat, 01 Jan 2000 00:00:00 UTC"}});
  const std::string stale =
      repository("stale", {.release_fields = {"Date: Sat, 01 Jan 2000 00:00:00 UTC"}});
  const std::string expired_key =
      repository("expired-key", {.signers = TestSigningKey::Signers::Expired});
  const std::string partial = repository("partial", {.missing = {"main/i18n/Translation-en"}});
  const std::string other_codename =
      repository("other-codename", {.release_fields = {"Codename: elsewhere"}});
  // apt passes it by with a warning, and ends well, having fetched nothing.
  const std::string contrib =
      repository("contrib", {.release_fields = {"Components: contrib"}, .component = "contrib"});
  // A vendor's packages of "Architecture: all", with an empty list for the
  // machine, as apt-ftparchive writes it.
  const std::string all = repository("all", {.packages = {}, .all_packages = {"vendor-tool"}});
  const std::string all_alone = repository(
      "all-alone", {.packages = {}, .all_packages = {"vendor-tool"}, .amd64_list = false});
  const std::string path = medium.path().string();
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  const std::string armoured = TestSigningKey::armored_key();
  const std::string list = "src/etc/apt/sources.list.d/tevra.list";
  const std::string sources = "src/etc/apt/sources.list.d/tevra.sources";
  const std::string trusted = "src/etc/apt/trusted.gpg.d/tevra.gpg";
  const auto stanza = [&](const std::string& uri, const std::string& signed_by) {
    return "Types: deb\nURIs: " + uri + "\nSuites: " + suite +
           "\nComponents: main\nSigned-By:" + signed_by + "\n";
  };
  std::string inline_key;
  for (const auto& line : split_lines(armoured))
    inline_key += "\n " + (line.empty() ? std::string(".") : line);
  // apt-get update fails, or ends well without the source's list.
  const std::string refused =
      "The installed system's apt cannot use its package sources: apt-get update f";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // in the archive
    std::string source = {};                   // empty: the medium's
    bool passes = true;
    std::map<std::string, unsigned> modes = {};  // of files in the archive
    // Where etc/apt/keyrings/tevra.gpg of the archive links to; none for no
    // link.
    std::string link = {};
  };
  const Case cases[] = {
      {"a binary key file, one-line",
       {{list,
         "deb [signed-by=/usr/share/keyrings/tevra.gpg] file://" + path + " " + suite + " main\n"},
        {"src/usr/share/keyrings/tevra.gpg", keyring}}},
      {"an armoured key file, one-line",
       {{list,
         "deb [signed-by=/etc/apt/keyrings/tevra.asc] file:" + path + "/ " + suite + " main\n"},
        {"src/etc/apt/keyrings/tevra.asc", armoured}}},
      {"a key file, deb822",
       {{sources, stanza("file://" + path, " /usr/share/keyrings/tevra.gpg")},
        {"src/usr/share/keyrings/tevra.gpg", keyring}}},
      {"a key file through a link out of the kept folders",
       {{sources, stanza("file://" + path, " /etc/apt/keyrings/tevra.gpg")},
        {"src/opt/vendor/tevra.gpg", keyring}},
       {},
       true,
       {},
       "/opt/vendor/tevra.gpg"},
      // The archive's order, by name, brings the file before the link.
      {"a key file through a link, after the file it leads to",
       {{sources, stanza("file://" + path, " /etc/apt/keyrings/tevra.gpg")},
        {"src/aaa/vendor/tevra.gpg", keyring}},
       {},
       true,
       {},
       "/aaa/vendor/tevra.gpg"},
      {"the key in the entry", {{sources, stanza("file://" + path + "/", inline_key)}}},
      {"the address with a final slash",
       {{sources, stanza("file://" + path, inline_key)}},
       medium.url() + "/"},
      {"a fingerprint of a trusted key",
       {{sources, stanza("file://" + path, " " + TestSigningKey::fingerprint())},
        {"src/etc/apt/trusted.gpg.d/tevra.asc", armoured}}},
      {"a fingerprint of another key",
       {{sources, stanza("file://" + path, " 0123456789ABCDEF0123456789ABCDEF01234567")},
        {"src/etc/apt/trusted.gpg.d/tevra.asc", armoured}},
       {},
       false},
      {"a key file the archive lacks",
       {{sources, stanza("file://" + path, " /usr/share/keyrings/tevra.gpg")}},
       {},
       false},
      {"a key file apt's user cannot read",
       {{trusted, keyring}},
       {},
       ::geteuid() != 0,
       {{trusted, 0600}}},
      {"an entry with an option the installer's line lacks",
       {{trusted, keyring}, {list, "deb [trusted=yes] file://" + path + " " + suite + " main\n"}},
       {},
       false},
      {"an entry apt cannot read",
       {{trusted, keyring},
        {sources, "Types: deb\nURIs: file://" + path + "\nSuites " + suite + "\n"}},
       {},
       false},
      {"a Release that has expired", {{trusted, keyring}}, expired, false},
      {"a Release that has expired, where apt does not check",
       {{trusted, keyring},
        {"src/etc/apt/apt.conf.d/99snapshot", "Acquire::Check-Valid-Until \"false\";\n"}},
       expired},
      {"a Release older than its label's longest validity",
       {{trusted, keyring},
        {"src/etc/apt/apt.conf.d/99valid", "Acquire::Max-ValidTime::Tevra \"86400\";\n"}},
       stale,
       false},
      {"a key that has expired", {{trusted, keyring}}, expired_key, false},
      {"a Release that lists index files the repository lacks",
       {{trusted, keyring}},
       partial,
       false},
      {"a Release of another codename", {{trusted, keyring}}, other_codename},
      // As the installed system's apt-get update, which warns and goes on.
      {"a vendor's source that does not answer, beside",
       {{trusted, keyring},
        {"src/etc/apt/sources.list.d/vendor.list",
         "deb " + tevra_test::LocalHttpServer::closed_url("/vendor") + " " + suite + " main\n"}}},
      {"a repository without the component", {{trusted, keyring}}, contrib, false},
      {"a repository of packages for all architectures", {{trusted, keyring}}, all},
      {"a repository of packages for all architectures alone", {{trusted, keyring}}, all_alone},
      // Where the archive's configuration puts keys and sources elsewhere,
      // apt reads them there: the archive is read once more for them.
      {"a key folder the configuration puts elsewhere",
       {{"src/etc/apt/apt.conf.d/10keys",
         "Dir::Etc::trustedparts \"/usr/local/share/tevra-keys/\";\n"},
        {"src/usr/local/share/tevra-keys/tevra.gpg", keyring}}},
      {"sources the configuration puts elsewhere, their key beside",
       {{"src/etc/apt/apt.conf.d/10vendor", "Dir::Etc::sourceparts \"/opt/vendor/sources.d/\";\n"},
        {"src/opt/vendor/sources.d/tevra.list",
         "deb [signed-by=/opt/vendor/keys/tevra.gpg] file://" + path + " " + suite + " main\n"},
        {"src/opt/vendor/keys/tevra.gpg", keyring}}},
      {"sources the configuration puts elsewhere, their key missing",
       {{"src/etc/apt/apt.conf.d/10vendor", "Dir::Etc::sourceparts \"/opt/vendor/sources.d/\";\n"},
        {"src/opt/vendor/sources.d/tevra.list",
         "deb [signed-by=/opt/vendor/keys/tevra.gpg] file://" + path + " " + suite + " main\n"}},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tevra_test::SetupSettings settings;
    tevra_test::TempDir dir;
    for (const auto& [file, content] : c.files)
      dir.write(file, content);
    for (const auto& [file, mode] : c.modes)
      std::filesystem::permissions(dir / file, static_cast<std::filesystem::perms>(mode));
    if (!c.link.empty()) {
      std::filesystem::create_directories(dir / "src/etc/apt/keyrings");
      std::filesystem::create_symlink(c.link, dir / "src/etc/apt/keyrings/tevra.gpg");
    }
    SettingsManager::disk->sources = {Repository(c.source.empty() ? medium.url() : c.source)};
    SettingsManager::components.set(
        system_archive(dir, dpkg_status({DiskInstall::kernel_package()}), false));
    const auto [failed, reached] = run_until_writing<SetupArchive, DiskInstallArchive>();
    EXPECT_EQ(reached, c.passes) << failed;
    if (!c.passes) {
      EXPECT_THAT(failed, ::testing::StartsWith("Checking the settings before the disks: Refused "
                                                "before any disk was written: " +
                                                refused));
    }
  }
}

// Asked to end while a server keeps silent, the check stops at once: the run
// fails naming the signal, not as a refused setting.
TEST(Setup, ARunAskedToEndWhileARepositoryIsCheckedNamesTheSignal) {
  tevra_test::SetupSettings settings;
  tevra_test::LocalHttpServer server;
  SettingsManager::disk->debootstrap = Repository(server.url("/silent/debian"));
  tevra_test::SignalRecorder recorder;
  const auto start = std::chrono::steady_clock::now();
  std::pair<std::string, bool> run;
  {
    TerminationGuard guard;
    std::thread asking([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ::kill(::getpid(), SIGTERM);
    });
    run = run_until_writing<tevra_installer::Setup, DiskInstall>();
    asking.join();
  }
  // The check would wait for the server far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kAptTimeout / 3);
  EXPECT_FALSE(run.second);
  EXPECT_EQ(run.first,
            "Checking the settings before the disks: The installer was asked to end (SIGTERM)");
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
}

// A layout that the boot loader step would refuse on a machine started
// through UEFI stops the run before the disks, for every kind of setup.
TEST(Setup, OnAMachineStartedThroughUefiALayoutWithoutAnEfiPartitionStopsTheRunBeforeTheDisks) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  SettingsManager::components.set(system_archive(dir));
  // The root holds the archive with the room the archive check asks for.
  const std::string image = tevra_test::make_image(dir, 512 * 2048);
  tevra_test::lay_out(image, "msdos",
                      {{PED_PARTITION_NORMAL, 2048, 2048 * 385 - 1, "ext4", true},
                       {PED_PARTITION_NORMAL, 2048 * 385, 2048 * 449 - 1, "fat32"}});
  auto disk = std::make_shared<DeviceState>(image);
  tevra_test::used(*disk)[0]->set_mountpoint(Mountpoint("/"));
  disk->set_bootable(true);
  auto layout = std::make_shared<DisksLayoutsManager>(YAML::Load("[]"));
  layout->set_current_system_state(std::make_shared<SystemState>(std::vector{disk}));
  SettingsManager::disk_layout.set(layout);
  const std::string refusal =
      "Refused before any disk was written: The machine started through UEFI, but the disk "
      "layout has no EFI system partition mounted at /boot/efi";

  for (const char* firmware : {"bios", "uefi"}) {
    SCOPED_TRACE(firmware);
    tevra_test::ScopedEnv started("TEVRA_INSTALLER_TEST_FIRMWARE", firmware);
    const bool refused = std::string(firmware) == "uefi";
    const auto [common, common_reached] = run_until_writing<tevra_installer::Setup, DiskInstall>();
    EXPECT_EQ(common_reached, !refused) << common;
    const auto [archive, archive_reached] = run_until_writing<SetupArchive, DiskInstallArchive>();
    EXPECT_EQ(archive_reached, !refused) << archive;
    if (refused) {
      EXPECT_THAT(common, ::testing::HasSubstr(refusal));
      EXPECT_THAT(archive, ::testing::HasSubstr(refusal));
    }
  }

  tevra_test::ScopedEnv started("TEVRA_INSTALLER_TEST_FIRMWARE", "uefi");
  // The firmware reads the partition once it has a FAT file system.
  PartitionInfo efi;
  efi.filesystem = Filesystem::Fat32;
  efi.mountpoint = Mountpoint("/boot/efi");
  tevra_test::used(*disk)[1]->edit_partition(efi);
  EXPECT_TRUE((run_until_writing<tevra_installer::Setup, DiskInstall>().second));
  EXPECT_TRUE((run_until_writing<SetupArchive, DiskInstallArchive>().second));
}

// A target in the running system's own tree is refused before the run
// unmounts anything there: at /dev that would be the running system's
// /dev/pts, /dev/shm and /dev themselves.
TEST(Setup, ATargetInTheRunningSystemsTreeIsRefusedBeforeAnythingIsUnmounted) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings("/dev");
  dir.write("mounts",
            "udev /dev devtmpfs rw 0 0\ndevpts /dev/pts devpts rw 0 0\n"
            "tmpfs /dev/shm tmpfs rw 0 0\n");
  tevra_installer::Setup setup;
  std::vector<std::vector<std::string>> calls;
  setup.disk->mount_table = dir / "mounts";
  setup.disk->runner = [&](const std::vector<std::string>& argv, const RunOptions&) {
    calls.push_back(argv);
    return CommandResult(0, {}, {});
  };
  Reports reports;
  tevra_test::LogSpy log;

  setup.setup();

  EXPECT_EQ(calls, std::vector<std::vector<std::string>>{});
  ASSERT_EQ(reports.finished.size(), 1u);
  ASSERT_EQ(reports.finished[0].failed_steps.size(), 1u);
  EXPECT_THAT(reports.finished[0].failed_steps[0],
              ::testing::HasSubstr("\"/dev\" is a folder of the running system"));
}

namespace {

// A common setup whose steps only note their calls in the journal.
std::unique_ptr<tevra_installer::Setup> journal_setup(tevra_test::Journal& j) {
  using tevra_test::JournalStep;
  auto setup = std::make_unique<tevra_installer::Setup>();
  setup->disk = std::make_unique<tevra_test::JournalDisk<DiskInstall>>(j);
  setup->tasks = std::make_unique<tevra_test::JournalTasks<TasksInstall>>(j);
  setup->security = std::make_unique<JournalStep<SecurityInstall>>(j, "security");
  setup->datetime = std::make_unique<JournalStep<DateTimeInstall>>(j, "datetime");
  setup->timezone = std::make_unique<JournalStep<TimezoneInstall>>(j, "timezone");
  setup->hostname = std::make_unique<JournalStep<HostnameInstall>>(j, "hostname");
  setup->layout = std::make_unique<JournalStep<LayoutInstall>>(j, "layout");
  setup->locale = std::make_unique<JournalStep<LocaleInstall>>(j, "locale");
  setup->user = std::make_unique<JournalStep<UserInstall>>(j, "user");
  return setup;
}

}  // namespace

// The stages and their calls in the order a system is built: a step never
// runs before what it stands on (the chroot before the packages, the users
// after the packages that bring their groups, the boot menu last), and a
// failure stops the run at once, naming its stage after the stages done.
TEST(Setup, TheCommonStagesRunInTheirOrderAndAFailureStopsAtItsStage) {
  const Strings run{"P0 Checking the settings before the disks",
                    "P0 Disk partitioning",
                    "disk.create_partitions",
                    "disk.mount_partitions",
                    "P1 Base system installation",
                    "disk.debootstrap",
                    "P30 Creating environment",
                    "disk.make_chroot",
                    "tasks.install_default_answers",
                    "P31 Bootloader installation",
                    "disk.setup_bootloader",
                    "disk.install_fstab",
                    "P32 Setting date and time",
                    "datetime.install",
                    "P33 Setting timezone",
                    "timezone.install",
                    "P34 Setting hostname",
                    "hostname.install",
                    "P35 Setting keyboard layout",
                    "layout.install",
                    "P36 Setting system locale",
                    "locale.install",
                    "P37 Installing packages",
                    "tasks.install",
                    "P98 Creating users",
                    "user.install",
                    "P99 Finalizing installation",
                    "disk.run_postinstall",
                    "security.install",
                    "disk.finalize"};
  tevra_test::SetupSettings settings;
  for (std::size_t at = 0; at <= run.size(); ++at) {
    if (at < run.size() && run[at].starts_with("P"))
      continue;
    tevra_test::Journal journal{{}, at < run.size() ? run[at] : ""};
    Strings stages;
    ProgressManager::set_progress_callback([&](int value, const std::string& text) {
      if (tevra_test::is_check_activity(text))
        return;
      journal.calls.push_back("P" + std::to_string(value) + " " + text);
      stages.push_back(text);
    });
    std::vector<InstallationStatus> finished;
    ProgressManager::set_finished_callback(
        [&](InstallationStatus& status) { finished.push_back(status); });
    tevra_test::LogSpy log;

    journal_setup(journal)->setup();

    const std::size_t end = std::min(at + 1, run.size());
    EXPECT_EQ(journal.calls, Strings(run.begin(), run.begin() + end)) << journal.fail_at;
    ASSERT_EQ(finished.size(), 1u);
    if (at == run.size()) {
      EXPECT_EQ(finished[0].successful_steps, stages);
      EXPECT_TRUE(finished[0].failed_steps.empty());
    } else {
      EXPECT_EQ(finished[0].successful_steps, Strings(stages.begin(), stages.end() - 1));
      EXPECT_EQ(finished[0].failed_steps, Strings{stages.back() + ": broken " + run[at]});
    }
  }
  ProgressManager::set_progress_callback(nullptr);
}

namespace {

// A disk step that skips the stages before the last one and does the last
// stage's own work over the target folder, its programs recorded.
class FinishingDisk : public tevra_test::JournalDisk<DiskInstall> {
 public:
  using JournalDisk::JournalDisk;
  void run_postinstall() override { DiskInstall::run_postinstall(); }
  void finalize() override { DiskInstall::finalize(); }
};

}  // namespace

// The bar stands at the last stage's start while the initramfs is built, for
// minutes with a distribution's firmware: each long piece of that stage's
// work is named as it begins, at the stage's position, and a failure is
// still named by the stage.
TEST(Setup, TheLastStageNamesEachLongPieceOfWorkAsItBegins) {
  tevra_test::TempDir dir{tevra_test::kTargetsParent};
  const std::filesystem::path root = dir / "target";
  tevra_test::SetupSettings settings{root.string()};
  std::filesystem::create_directories(root / "lib/modules/6.1.0-1-amd64");
  std::filesystem::create_directories(root / "dev");
  dir.write("target/boot/vmlinuz-6.1.0-1-amd64", "");
  dir.write("target/etc/fstab", "UUID=1234 / ext4 defaults 0 1\n");
  dir.write("target/boot/grub/grub.cfg", "linux /vmlinuz root=UUID=1234 ro\n");
  dir.write("mounts", "/dev/loop0p1 " + root.string() + " ext4 rw 0 0\n");
  SettingsManager::security->features = {std::make_shared<SecurityFeature>(
      ComponentId("guard"), "guard", "", "", true, true, true, std::vector<ComponentId>{},
      Executable{.path = "/usr/bin/tevra-guard-control"}, Strings{"tevra-guard"})};
  // The feature's package comes from the medium.
  SettingsManager::disk->sources = {SettingsManager::disk->debootstrap};
  // apt-get runs in the target through a shell: chroot is a stand-in that
  // answers the installation with a progress line.
  tevra_test::StubBin stubs;
  stubs.add("chroot", "case \"$*\" in *--show-progress*) echo 'Progress: [ 50%]';; esac");

  tevra_test::Journal journal;
  const auto record = [&journal](const Strings& argv, const RunOptions&) {
    journal.calls.push_back("run " + (argv.front() == "chroot" ? argv.at(2) : argv.front()));
    return CommandResult(0, {}, {});
  };
  auto setup = journal_setup(journal);
  auto disk = std::make_unique<FinishingDisk>(journal);
  disk->mount_table = dir / "mounts";
  disk->efi_firmware = dir / "no-firmware";
  disk->runner = record;
  setup->disk = std::move(disk);
  setup->security = std::make_unique<SecurityInstall>();
  setup->security->runner = record;
  ProgressManager::set_progress_callback([&journal](int value, const std::string& text) {
    if (!tevra_test::is_check_activity(text))
      journal.calls.push_back("P" + std::to_string(value) + " " + text);
  });
  tevra_test::LogSpy log;

  const InstallationStatus status = reported_status(*setup);

  const auto last = std::find(journal.calls.begin(), journal.calls.end(), "user.install") + 1;
  EXPECT_EQ(
      Strings(last, journal.calls.end()),
      (Strings{
          "P99 Finalizing installation", "run apt-get", "P99 Applying the additional OS settings",
          // apt-get's own report names the stage
          "P99 Finalizing installation", "P99 Applying the additional OS settings",
          "run /usr/bin/tevra-guard-control", "P99 Building the initramfs", "run update-initramfs",
          "P99 Writing the boot menu", "run mount", "run cp", "run grub-mkconfig", "run umount",
          "P99 Writing the data to the disks", "run umount", "run sync"}));
  EXPECT_FALSE(status.error) << status.failure;
  EXPECT_EQ(status.successful_steps.back(), "Finalizing installation");
}

// Before any disk is written, a refusal reads in the installer language.
TEST(Setup, ARefusalBeforeTheDisksReadsInTheInstallerLanguage) {
  tevra_test::SetupSettings settings;
  SettingsManager::hostname->hostname = "tevra\npc";
  Translator::change_locale("ru_RU");
  const auto [status, reached] = status_until_writing<tevra_installer::Setup, DiskInstall>();
  Translator::reset();
  EXPECT_FALSE(reached);
  EXPECT_EQ(status.failed_step, "Проверка настроек перед записью на диски");
  EXPECT_THAT(status.failure, ::testing::StartsWith("Установка отклонена до записи на диски: "));
}

namespace {

// A system archive at the path, in the setting.
void choose_archive(const std::string& path) {
  SettingsManager::components.set(std::make_shared<ArchivesSetting>(
      ArchiveList{std::make_shared<Archive>(ComponentId("base"), "base", "", true, true, true,
                                            std::vector<ComponentId>{}, path, std::nullopt)}));
}

// A run refused before the disks: what it reports.
template <typename SetupType = tevra_installer::Setup, typename Disk = DiskInstall>
InstallationStatus refused_run() {
  return status_until_writing<SetupType, Disk>().first;
}

// The disk a refused layout is filled for: the machine has none.
const std::string kMissingDisk = "/dev/tevra-no-such-disk";

// A layout refused when the console checked it, in the language of that
// moment: its template filled for a disk the machine does not have.
void choose_refused_layout(const tevra_test::TempDir& dir) {
  const tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  const tevra_test::ScopedEnv devices("TEVRA_INSTALLER_DEVICES", "");
  const auto file = dir.write("plain.conf",
                              "-disk -path {device} -bootable\n"
                              "-partition -size max -filesystem ext4 -mountpoint / -options x\n");
  auto layout = std::make_shared<DisksLayoutsManager>(
      YAML::Load("- name: Plain\n  filename: plain.conf\n  path: " + file.string()));
  auto& console = layout->old_disks_setting();
  console.set_device_to_install(BlockDevice{.device_node = kMissingDisk});
  console.set_and_check_config();
  SettingsManager::disk_layout.set(layout);
}

// A common setup whose disk and task steps do nothing, and whose other steps
// write their files into the target and run no program: a run that gets past
// the disks to the steps that configure the installed system.
InstallationStatus run_past_the_disks(const std::filesystem::path& target) {
  tevra_test::Journal journal;
  tevra_installer::Setup setup;
  setup.disk = std::make_unique<tevra_test::JournalDisk<DiskInstall>>(journal);
  setup.tasks = std::make_unique<tevra_test::JournalTasks<TasksInstall>>(journal);
  for (InstallStep* step : std::initializer_list<InstallStep*>{
           setup.disk.get(), setup.tasks.get(), setup.security.get(), setup.datetime.get(),
           setup.timezone.get(), setup.hostname.get(), setup.layout.get(), setup.locale.get(),
           setup.user.get()}) {
    step->chroot = Chroot(target.string());
    step->runner = [](const Strings&, const RunOptions&) { return CommandResult(0, {}, {}); };
  }
  return reported_status(setup);
}

// The three lines the last page shows of a failed run.
Strings summary(const std::string& failed, const std::string& step, const std::string& reason,
                const std::string& step_label, const std::string& reason_label) {
  return {failed, step_label + step, reason_label + reason};
}

Strings english(const std::string& step, const std::string& reason) {
  return summary("Installation completed with error.", step, reason, "Failed step: ", "Reason: ");
}

Strings russian(const std::string& step, const std::string& reason) {
  return summary("Установка завершилась с ошибкой.", step, reason, "Шаг с ошибкой: ", "Причина: ");
}

}  // namespace

// Whatever stops a run, before the disks or after them, the last page tells
// it whole in its language: the wrapper of a refusal and the reason inside,
// the step, and no English words in a Russian line but the values. A command's
// failure is another test's.
TEST(FailureSummary, EachKindOfReasonReadsWholeInThePageLanguage) {
  const std::string checking_en = "Checking the settings before the disks";
  const std::string checking_ru = "Проверка настроек перед записью на диски";
  const std::string refused_en = "Refused before any disk was written: ";
  const std::string refused_ru = "Установка отклонена до записи на диски: ";
  const std::string release = "dists/" + DiskInstall::suite() + "/Release";
  struct Case {
    const char* kind;
    // Spoils the settings, runs a setup in the current language and gives
    // what it reports.
    std::function<InstallationStatus(tevra_test::TempDir&)> run;
    Strings english;
    Strings russian;
  };
  const std::vector<Case> cases{
      {"missing archive",
       [](tevra_test::TempDir&) {
         choose_archive("/nonexistent.tar.gz");
         return refused_run<SetupArchive, DiskInstallArchive>();
       },
       english(checking_en, refused_en + "System archive \"/nonexistent.tar.gz\" does not exist"),
       russian(checking_ru, refused_ru + "Системный архив \"/nonexistent.tar.gz\" не существует")},
      {"damaged archive",
       [](tevra_test::TempDir& dir) {
         SettingsManager::components.set(system_archive(dir));
         const std::string whole = tevra_test::read_text(dir / "base.tar.gz");
         dir.write("base.tar.gz", whole.substr(0, whole.size() / 2));
         return refused_run<SetupArchive, DiskInstallArchive>();
       },
       english(checking_en,
               refused_en + "System archive \"{dir}/base.tar.gz\" is damaged or cut short"),
       russian(checking_ru,
               refused_ru + "Системный архив \"{dir}/base.tar.gz\" повреждён или обрезан")},
      {"refused user name",
       [](tevra_test::TempDir&) {
         SettingsManager::user->username = "sgx";
         return refused_run();
       },
       english(checking_en, refused_en + "Invalid user name \"sgx\": User name \"sgx\" is "
                                         "reserved or already in use"),
       russian(checking_ru, refused_ru + "Недопустимое имя пользователя \"sgx\": Имя "
                                         "пользователя \"sgx\" зарезервировано или уже "
                                         "используется")},
      {"refused password",
       [](tevra_test::TempDir&) {
         SettingsManager::user->password = std::string(9003, 'a');
         return refused_run();
       },
       english(checking_en, refused_en +
                                "The password of anna is refused: Password must be at most 511 "
                                "bytes long"),
       russian(checking_ru, refused_ru + "Пароль пользователя anna отклонён: Пароль должен быть "
                                         "не длиннее 511 байт")},
      {"refused host name",
       [](tevra_test::TempDir&) {
         SettingsManager::hostname->hostname = "tevra pc";
         return refused_run();
       },
       english(checking_en, refused_en + "Invalid host name \"tevra pc\""),
       russian(checking_ru, refused_ru + "Недопустимое имя компьютера \"tevra pc\"")},
      {"unknown time zone",
       [](tevra_test::TempDir&) {
         SettingsManager::timezone->selected = "Europe/Atlantis";
         return refused_run();
       },
       english(checking_en, refused_en + "Unknown time zone \"Europe/Atlantis\""),
       russian(checking_ru, refused_ru + "Неизвестный часовой пояс \"Europe/Atlantis\"")},
      {"no system locale",
       [](tevra_test::TempDir&) {
         SettingsManager::system_locale->selected = Strings{};
         return refused_run();
       },
       english(checking_en, refused_en + "No system locale is chosen"),
       russian(checking_ru, refused_ru + "Язык системы не выбран")},
      {"keyboard setting",
       [](tevra_test::TempDir&) {
         SettingsManager::layout->selected_layouts = Strings{"us\tde"};
         return refused_run();
       },
       english(checking_en,
               refused_en + "The keyboard setting XKBLAYOUT holds a control character"),
       russian(checking_ru,
               refused_ru + "Параметр клавиатуры XKBLAYOUT содержит управляющий символ")},
      {"refused disk layout",
       [](tevra_test::TempDir& dir) {
         choose_refused_layout(dir);
         return refused_run();
       },
       english(checking_en, refused_en + "Error in block - \"-disk -path " + kMissingDisk +
                                " -bootable\". Device \"" + kMissingDisk + "\" not found"),
       russian(checking_ru, refused_ru + "Ошибка в блоке - \"-disk -path " + kMissingDisk +
                                " -bootable\". Устройство \"" + kMissingDisk + "\" не найдено")},
      {"task name",
       [](tevra_test::TempDir&) {
         SettingsManager::components.set(tasks({"-oops"}));
         return refused_run();
       },
       english(checking_en, refused_en + "Not a task name: -oops"),
       russian(checking_ru, refused_ru + "Недопустимое имя задачи: -oops")},
      {"package source not mounted",
       [](tevra_test::TempDir& dir) {
         std::filesystem::create_directories(dir / "cdrom");
         SettingsManager::disk->sources = {Repository("file://" + (dir / "cdrom").string())};
         SettingsManager::components.set(tasks({"desktop"}));
         return refused_run();
       },
       english(checking_en, refused_en +
                                "The installed system's apt cannot use its package sources: "
                                "apt-get update fails (status 100):\n{apt}"),
       russian(checking_ru, refused_ru +
                                "apt устанавливаемой системы не может работать со своими "
                                "источниками пакетов: apt-get update завершается с ошибкой (код "
                                "100):\n{apt}")},
      {"debootstrap repository not mounted",
       [](tevra_test::TempDir& dir) {
         std::filesystem::create_directories(dir / "cdrom");
         SettingsManager::disk->debootstrap = Repository("file://" + (dir / "cdrom").string());
         return refused_run();
       },
       english(checking_en, refused_en +
                                "The debootstrap repository \"file://{dir}/cdrom\" cannot be "
                                "used: debootstrap's dry run of the installation fails (status "
                                "1):\nE: Failed getting release file file://{dir}/cdrom/dists/" +
                                DiskInstall::suite() + "/Release"),
       russian(checking_ru, refused_ru +
                                "Репозиторий debootstrap \"file://{dir}/cdrom\" нельзя "
                                "использовать: пробный запуск debootstrap для этой установки "
                                "завершается с ошибкой (код 1):\nE: Failed getting release file "
                                "file://{dir}/cdrom/dists/" +
                                DiskInstall::suite() + "/Release")},
      {"machine without its boot loader step",
       [](tevra_test::TempDir&) {
         SetupMIPS mips;
         return reported_status(mips);
       },
       english(checking_en,
               "The installation step \"Bootloader installation\" is not available for MIPS "
               "machines in this version of the installer; nothing was written to the disks"),
       russian(checking_ru,
               "Шаг установки \"Установка загрузчика\" недоступен для компьютеров MIPS в этой "
               "версии программы установки; на диски ничего не записано")},
      {"signal",
       [](tevra_test::TempDir& dir) {
         dir.write("mounts", "");
         tevra_test::CommandCalls calls;
         tevra_test::SignalRecorder recorder;
         return reported_status(*tevra_test::setup_asked_to_end(dir / "mounts", calls));
       },
       english("Base system installation", "The installer was asked to end (SIGTERM)"),
       russian("Установка базовой системы",
               "Программу установки попросили завершить работу (SIGTERM)")},
      {"failure after the disks",
       [](tevra_test::TempDir& dir) { return run_past_the_disks(dir.path()); },
       english("Setting timezone", "The installed system has no time zone \"Europe/Berlin\""),
       russian("Установка часового пояса",
               "В установленной системе нет часового пояса \"Europe/Berlin\"")},
      {"system error after the disks",
       [](tevra_test::TempDir& dir) {
         // The zone is there, but no folder for the file that names it.
         dir.write("usr/share/zoneinfo/Europe/Berlin", "TZif");
         return run_past_the_disks(dir.path());
       },
       english("Setting timezone", "Unexpected error (its message is in the installation log)"),
       russian("Установка часового пояса",
               "Непредвиденная ошибка (её текст — в журнале установки)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const bool in_russian : {false, true}) {
      tevra_test::TempDir dir(tevra_test::kTargetsParent);
      tevra_test::SetupSettings settings((dir / "target").string());
      tevra_test::LogSpy log;
      if (in_russian)
        Translator::change_locale("ru_RU");
      const Strings shown = failure_summary(c.run(dir));
      Translator::reset();
      Strings expected = in_russian ? c.russian : c.english;
      for (auto& line : expected) {
        for (auto at = line.find("{dir}"); at != std::string::npos; at = line.find("{dir}", at))
          line.replace(at, 5, dir.path().string());
      }
      // apt's own words, in its own translation, stand where "{apt}" ends a
      // line.
      Strings compared = shown;
      for (std::size_t i = 0; i < expected.size() && i < compared.size(); ++i) {
        if (expected[i].ends_with("{apt}") &&
            compared[i].starts_with(expected[i].substr(0, expected[i].size() - 5)))
          compared[i] = expected[i];
      }
      EXPECT_EQ(compared, expected) << shown.back();
    }
  }
}

// A layout refused while the page was in one language stops a run in the
// language of the page at that time; the log has it in English.
TEST(FailureSummary, ALayoutRefusedInOneLanguageIsToldInTheLanguageOfTheRun) {
  tevra_test::TempDir dir;
  tevra_test::SetupSettings settings;
  Translator::change_locale("ru_RU");
  choose_refused_layout(dir);
  Translator::change_locale("en_US");
  bool reached = false;
  tevra_installer::Setup setup;
  setup.disk = std::make_unique<StopBeforeWriting<DiskInstall>>(reached);
  tevra_test::LogSpy log;
  const InstallationStatus status = reported_status(setup);
  EXPECT_FALSE(reached);
  const std::string reason =
      "Refused before any disk was written: Error in block - \"-disk -path " + kMissingDisk +
      " -bootable\". Device \"" + kMissingDisk + "\" not found";
  EXPECT_EQ(status.failure, reason);
  EXPECT_THAT(log.lines(), ::testing::Contains("Installation failed: " + reason));
  Translator::reset();
}

// A failed command is named by the program it ran, past a change of root, a
// shell and the variables it is given.
TEST(RecordFailure, ACommandIsNamedByTheProgramItRuns) {
  const std::pair<std::string, std::string> cases[] = {
      {"tar --acls -pxvf - -C /target", "tar"},
      {"/sbin/mkfs.ext4 -F /dev/loop7p1", "mkfs.ext4"},
      {"chroot /target /bin/bash -c 'DEBIAN_FRONTEND=noninteractive apt-get -y install x'",
       "apt-get"},
      {"chroot '/mnt/my target' update-grub", "update-grub"},
      {"LC_ALL=C sh -c \"grub-install --target=i386-pc /dev/loop7\"", "grub-install"},
  };
  for (const auto& [command, program] : cases) {
    InstallationStatus status;
    record_failure(status, CommandError(command, 1, {"out"}));
    EXPECT_EQ(status.failure, "The command " + program + " failed (exit status 1)") << command;
    EXPECT_EQ(status.failure_details, (Strings{command, "out"}));
  }
  InstallationStatus status;
  record_failure(status, CommandError("tar -x", -9));
  EXPECT_EQ(status.failure, "The command tar was ended by signal 9");
}

// A long output, the listing of a whole archive say, fills the log, while the
// page keeps the command line and the last lines, where the error is.
TEST(RecordFailure, ThePageKeepsTheEndOfALongOutputAndTheLogAllOfIt) {
  tevra_test::SetupSettings settings;
  const std::string command = "for i in $(seq 1 30); do echo line $i; done; exit 3";
  tevra_test::FailingSetup setup([&] { run_command(command); });
  tevra_test::LogSpy log;
  const InstallationStatus status = reported_status(setup);
  Strings details{command};
  for (int i = 11; i <= 30; ++i)
    details.push_back("line " + std::to_string(i));
  EXPECT_EQ(status.failure, "The command for failed (exit status 3)");
  EXPECT_EQ(status.failure_details, details);
  for (int i = 1; i <= 30; ++i)
    EXPECT_THAT(log.lines(), ::testing::Contains("line " + std::to_string(i)));
}

// An error in words the installer did not choose (the C library's, or a
// fault of the program's own) is not shown as a reason: the page says the
// error was unexpected, its message among the details and in the log.
TEST(RecordFailure, AnErrorInWordsOfTheSystemGoesToTheDetails) {
  const std::system_error system(ENOSPC, std::generic_category(), "/target/etc/hostname");
  const std::logic_error fault("vector::_M_range_check");
  for (const std::exception* error :
       std::initializer_list<const std::exception*>{&system, &fault}) {
    InstallationStatus status;
    record_failure(status, *error);
    EXPECT_EQ(status.failure, "Unexpected error (its message is in the installation log)");
    EXPECT_EQ(status.failure_details, Strings{error->what()});
  }
  InstallationStatus status;
  record_failure(status, std::runtime_error("Unknown size expression"));
  EXPECT_EQ(status.failure, "Unknown size expression");
  EXPECT_TRUE(status.failure_details.empty());
}

// A signal that stops a run ends the installer: the log, then the front end,
// say which disks the run left partly written, or that it wrote none.
TEST(Setup, ARunStoppedByASignalTellsWhatBecameOfTheDisks) {
  tevra_test::TempDir dir(tevra_test::kTargetsParent);
  tevra_test::SetupSettings settings((dir / "target").string());
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  tevra_test::ScopedEnv bios("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  dir.write("mounts", "");
  // The root on one disk, a second disk left alone.
  const auto root = tevra_test::device_state_on_image(
      dir, "msdos", {{PED_PARTITION_NORMAL, 2048, 40959}}, "root.img");
  const auto other = tevra_test::device_state_on_image(
      dir, "msdos", {{PED_PARTITION_NORMAL, 2048, 40959}}, "other.img");
  tevra_test::used(*root)[0]->set_mountpoint(Mountpoint("/"));
  auto layout = std::make_shared<DisksLayoutsManager>(YAML::Node());
  layout->set_current_system_state(tevra_test::system_state_of({root, other}));
  SettingsManager::disk_layout.set(layout);
  tevra_test::CommandCalls calls;
  tevra_test::SignalRecorder recorder;
  tevra_test::LogSpy log;

  const InstallationStatus status =
      reported_status(*tevra_test::setup_asked_to_end(dir / "mounts", calls));

  EXPECT_EQ(status.ending_signal, SIGTERM);
  EXPECT_EQ(status.written_disks, Strings{root->path()});
  const std::string notice =
      "The installer ends on SIGTERM; disk " + root->path() + " was left partly written.";
  EXPECT_EQ(filled(termination_notice(status)), notice);
  EXPECT_THAT(log.lines(), ::testing::Contains(notice));
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});

  // Asked to end during the checks, the run wrote no disk.
  SettingsManager::components.set(system_archive(dir));
  TerminationGuard guard;
  ::raise(SIGTERM);
  const auto [checked, reached] = status_until_writing<SetupArchive, DiskInstallArchive>();
  EXPECT_FALSE(reached);
  EXPECT_EQ(checked.ending_signal, SIGTERM);
  EXPECT_EQ(filled(termination_notice(checked)),
            "The installer ends on SIGTERM; no disk was written.");
}

TEST(TerminationNotice, NamesTheDisksInThePageLanguage) {
  struct Case {
    Strings disks;
    std::string english;
    std::string russian;
  };
  const Case cases[] = {
      {{},
       "The installer ends on SIGHUP; no disk was written.",
       "Программа установки завершает работу по сигналу SIGHUP; ни один диск не был записан."},
      {{"/dev/sda"},
       "The installer ends on SIGHUP; disk /dev/sda was left partly written.",
       "Программа установки завершает работу по сигналу SIGHUP; диск /dev/sda остался частично "
       "записанным."},
      {{"/dev/sda", "/dev/sdb"},
       "The installer ends on SIGHUP; disks /dev/sda, /dev/sdb were left partly written.",
       "Программа установки завершает работу по сигналу SIGHUP; диски /dev/sda, /dev/sdb остались "
       "частично записанными."},
  };
  for (const Case& c : cases) {
    InstallationStatus status;
    status.ending_signal = SIGHUP;
    status.written_disks = c.disks;
    EXPECT_EQ(translate(termination_notice(status)), c.english);
    Translator::change_locale("ru_RU");
    EXPECT_EQ(translate(termination_notice(status)), c.russian);
    Translator::reset();
  }
}

// The end page says what Finish does: it restarts the computer, unless the
// computer restarts on its own already; in the test environment it only
// closes the installer.
TEST(FinishHint, SaysWhatFinishWillDo) {
  struct Case {
    bool test_environment;
    bool reboot_after_install;
    bool failed;
    std::string hint;
  };
  const Case cases[] = {
      {true, true, false, "Press Finish to close the installer."},
      {true, false, true, "Press Finish to close the installer."},
      {false, false, false, "After pressing Finish, the computer will restart."},
      {false, true, true, "After pressing Finish, the computer will restart."},
      {false, true, false, "The computer is restarting."},
  };
  tevra_test::SetupSettings settings;
  for (const Case& c : cases) {
    tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST",
                               c.test_environment ? std::optional<std::string>("1") : std::nullopt);
    SettingsManager::disk->reboot_after_install = c.reboot_after_install;
    InstallationStatus status;
    if (c.failed)
      status.fail();
    EXPECT_EQ(finish_hint(status), c.hint) << c.test_environment << c.reboot_after_install;
  }
}
