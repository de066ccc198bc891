#include "core/setup/common/setup.h"

#include <exception>
#include <string>

#include "core/logs/logger.h"
#include "core/settings/components.h"
#include "core/settings/disk.h"
#include "core/settings/manager.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

std::string describe(const std::exception& e) {
  std::string text = "Installation failed: " + qualified_class_name(typeid(e));
  if (*e.what())
    text += ": " + std::string(e.what());
  if (const auto* failed = dynamic_cast<const CommandError*>(&e))
    text += " (exit status " + std::to_string(failed->code()) + ")";
  return text;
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

void Setup::setup() {
  run_and_report([this] {
    ProgressManager::change_progress(0, 1, translate("Disk partitioning"));
    disk->create_partitions();
    disk->mount_partitions();
    ProgressManager::change_progress(1, 30, translate("Base system installation"));
    disk->debootstrap();
    ProgressManager::change_progress(30, 31, translate("Creating environment"));
    disk->make_chroot();
    tasks->install_default_answers();
    ProgressManager::change_progress(31, 32, translate("Bootloader installation"));
    disk->setup_bootloader();
    disk->install_fstab();
    ProgressManager::change_progress(32, 33, translate("Setting date and time"));
    datetime->install();
    ProgressManager::change_progress(33, 34, translate("Setting timezone"));
    timezone->install();
    ProgressManager::change_progress(34, 35, translate("Setting hostname"));
    hostname->install();
    ProgressManager::change_progress(35, 36, translate("Setting keyboard layout"));
    layout->install();
    ProgressManager::change_progress(36, 37, translate("Setting system locale"));
    locale->install();
    ProgressManager::change_progress(37, 98, translate("Installing packages"));
    tasks->install();
    ProgressManager::change_progress(98, 99, translate("Creating users"));
    user->install();
    ProgressManager::change_progress(99, 100, translate("Finalizing installation"));
    disk->run_postinstall();
    security->install();
    disk->finalize();
  });
}

}  // namespace tevra_installer
