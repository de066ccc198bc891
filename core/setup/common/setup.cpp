#include "core/setup/common/setup.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/logs/logger.h"
#include "core/settings/components.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/termination.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

// The kind and message of an error, with the command and its status for a
// failed command.
std::string error_text(const std::exception& e) {
  std::string text = qualified_class_name(typeid(e));
  if (*e.what())
    text += ": " + std::string(e.what());
  if (const auto* failed = dynamic_cast<const CommandError*>(&e))
    text += " (" + failed->command() + ": exit status " + std::to_string(failed->code()) + ")";
  return text;
}

std::string describe(const std::exception& e) {
  return "Installation failed: " + error_text(e);
}

}  // namespace

Setup::Setup()
    : Setup(make_steps<DiskInstall, TasksInstall, SecurityInstall, DateTimeInstall, TimezoneInstall,
                       HostnameInstall, LayoutInstall, LocaleInstall, UserInstall>()) {}

Setup::Setup(Steps steps)
    : chroot(SettingsManager::disk->target_path),
      disk(std::move(steps.disk)),
      tasks(std::move(steps.tasks)),
      security(std::move(steps.security)),
      datetime(std::move(steps.datetime)),
      timezone(std::move(steps.timezone)),
      hostname(std::move(steps.hostname)),
      layout(std::move(steps.layout)),
      locale(std::move(steps.locale)),
      user(std::move(steps.user)) {}

Setup::~Setup() = default;

void Setup::run_and_report(const std::function<void()>& stages) {
  // Declared first, so that it raises a recorded signal again only once the
  // failure has been logged and reported.
  TerminationGuard termination;
  try {
    stages();
    ProgressManager::finished(status.success());
  } catch (const std::exception& e) {
    Logger::log(describe(e));
    ProgressManager::finished(status.fail());
  } catch (...) {
    Logger::log("Installation failed: unknown error");
    ProgressManager::finished(status.fail());
  }
}

void Setup::undo_mounts() {
  // Also after the installer was asked to end: the commands that unmount
  // must still run.
  CleanupScope cleanup;
  safe_exec([this] { disk->unmount_all(); });
}

void Setup::check_settings() {
  const std::array<InstallStep*, 9> steps{disk.get(),     tasks.get(),    security.get(),
                                          datetime.get(), timezone.get(), hostname.get(),
                                          layout.get(),   locale.get(),   user.get()};
  try {
    for (InstallStep* step : steps)
      step->check_settings();
  } catch (const TerminationRequested&) {
    // Asked to end while a check waited: no setting was refused.
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Refused before any disk was written: ") + e.what());
  }
}

void Setup::setup() {
  std::string stage;
  const auto enter = [&](int value, int next, const char* text) {
    if (!stage.empty())
      status.successful_steps.push_back(stage);
    stage = text;
    ProgressManager::change_progress(value, next, translate(text));
  };
  run_and_report([&] {
    try {
      enter(0, 1, "Disk partitioning");
      disk->check_supported();
      check_settings();
      disk->create_partitions();
      disk->mount_partitions();
      enter(1, 30, "Base system installation");
      disk->debootstrap();
      enter(30, 31, "Creating environment");
      disk->make_chroot();
      tasks->install_default_answers();
      enter(31, 32, "Bootloader installation");
      disk->setup_bootloader();
      disk->install_fstab();
      enter(32, 33, "Setting date and time");
      datetime->install();
      enter(33, 34, "Setting timezone");
      timezone->install();
      enter(34, 35, "Setting hostname");
      hostname->install();
      enter(35, 36, "Setting keyboard layout");
      layout->install();
      enter(36, 37, "Setting system locale");
      locale->install();
      enter(37, 98, "Installing packages");
      tasks->install();
      enter(98, 99, "Creating users");
      user->install();
      enter(99, 100, "Finalizing installation");
      disk->run_postinstall();
      security->install();
      disk->finalize();
      status.successful_steps.push_back(stage);
    } catch (const std::exception& e) {
      status.failed_steps.push_back(stage + ": " + error_text(e));
      undo_mounts();
      throw;
    } catch (...) {
      status.failed_steps.push_back(stage + ": unknown error");
      undo_mounts();
      throw;
    }
  });
}

}  // namespace tevra_installer
