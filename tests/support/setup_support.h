#pragma once

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/settings/disk.h"
#include "core/settings/hostname.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/settings/systeminfo.h"
#include "core/settings/user.h"
#include "core/setup/setup_creator.h"
#include "tests/support/termination_support.h"

namespace tevra_test {

// The settings a setup and its steps read, made by hand while alive; the
// progress callbacks and the logger are reset around it.
class SetupSettings {
 public:
  explicit SetupSettings(const std::string& target = "/nonexistent-target") {
    using namespace tevra_installer;
    SettingsManager::reset();
    ProgressManager::reset();
    SettingsManager::disk.set(std::make_shared<DiskSetting>(
        DiskSetting{.target_path = target, .debootstrap = Repository("file:///media/cdrom")}));
    SettingsManager::systeminfo.set(std::make_shared<SystemInfo>());
    SettingsManager::user.set(std::make_shared<UserSetting>("anna"));
    SettingsManager::hostname.set(std::make_shared<HostnameSetting>("tevra-pc"));
  }
  ~SetupSettings() {
    tevra_installer::SettingsManager::reset();
    tevra_installer::ProgressManager::reset();
  }
  SetupSettings(const SetupSettings&) = delete;
  SetupSettings& operator=(const SetupSettings&) = delete;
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

}  // namespace tevra_test
