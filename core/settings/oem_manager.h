#pragma once

#include <filesystem>
#include <functional>

#include <yaml-cpp/yaml.h>

#include "core/settings/manager.h"

namespace tevra_installer {

// The settings of the OEM mode, in which the installer completes the first
// start of a system that is already installed: the same settings as the
// registry's, in the same order, without the disk layout, with the
// configured values replaced by those of the running system.
//
// The readings of the languages, the keyboard, the time zone and the host
// name are optional: a failure is logged and the configured value stays. The
// system information and the user are not: their failure ends the creation.
class OEMSettingsManager : public SettingsManager {
 public:
  OEMSettingsManager() = delete;

  static void create_settings(const YAML::Node& config, const YAML::Node& tasks);

  static void create_systeminfo_setting(const YAML::Node& config);
  static void create_installer_locale_setting(const YAML::Node& config);
  static void create_system_locale_setting(const YAML::Node& config);
  static void create_layout_setting(const YAML::Node& config);
  static void create_timezone_setting(const YAML::Node& config);
  static void create_user_setting(const YAML::Node& config);
  static void create_hostname_setting(const YAML::Node& config);

  // The running system's root: "/etc/timezone", "/etc/default/keyboard",
  // "/etc/passwd" and "/etc/group" are read under it, and under any root but
  // "/" the host name of "/etc/hostname". Tests point it at a tree of their
  // own.
  static std::filesystem::path system_root();
  static void set_system_root(const std::filesystem::path& root);
  // Whether the repository can be used; tests replace the check.
  static void set_repository_check(std::function<bool()> check);
  // Back to "/" and the real repository check (test fixtures).
  static void reset_sources();
};

}  // namespace tevra_installer
