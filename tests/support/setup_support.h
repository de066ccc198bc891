#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/settings/date_time.h"
#include "core/settings/disk.h"
#include "core/settings/hostname.h"
#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/settings/security.h"
#include "core/settings/system_locale.h"
#include "core/settings/systeminfo.h"
#include "core/settings/tasks.h"
#include "core/settings/timezone.h"
#include "core/settings/user.h"
#include "core/setup/common/setup.h"
#include "core/setup/setup_creator.h"
#include "core/translator.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"

namespace tevra_test {

// A package repository in a folder of the test, as a mounted installation
// medium holds one: it serves the InRelease file of the running system's
// suite, signed with the tests' key, which debootstrap (and the check of the
// repositories a run reads) takes for the distribution's while it exists.
class LocalRepository {
 public:
  LocalRepository() { write_signed_release(dir_.path(), tevra_installer::DiskInstall::suite()); }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string url() const { return "file://" + dir_.path().string(); }

 private:
  TempDir dir_;
  ScopedEnv debootstrap_dir_{"DEBOOTSTRAP_DIR", TestSigningKey::debootstrap_dir().string()};
};

// Whether a progress report only shows what the repositories' check fetches
// ("Checking the settings before the disks: Get:1 ..."), as it runs.
inline bool is_check_activity(const std::string& text) {
  return text.starts_with(tevra_installer::translate("Checking the settings before the disks") +
                          ": ");
}

// The settings a setup and its steps read, made by hand while alive, each
// one the steps accept; the progress callbacks and the logger are reset
// around it.
class SetupSettings {
 public:
  explicit SetupSettings(const std::string& target = unused_target()) {
    using namespace tevra_installer;
    using Strings = std::vector<std::string>;
    SettingsManager::reset();
    ProgressManager::reset();
    Setup::forget_checked_repositories();
    SettingsManager::disk.set(std::make_shared<DiskSetting>(
        DiskSetting{.target_path = target, .debootstrap = Repository(medium_.url())}));
    SettingsManager::systeminfo.set(std::make_shared<SystemInfo>());
    SettingsManager::user.set(std::make_shared<UserSetting>("anna"));
    SettingsManager::user->password = "s3cret-Pass";
    SettingsManager::hostname.set(std::make_shared<HostnameSetting>("tevra-pc"));
    SettingsManager::components.set(std::make_shared<TasksSetting>(TaskList{}));
    SettingsManager::security.set(
        std::make_shared<SecuritySetting>(SecurityFeatureList{}, true, false));
    SettingsManager::datetime.set(std::make_shared<DateTimeSetting>());
    SettingsManager::timezone.set(std::make_shared<TimezoneSetting>(YAML::Node(), "Europe/Berlin"));
    SettingsManager::layout.set(std::make_shared<LayoutSetting>(
        Strings{"us", "de"}, "us", std::map<std::string, Strings>{},
        LayoutSetting::SwitchKeys{{"alt_shift_toggle", "Alt+Shift"}}, "alt_shift_toggle"));
    SettingsManager::system_locale.set(std::make_shared<SystemLocaleSetting>(
        Strings{"de_DE", "en_US"}, "de_DE", std::map<std::string, Strings>{}));
  }
  ~SetupSettings() {
    tevra_installer::Setup::forget_checked_repositories();
    tevra_installer::SettingsManager::reset();
    tevra_installer::ProgressManager::reset();
  }
  SetupSettings(const SetupSettings&) = delete;
  SetupSettings& operator=(const SetupSettings&) = delete;

 private:
  // The debootstrap repository: a run reads it before the disks.
  LocalRepository medium_;
};

// A disk step whose base-system installation is a real command (one that
// asks the installer to end, say); partitioning and mounting do nothing, and
// the other programs go to the step's runner.
template <typename Base>
class CommandDisk : public Base {
 public:
  explicit CommandDisk(std::string command) : command_(std::move(command)) {}
  void check_supported() const override {}
  void create_partitions() override {}
  void mount_partitions() override {}
  void debootstrap() override { tevra_installer::run_command(command_); }

 private:
  std::string command_;
};

// Every call of a step, in order; the call named in fail_at throws.
struct Journal {
  std::vector<std::string> calls;
  std::string fail_at;

  void note(const std::string& call) {
    calls.push_back(call);
    if (call == fail_at)
      throw std::runtime_error("broken " + call);
  }
};

// A disk step of the given kind that only notes its calls.
template <typename Base>
class JournalDisk : public Base {
 public:
  explicit JournalDisk(Journal& journal) : journal_(journal) {}
  // As on a machine whose boot loader step the installer has.
  void check_supported() const override {}
  void create_partitions() override { journal_.note("disk.create_partitions"); }
  void mount_partitions() override { journal_.note("disk.mount_partitions"); }
  void debootstrap() override { journal_.note("disk.debootstrap"); }
  void make_chroot() override { journal_.note("disk.make_chroot"); }
  void setup_bootloader() override { journal_.note("disk.setup_bootloader"); }
  void install_fstab() override { journal_.note("disk.install_fstab"); }
  void run_postinstall() override { journal_.note("disk.run_postinstall"); }
  void finalize() override { journal_.note("disk.finalize"); }

 protected:
  Journal& journal_;
};

// A task step of the given kind that only notes its calls.
template <typename Base>
class JournalTasks : public Base {
 public:
  explicit JournalTasks(Journal& journal) : journal_(journal) {}
  void install_default_answers() override { journal_.note("tasks.install_default_answers"); }
  void install() override { journal_.note("tasks.install"); }

 private:
  Journal& journal_;
};

// One install() step that notes its call under its name.
template <typename Base>
class JournalStep : public Base {
 public:
  JournalStep(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void install() override { journal_.note(name_ + ".install"); }

 private:
  Journal& journal_;
  std::string name_;
};

using CommandCalls = std::vector<std::vector<std::string>>;

// A setup of the given kind whose base-system installation asks the installer
// to end with SIGTERM (and would run on for minutes otherwise). Its disk step
// reads the mount table `mounts` and records its other programs in `calls`.
template <typename SetupType = tevra_installer::Setup>
std::unique_ptr<SetupType> setup_asked_to_end(const std::filesystem::path& mounts,
                                              CommandCalls& calls) {
  using namespace tevra_installer;
  auto setup = std::make_unique<SetupType>();
  auto disk =
      std::make_unique<CommandDisk<DiskInstall>>(ask_installer_to_end(SIGTERM) + "; sleep 300");
  disk->mount_table = mounts;
  disk->runner = [&calls](const std::vector<std::string>& argv, const RunOptions&) {
    calls.push_back(argv);
    return CommandResult(0, {}, {});
  };
  setup->disk = std::move(disk);
  return setup;
}

// Runs the setup; where its one finished call says it failed, the step and
// the reason as the page shows them ("Disk partitioning: ...").
inline std::string failure_of_run(tevra_installer::Setup& setup) {
  using tevra_installer::InstallationStatus;
  std::vector<InstallationStatus> finished;
  tevra_installer::ProgressManager::set_finished_callback(
      [&](InstallationStatus& status) { finished.push_back(status); });
  LogSpy log;
  setup.setup();
  tevra_installer::ProgressManager::set_finished_callback(nullptr);
  if (finished.size() != 1 || !finished[0].error)
    return "no single failure";
  return finished[0].failed_step + ": " + finished[0].failure;
}

// A setup that fails in its base-system stage with what `fail` throws, and
// reports its end as the real ones do.
class FailingSetup : public tevra_installer::Setup {
 public:
  explicit FailingSetup(std::function<void()> fail) : fail_(std::move(fail)) {}
  void setup() override {
    run_and_report([this] {
      tevra_installer::ProgressManager::change_progress(
          1, 30, tevra_installer::translate("Base system installation"));
      fail_();
    });
  }

 private:
  std::function<void()> fail_;
};

}  // namespace tevra_test
