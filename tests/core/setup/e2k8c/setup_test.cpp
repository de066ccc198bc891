#include "core/setup/e2k8c/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/translator.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;

namespace {

using tevra_test::Journal;

// The lines that report the failed run: the log holds the commands of the
// check before the disks too.
std::vector<std::string> failures(const tevra_test::LogSpy& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    if (line.find("Installation failed") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

class FakeDisk : public tevra_test::JournalDisk<DiskInstallE2K8C> {
 public:
  using JournalDisk::JournalDisk;
  std::string hardware_revision() override {
    journal_.note("disk.hardware_revision");
    return "1c";
  }
};

template <typename Base>
using FakeStep = tevra_test::JournalStep<Base>;

class RecordingSetup : public SetupE2K8C {
 public:
  explicit RecordingSetup(Journal& j) : j_(j) {
    disk = std::make_unique<FakeDisk>(j);
    tasks = std::make_unique<tevra_test::JournalTasks<TasksInstallE2K8C>>(j);
    security = std::make_unique<FakeStep<SecurityInstallE2K8C>>(j, "security");
    datetime = std::make_unique<FakeStep<DateTimeInstallE2K8C>>(j, "datetime");
    timezone = std::make_unique<FakeStep<TimezoneInstallE2K8C>>(j, "timezone");
    hostname = std::make_unique<FakeStep<HostnameInstallE2K8C>>(j, "hostname");
    layout = std::make_unique<FakeStep<LayoutInstallE2K8C>>(j, "layout");
    locale = std::make_unique<FakeStep<LocaleInstallE2K8C>>(j, "locale");
    user = std::make_unique<FakeStep<UserInstallE2K8C>>(j, "user");
  }
  void fix_tmpdir() override { j_.note("fix_tmpdir"); }
  void apply_optimization_hacks() override { j_.note("apply_optimization_hacks"); }
  void fix_console_setup_broken_fonts() override { j_.note("fix_console_setup_broken_fonts"); }
  void remove_optimization_hacks() override { j_.note("remove_optimization_hacks"); }
  void fix_graphics_drivers(const std::string& revision) override {
    j_.note("fix_graphics_drivers(" + revision + ")");
  }

 private:
  Journal& j_;
};

// The whole run: progress reports as "P<value>-<next> <text>" among the calls.
const Strings kRun{
    "P0-0 Checking the settings before the disks",
    "P0-1 Disk partitioning",
    "disk.create_partitions",
    "disk.mount_partitions",
    "P1-30 Base system installation",
    "disk.debootstrap",
    "P30-31 Creating environment",
    "fix_tmpdir",
    "disk.make_chroot",
    "tasks.install_default_answers",
    "P31-32 Bootloader installation",
    "disk.setup_bootloader",
    "disk.install_fstab",
    "P32-33 Setting date and time",
    "datetime.install",
    "P33-34 Setting timezone",
    "timezone.install",
    "P34-35 Setting hostname",
    "hostname.install",
    "P35-36 Setting keyboard layout",
    "layout.install",
    "P36-37 Setting system locale",
    "locale.install",
    "apply_optimization_hacks",
    "P37-98 Installing packages",
    "fix_console_setup_broken_fonts",
    "tasks.install",
    "disk.hardware_revision",
    "fix_graphics_drivers(1c)",
    "P98-99 Creating users",
    "user.install",
    "P99-100 Finalizing installation",
    "disk.run_postinstall",
    "security.install",
    "remove_optimization_hacks",
    "disk.finalize",
};

class SetupE2K8CTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgressManager::set_progress_callback([this](int value, const std::string& text) {
      if (tevra_test::is_check_activity(text))
        return;
      journal.calls.push_back("P" + std::to_string(value) + "-" +
                              std::to_string(ProgressManager::next()) + " " + text);
    });
    ProgressManager::set_finished_callback(
        [this](InstallationStatus& status) { finished.push_back(status.error); });
  }

  tevra_test::SetupSettings settings;
  Journal journal;
  std::vector<bool> finished;
};

}  // namespace

TEST_F(SetupE2K8CTest, ConstructionMakesTheNineMachineStepsOverTheTarget) {
  SetupE2K8C setup;
  EXPECT_EQ(setup.chroot.chroot(), tevra_test::unused_target());
  EXPECT_EQ(typeid(*setup.disk), typeid(DiskInstallE2K8C));
  EXPECT_EQ(typeid(*setup.tasks), typeid(TasksInstallE2K8C));
  EXPECT_EQ(typeid(*setup.security), typeid(SecurityInstallE2K8C));
  EXPECT_EQ(typeid(*setup.datetime), typeid(DateTimeInstallE2K8C));
  EXPECT_EQ(typeid(*setup.timezone), typeid(TimezoneInstallE2K8C));
  EXPECT_EQ(typeid(*setup.hostname), typeid(HostnameInstallE2K8C));
  EXPECT_EQ(typeid(*setup.layout), typeid(LayoutInstallE2K8C));
  EXPECT_EQ(typeid(*setup.locale), typeid(LocaleInstallE2K8C));
  EXPECT_EQ(typeid(*setup.user), typeid(UserInstallE2K8C));
  EXPECT_FALSE(setup.status.error);
}

TEST_F(SetupE2K8CTest, ACompleteRunReportsEveryStageAndSuccessOnce) {
  RecordingSetup setup(journal);
  setup.setup();
  EXPECT_EQ(journal.calls, kRun);
  EXPECT_EQ(finished, std::vector<bool>{false});
}

TEST_F(SetupE2K8CTest, AFailureEndsTheRunWhereItHappensAndIsReportedNotThrown) {
  for (std::size_t at = 0; at < kRun.size(); ++at) {
    if (kRun[at].starts_with("P"))
      continue;
    journal = Journal{{}, kRun[at]};
    finished.clear();
    tevra_test::LogSpy log;
    RecordingSetup setup(journal);
    EXPECT_NO_THROW(setup.setup());
    EXPECT_EQ(journal.calls, Strings(kRun.begin(), kRun.begin() + at + 1)) << kRun[at];
    EXPECT_EQ(finished, std::vector<bool>{true}) << kRun[at];
    const auto lines = failures(log);
    ASSERT_EQ(lines.size(), 1u) << kRun[at];
    EXPECT_NE(lines[0].find("Installation failed: broken " + kRun[at]), std::string::npos)
        << lines[0];
  }
}

TEST_F(SetupE2K8CTest, AFinishedCallbackThatThrowsOnSuccessHearsOfTheFailure) {
  ProgressManager::set_finished_callback([this](InstallationStatus& status) {
    finished.push_back(status.error);
    if (!status.error)
      throw std::runtime_error("window gone");
  });
  tevra_test::LogSpy log;
  RecordingSetup setup(journal);
  EXPECT_NO_THROW(setup.setup());
  EXPECT_EQ(finished, (std::vector<bool>{false, true}));
  EXPECT_TRUE(setup.status.error);
  ASSERT_EQ(failures(log).size(), 1u);
  EXPECT_NE(failures(log)[0].find("window gone"), std::string::npos);
}

TEST_F(SetupE2K8CTest, StageTextsFollowALanguageChangeDuringTheRun) {
  class SwitchingStep : public HostnameInstallE2K8C {
   public:
    void install() override { Translator::change_locale("ru_RU"); }
  };
  RecordingSetup setup(journal);
  setup.hostname = std::make_unique<SwitchingStep>();
  setup.setup();
  Translator::reset();
  EXPECT_EQ(journal.calls[17], "P34-35 Setting hostname");
  EXPECT_EQ(journal.calls[18], "P35-36 Установка раскладки клавиатуры");
  EXPECT_EQ(finished, std::vector<bool>{false});
}

TEST_F(SetupE2K8CTest, ASettingALaterStepRefusesStopsTheRunBeforeTheDisks) {
  SettingsManager::user->password = std::string(9003, 'a');
  tevra_test::LogSpy log;
  RecordingSetup setup(journal);
  setup.setup();
  EXPECT_EQ(journal.calls, Strings{"P0-0 Checking the settings before the disks"});
  EXPECT_EQ(finished, std::vector<bool>{true});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Refused before any disk was written"), std::string::npos)
      << log.lines()[0];
}

// A machine of revision "1c" may have the GPU driver installed from the
// package sources after the packages: a run there checks the sources before
// the disks, as any run that reads them does, and one refused there never
// touches a disk. The revision the run acts on is still read once, after the
// packages.
TEST_F(SetupE2K8CTest, OnARevisionThatMayInstallTheGpuDriverThePackageSourcesAreChecked) {
  tevra_test::TempDir dir;
  std::filesystem::create_directories(dir / "unmounted");
  const std::string unmounted = "file://" + (dir / "unmounted").string();
  SettingsManager::disk->sources = {Repository(unmounted)};
  for (const std::string revision : {"1c", "2"}) {
    SCOPED_TRACE(revision);
    journal = Journal{};
    finished.clear();
    tevra_test::LogSpy log;
    RecordingSetup setup(journal);
    setup.e2k8c_disk().revision_source =
        dir.write("cpuinfo", "processor\t: 0\nrevision\t: " + revision + "\n").string();
    EXPECT_EQ(setup.reads_package_sources(), revision == "1c");
    setup.setup();
    if (revision == "1c") {
      EXPECT_EQ(journal.calls, Strings{"P0-0 Checking the settings before the disks"});
      EXPECT_EQ(finished, std::vector<bool>{true});
      ASSERT_EQ(failures(log).size(), 1u);
      EXPECT_NE(failures(log)[0].find("The installed system's apt cannot use its package sources"),
                std::string::npos)
          << failures(log)[0];
    } else {
      EXPECT_EQ(journal.calls, kRun);
      EXPECT_EQ(finished, std::vector<bool>{false});
    }
  }
}

TEST(DiskInstallE2K8C, HardwareRevisionFromTheProcessorDescription) {
  tevra_test::SetupSettings settings;
  tevra_test::TempDir dir;
  struct Case {
    std::string content;
    std::string revision;
  };
  const Case cases[] = {
      {"processor\t: 0\nrevision\t: 1c\nmodel\t: 4\n", "1c"},
      {"revision : 2\nrevision : 1c\n", "2"},
      {"model : 4\n", ""},
      {"revisions : 1c\n", ""},
  };
  DiskInstallE2K8C disk;
  for (const auto& c : cases) {
    disk.revision_source = dir.write("cpuinfo", c.content).string();
    EXPECT_EQ(disk.hardware_revision(), c.revision) << c.content;
  }
  disk.revision_source = (dir / "missing").string();
  EXPECT_EQ(disk.hardware_revision(), "");
}
