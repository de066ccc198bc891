#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/settings/progress_manager.h"
#include "core/setup/common/disk.h"
#include "core/setup/common/hostname.h"
#include "core/setup/common/regional.h"
#include "core/setup/common/security.h"
#include "core/setup/common/tasks.h"
#include "core/setup/common/user.h"
#include "core/translator.h"

namespace tevra_installer {

// One installation run onto the target folder of the disk setting:
//   auto setup = SetupCreator::create();
//   ProgressManager::start_timer();
//   setup->setup();  // the outcome arrives through ProgressManager::finished
// The machine variants share the steps and replace those that differ.
class Setup {
 public:
  Setup();
  virtual ~Setup();
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Runs every step on the calling thread and ends with exactly one
  // ProgressManager::finished; a failure is reported there, never thrown.
  virtual void setup();
  // Whether the run, as the settings stand, fetches packages from the
  // package sources: where one of its steps does.
  virtual bool reads_package_sources() const;

  // The disk step's check of the repositories the run reads, the package
  // sources only where a step fetches packages from them: the last part of
  // the check before the disks (check_settings), which the front ends also
  // ask for when Install is pressed (repositories_problem). Throws what the
  // disk step's check throws.
  // A check that passed is taken again, without running, by a later setup
  // that reads the same (DiskInstall::repositories_read) within
  // checked_repositories_kept: the front ends' check when Install is
  // pressed serves the installation's.
  void check_repositories() const;
  // Forgets the check that passed; for tests.
  static void forget_checked_repositories();
  // How long a passed check is taken again: the servers' lists change, and
  // their Release files come to expire. Tests shorten it.
  inline static std::chrono::seconds checked_repositories_kept = std::chrono::hours(1);

  Chroot chroot;
  std::unique_ptr<DiskInstall> disk;
  std::unique_ptr<TasksInstall> tasks;
  std::unique_ptr<SecurityInstall> security;
  std::unique_ptr<DateTimeInstall> datetime;
  std::unique_ptr<TimezoneInstall> timezone;
  std::unique_ptr<HostnameInstall> hostname;
  std::unique_ptr<LayoutInstall> layout;
  std::unique_ptr<LocaleInstall> locale;
  std::unique_ptr<UserInstall> user;
  InstallationStatus status;

 protected:
  struct Steps {
    std::unique_ptr<DiskInstall> disk;
    std::unique_ptr<TasksInstall> tasks;
    std::unique_ptr<SecurityInstall> security;
    std::unique_ptr<DateTimeInstall> datetime;
    std::unique_ptr<TimezoneInstall> timezone;
    std::unique_ptr<HostnameInstall> hostname;
    std::unique_ptr<LayoutInstall> layout;
    std::unique_ptr<LocaleInstall> locale;
    std::unique_ptr<UserInstall> user;
  };
  // The steps of one machine, made in a fixed order.
  template <typename Disk, typename Tasks, typename Security, typename DateTime, typename Timezone,
            typename Hostname, typename Layout, typename Locale, typename User>
  static Steps make_steps() {
    Steps steps;
    steps.disk = std::make_unique<Disk>();
    steps.tasks = std::make_unique<Tasks>();
    steps.security = std::make_unique<Security>();
    steps.datetime = std::make_unique<DateTime>();
    steps.timezone = std::make_unique<Timezone>();
    steps.hostname = std::make_unique<Hostname>();
    steps.layout = std::make_unique<Layout>();
    steps.locale = std::make_unique<Locale>();
    steps.user = std::make_unique<User>();
    return steps;
  }
  explicit Setup(Steps steps);
  // The steps in their fixed order.
  std::array<InstallStep*, 9> all_steps() const;

  // Runs every step's check of the settings, then the disk step's check of
  // the repositories the run reads (the package sources only where
  // reads_package_sources); the first refusal is thrown as a
  // TranslatableError that says no disk was written, the refusal inside it.
  // Called before the first write to a disk, so that a run that would fail
  // later never starts. A fault of the program's own is not a refusal and
  // leaves as it is.
  void check_settings();
  // The stage before the first disk write, untranslated: that the machine
  // has every step it needs (check_supported), then check_settings. Passed,
  // it notes in the status the disks the run is about to write.
  static std::string checking_stage();
  void run_checks_before_disks();

  // Runs the stages and reports success; whatever they throw is logged and
  // reported as a failed run. A finished callback that throws on success is
  // thus called again with the failure.
  // While it runs, SIGTERM, SIGINT and SIGHUP stop the run as a failure
  // (the process then ends by the signal; see TerminationGuard).
  void run_and_report(const std::function<void()>& stages);
  // A failed run must leave the disks free for the next attempt.
  void undo_mounts();
};

// Fills the failure fields of a failed run's status from what ended it, at the
// step the progress shows: a failed command is named by its program and
// status, its command line and the end of its output go to the details; the
// message of an error of the system or a fault of the program, in words the
// installer did not choose, goes to the details, and the reason says that
// the error was unexpected; any other reason is its message in the installer
// language.
void record_failure(InstallationStatus& status, const std::exception& error);

// What the installer says as it ends on the signal that stopped the run:
// which disks the run left partly written, or that it wrote none.
DeferredText termination_notice(const InstallationStatus& status);

// What the last page tells a person of a failed run, in the installer
// language: that it failed, at which step, and why.
std::vector<std::string> failure_summary(const InstallationStatus& status);

// What pressing Finish on the last page does, said in the installer language:
// it restarts the computer, except in the test environment, where it only
// closes the installer; after a successful run that was to restart on its own,
// the computer is restarting already.
std::string finish_hint(const InstallationStatus& status);

// Setups that differ from the common one only in their disk step.
template <typename Disk>
class DiskVariantSetup : public Setup {
 public:
  DiskVariantSetup()
      : Setup(make_steps<Disk, TasksInstall, SecurityInstall, DateTimeInstall, TimezoneInstall,
                         HostnameInstall, LayoutInstall, LocaleInstall, UserInstall>()) {}
};

}  // namespace tevra_installer
