#pragma once

#include <memory>
#include <string>

#include "core/settings/disk.h"
#include "core/settings/hostname.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/settings/systeminfo.h"
#include "core/settings/user.h"
#include "core/setup/setup_creator.h"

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

}  // namespace tevra_test
