#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "core/disk/disks_layouts_manager.h"
#include "core/settings/archives.h"
#include "core/settings/components.h"
#include "core/settings/date_time.h"
#include "core/settings/disk.h"
#include "core/settings/hostname.h"
#include "core/settings/installer_locale.h"
#include "core/settings/layout.h"
#include "core/settings/security.h"
#include "core/settings/system_locale.h"
#include "core/settings/systeminfo.h"
#include "core/settings/tasks.h"
#include "core/settings/timezone.h"
#include "core/settings/user.h"

namespace tevra_installer {

// "yes" -> true, "no" -> false in any letter case; any other text throws
// std::runtime_error `Can not convert "<text>" to bool`.
bool yesno_to_bool(const std::string& string);

// One setting held by the registry. Absent until its creator has run;
// reaching into an absent one is a programming error (std::logic_error
// naming the member), never a null object. Users may keep the shared
// object: creating the settings again replaces the member, not the object.
template <typename T>
class RegistryMember {
 public:
  explicit RegistryMember(const char* name) : name_(name) {}
  RegistryMember(const RegistryMember&) = delete;
  RegistryMember& operator=(const RegistryMember&) = delete;

  bool has_value() const { return static_cast<bool>(value_); }
  explicit operator bool() const { return has_value(); }
  T& operator*() const { return *get(); }
  T* operator->() const { return get().get(); }
  // The object; throws std::logic_error when absent.
  const std::shared_ptr<T>& get() const {
    if (!value_)
      throw std::logic_error(std::string("The setting SettingsManager::") + name_ +
                             " has not been created");
    return value_;
  }
  // The object or null.
  const std::shared_ptr<T>& shared() const { return value_; }
  void set(std::shared_ptr<T> value) { value_ = std::move(value); }
  void reset() { value_.reset(); }

 private:
  const char* name_;
  std::shared_ptr<T> value_;
};

// The process-wide holder of every installation setting, created once from
// the configuration mapping and the task list:
//   auto [config, tasks] = ConfigLoader::load();
//   SettingsManager::create_settings(config, tasks);
//   SettingsManager::layout->selected_keys = {"caps_toggle"};
//
// A derived registry replaces single creators by declaring static functions
// of the same names and creating through itself:
//   SettingsManager::create_settings_as<OEMSettingsManager>(config, tasks);
// Every creator stores into the members of SettingsManager itself.
//
// Creators: manager.cpp (system, regional, user, host and disk settings),
// manager_software.cpp (components and security features).
class SettingsManager {
 public:
  SettingsManager() = delete;

  inline static RegistryMember<InstallerLocaleSetting> installer_locale{"installer_locale"};
  inline static RegistryMember<SystemLocaleSetting> system_locale{"system_locale"};
  inline static RegistryMember<LayoutSetting> layout{"layout"};
  inline static RegistryMember<TimezoneSetting> timezone{"timezone"};
  inline static RegistryMember<UserSetting> user{"user"};
  inline static RegistryMember<HostnameSetting> hostname{"hostname"};
  // A TasksSetting or an ArchivesSetting.
  inline static RegistryMember<ComponentsSetting> components{"components"};
  // Never created: an archive list is held in `components`.
  inline static RegistryMember<ArchivesSetting> archives{"archives"};
  inline static RegistryMember<SecuritySetting> security{"security"};
  inline static RegistryMember<DiskSetting> disk{"disk"};
  inline static RegistryMember<DisksLayoutsManager> disk_layout{"disk_layout"};
  inline static RegistryMember<SystemInfo> systeminfo{"systeminfo"};
  inline static RegistryMember<DateTimeSetting> datetime{"datetime"};

  // Creates every setting in a fixed order; the first failure ends the
  // creation and leaves the members created before it. The system
  // information comes first (later creators read it), the installer language
  // second (its construction switches the catalogue, so every text
  // translated later is in that language).
  static void create_settings(const YAML::Node& config, const YAML::Node& tasks) {
    create_settings_as<SettingsManager>(config, tasks);
  }
  template <typename Registry>
  static void create_settings_as(const YAML::Node& config, const YAML::Node& tasks) {
    Registry::create_systeminfo_setting(config);
    Registry::create_installer_locale_setting(config);
    Registry::create_system_locale_setting(config);
    Registry::create_layout_setting(config);
    Registry::create_timezone_setting(config);
    Registry::create_user_setting(config);
    Registry::create_hostname_setting(config);
    Registry::create_components_setting(config, tasks);
    Registry::create_security_setting(config);
    Registry::create_disk_setting(config);
    Registry::create_disk_layout(config);
    Registry::create_datetime_settings();
  }

  static void create_systeminfo_setting(const YAML::Node& config);
  static void create_installer_locale_setting(const YAML::Node& config);
  static void create_system_locale_setting(const YAML::Node& config);
  static void create_layout_setting(const YAML::Node& config);
  static void create_timezone_setting(const YAML::Node& config);
  static void create_user_setting(const YAML::Node& config);
  static void create_hostname_setting(const YAML::Node& config);

  // The archives when the configuration has the key "archives" (whatever its
  // value), else the tasks of the task list.
  static void create_components_setting(const YAML::Node& config, const YAML::Node& tasks) {
    create_components_setting_as<SettingsManager>(config, tasks);
  }
  template <typename Registry>
  static void create_components_setting_as(const YAML::Node& config, const YAML::Node& tasks) {
    if (config.IsMap() && config["archives"].IsDefined())
      components.set(Registry::create_archives_setting(config));
    else
      components.set(Registry::create_tasks_setting(config, tasks));
  }
  // The first archive is chosen when the configuration chooses none.
  static std::shared_ptr<ArchivesSetting> create_archives_setting(const YAML::Node& config);
  static std::shared_ptr<TasksSetting> create_tasks_setting(const YAML::Node& config,
                                                            const YAML::Node& tasks);
  // Each feature's control program: the distribution's own
  // "<scripts_path>/security/<id>", else the common
  // "<security_scripts_path>/<id>", else the target system's "/usr/sbin/<id>",
  // run inside the target. Throws std::runtime_error for an id that is no
  // plain file name.
  static void create_security_setting(const YAML::Node& config);
  static void create_disk_setting(const YAML::Node& config);
  // Reads every layout template. Not available in OEM mode (std::logic_error).
  static void create_disk_layout(const YAML::Node& config);
  static void create_datetime_settings();

  // Writes the choice of nine settings to the log, the installer language
  // first and the date and time last.
  static void log_selected_settings();

  // Every member absent again (test fixtures).
  static void reset();
};

}  // namespace tevra_installer
