#include "core/settings/oem_manager.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/settings/components.h"
#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

struct Sources {
  std::filesystem::path root = Utils::system_root();
  std::function<bool()> repository_check = [] { return has_valid_repository(); };
};

Sources& sources() {
  static Sources s;
  return s;
}

std::string report(const std::exception& e) {
  std::string text = qualified_class_name(typeid(e)) + ": " + e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& nested) {
    text += "; caused by " + report(nested);
  } catch (...) {
    text += "; caused by an unknown error";
  }
  return text;
}

// Reads the running system; a failure is logged and the setting keeps the
// values the registry gave it.
template <typename F>
void guarded(const char* what, F&& read) {
  try {
    read();
  } catch (const std::exception& e) {
    Logger::log(std::string("Cannot read the ") + what + " of the running system: " + report(e));
  }
}

std::string system_file(const std::string& path) {
  return (sources().root / std::filesystem::path(path).relative_path()).string();
}

// The first field of every line of a passwd(5) or group(5) file.
std::vector<std::string> first_fields(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& line : readfile(system_file(path))) {
    const std::string name = strip(line.substr(0, line.find(':')));
    if (!name.empty() && name[0] != '#')
      names.push_back(name);
  }
  return names;
}

// The names of every user and group. On the running system itself they come
// through the name service, directory accounts included.
std::set<std::string> existing_names() {
  const bool own_root = sources().root == "/";
  std::set<std::string> names;
  for (auto& name : own_root ? User::exising_usernames() : first_fields("/etc/passwd"))
    names.insert(std::move(name));
  for (auto& name : own_root ? Group::exising_groupnames() : first_fields("/etc/group"))
    names.insert(std::move(name));
  return names;
}

std::string lang_from_locale_output() {
  const std::string output = join(run_command("locale").stdout, "\n");
  const std::size_t start = output.find("LANG=");
  if (start == std::string::npos)
    throw std::runtime_error("The output of \"locale\" has no LANG line");
  const std::size_t value_start = start + std::string_view("LANG=").size();
  // An empty LANG is no language: the configured locales stay.
  const std::string value =
      output.substr(value_start, output.find('\n', value_start) - value_start);
  if (value.empty())
    throw std::runtime_error("LANG has no value");
  return value;
}

std::string language_and_territory(const std::string& name) {
  auto locale = Locale::from_string(name);
  if (!locale)
    throw std::runtime_error("Not a locale name: " + name);
  return locale->language_and_territory();
}

// The configured system's host name. Under a root of its own (the tests'
// system-root seam) that is its /etc/hostname: the name "hostname" prints is
// this machine's.
std::string system_hostname() {
  if (sources().root != "/") {
    const auto lines = readfile(system_file("/etc/hostname"));
    const std::string name = lines.empty() ? "" : strip(lines.front());
    if (name.empty())
      throw std::runtime_error("/etc/hostname names no host");
    return name;
  }
  const auto output = run_command("hostname").stdout;
  if (output.empty())
    throw std::runtime_error("\"hostname\" printed nothing");
  return output.front();
}

}  // namespace

std::filesystem::path OEMSettingsManager::system_root() {
  return sources().root;
}

void OEMSettingsManager::set_system_root(const std::filesystem::path& root) {
  sources().root = root;
}

void OEMSettingsManager::set_repository_check(std::function<bool()> check) {
  sources().repository_check = std::move(check);
}

void OEMSettingsManager::reset_sources() {
  sources() = Sources{};
}

void OEMSettingsManager::create_settings(const YAML::Node& config, const YAML::Node& tasks) {
  create_systeminfo_setting(config);
  create_installer_locale_setting(config);
  create_system_locale_setting(config);
  create_layout_setting(config);
  create_timezone_setting(config);
  create_user_setting(config);
  create_hostname_setting(config);
  create_components_setting(config, tasks);
  create_security_setting(config);
  create_disk_setting(config);
  create_datetime_settings();
}

void OEMSettingsManager::create_systeminfo_setting(const YAML::Node& config) {
  SettingsManager::create_systeminfo_setting(config);
  systeminfo->is_kiosk_session = Utils::is_kiosk_session();
  systeminfo->has_valid_repository = sources().repository_check();
  systeminfo->installedpkgs = Utils::installedpkgs();
}

void OEMSettingsManager::create_installer_locale_setting(const YAML::Node& config) {
  SettingsManager::create_installer_locale_setting(config);
  guarded("installer language", [] {
    // No language in the environment (a boot unit's, for one): the
    // configured default holds.
    if (const auto lang = Utils::get_lang())
      installer_locale->default_locale = language_and_territory(*lang);
  });
}

void OEMSettingsManager::create_system_locale_setting(const YAML::Node& config) {
  SettingsManager::create_system_locale_setting(config);
  guarded("system locale", [] {
    const std::string lnt = language_and_territory(lang_from_locale_output());
    SystemLocaleSetting& setting = *system_locale;
    setting.default_locale = lnt;
    if (std::find(setting.locales.begin(), setting.locales.end(), lnt) == setting.locales.end())
      setting.locales.push_back(lnt);
    setting.selected = std::vector<std::string>{
        lnt, SystemLocaleSetting::additional_locale.language_and_territory()};
  });
}

void OEMSettingsManager::create_layout_setting(const YAML::Node& config) {
  SettingsManager::create_layout_setting(config);
  guarded("keyboard", [] {
    const std::string text = join(readfile(system_file(LayoutSetting::keyboard_file)), "\n");
    layout->import_xkbdata(XKBData::from_string(text));
  });
}

void OEMSettingsManager::create_timezone_setting(const YAML::Node& config) {
  SettingsManager::create_timezone_setting(config);
  guarded("time zone", [] {
    const auto lines = readfile(system_file("/etc/timezone"));
    if (lines.empty())
      throw std::runtime_error("/etc/timezone is empty");
    timezone->selected = strip(lines.front());
  });
}

void OEMSettingsManager::create_user_setting(const YAML::Node& config) {
  SettingsManager::create_user_setting(config);
  const std::optional<std::string> username = Utils::get_current_user();
  if (!username || username->empty())
    throw std::runtime_error("Can not get SUDO_USER environment variable");
  std::set<std::string> names = existing_names();
  if (systeminfo->is_kiosk_session) {
    user->username = "";
  } else {
    user->username = *username;
    // A directory account has no local entry; there is nothing to keep free.
    names.erase(*username);
  }
  user->username_blacklist.insert(names.begin(), names.end());
}

void OEMSettingsManager::create_hostname_setting(const YAML::Node& config) {
  SettingsManager::create_hostname_setting(config);
  guarded("host name", [] { hostname->hostname = system_hostname(); });
}

}  // namespace tevra_installer
