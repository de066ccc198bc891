#include "core/settings/manager.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/globvars.h"
#include "core/settings/config.h"
#include "core/settings/disk.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

using Strings = std::vector<std::string>;

bool yesno_to_bool(const std::string& string) {
  // "$" of the usual pattern also matches before one final line feed.
  std::string_view word = string;
  if (!word.empty() && word.back() == '\n')
    word.remove_suffix(1);
  const std::string lowered = ascii_lower(word);
  if (lowered == "yes")
    return true;
  if (lowered == "no")
    return false;
  throw std::runtime_error("Can not convert \"" + string + "\" to bool");
}

// Every key is read before the record is made, in the order the
// configuration documents them, so the first missing one is the one named.
void SettingsManager::create_systeminfo_setting(const YAML::Node& config) {
  const auto arch = config_as<std::string>(config, {"info", "arch"});
  const auto name = config_as<std::string>(config, {"info", "name"});
  const auto edition = config_as<std::string>(config, {"info", "edition"});
  auto info = std::make_shared<SystemInfo>();
  info->release = config_as<std::string>(config, {"info", "release"});
  info->scripts_path = config_as<std::string>(config, {"scripts_path"});
  // The key stays required, but OEM mode has one source: the state the OEM
  // integration tool writes, read into oem_mode at start-up.
  (void)config_as<bool>(config, {"oem"});
  info->oem = oem_mode;
  info->test = config_as<bool>(config, {"test"});
  info->arch = Utils::value_or_auto(arch, Utils::get_arch_from_environment);
  info->name = Utils::value_or_auto(name, Utils::get_name_from_environment);
  info->edition = SystemInfo::tevra_edition(edition);
  info->is_kiosk_session = false;
  info->has_valid_repository = true;
  systeminfo.set(std::move(info));
}

namespace {

// Locale names become parts of file names and command lines: one longer than
// any real name is refused where it is configured.
void check_locale_names(const Strings& names, const std::string& key) {
  for (const auto& name : names) {
    if (name.size() > kMaxLocaleNameLength)
      throw ConfigLoadError(ConfigLoader::config_file().string() + ": key '" + key +
                            "' holds a locale name longer than " +
                            std::to_string(kMaxLocaleNameLength) + " characters");
  }
}

}  // namespace

void SettingsManager::create_installer_locale_setting(const YAML::Node& config) {
  auto locales = config_as<Strings>(config, {"installer_locale", "all"});
  auto default_locale = config_as<std::string>(config, {"installer_locale", "default"});
  check_locale_names(locales, "installer_locale/all");
  check_locale_names({default_locale}, "installer_locale/default");
  installer_locale.set(
      std::make_shared<InstallerLocaleSetting>(std::move(locales), std::move(default_locale)));
}

void SettingsManager::create_system_locale_setting(const YAML::Node& config) {
  auto locales = config_as<Strings>(config, {"system_locale", "all"});
  auto default_locale = config_as<std::string>(config, {"system_locale", "default"});
  auto country_default =
      config_as<std::map<std::string, Strings>>(config, {"system_locale", "country_default"});
  check_locale_names(locales, "system_locale/all");
  check_locale_names({default_locale}, "system_locale/default");
  for (const auto& [country, names] : country_default)
    check_locale_names(names, "system_locale/country_default/" + country);
  system_locale.set(std::make_shared<SystemLocaleSetting>(
      std::move(locales), std::move(default_locale), std::move(country_default)));
}

namespace {

// The switch keys in the order the configuration names them.
LayoutSetting::SwitchKeys switch_keys(const YAML::Node& config) {
  // Converted once as a whole, so that a wrong type is refused naming the key.
  config_as<std::map<std::string, std::string>>(config, {"layout", "keys", "all"});
  LayoutSetting::SwitchKeys keys;
  for (const auto& entry : config_value(config, {"layout", "keys", "all"}))
    keys.emplace_back(entry.first.as<std::string>(), entry.second.as<std::string>());
  return keys;
}

}  // namespace

void SettingsManager::create_layout_setting(const YAML::Node& config) {
  auto layouts = config_as<Strings>(config, {"layout", "layouts", "all"});
  auto default_layout = config_as<std::string>(config, {"layout", "layouts", "default"});
  auto country_default =
      config_as<std::map<std::string, Strings>>(config, {"layout", "layouts", "country_default"});
  auto keys = switch_keys(config);
  auto default_key = config_as<std::string>(config, {"layout", "keys", "default"});
  layout.set(std::make_shared<LayoutSetting>(std::move(layouts), std::move(default_layout),
                                             std::move(country_default), std::move(keys),
                                             std::move(default_key)));
}

void SettingsManager::create_timezone_setting(const YAML::Node& config) {
  YAML::Node settings(YAML::NodeType::Map);
  if (auto configured = config_entry(config, "timezone_settings");
      configured && configured->IsMap())
    settings.reset(*configured);
  std::optional<std::string> selected;
  if (auto zone = config_entry(settings, "default"); zone && zone->IsScalar())
    selected = zone->as<std::string>();
  timezone.set(std::make_shared<TimezoneSetting>(settings, std::move(selected)));
}

void SettingsManager::create_user_setting(const YAML::Node& config) {
  user.set(std::make_shared<UserSetting>(config_as<std::string>(config, {"user", "username"})));
}

void SettingsManager::create_hostname_setting(const YAML::Node& config) {
  hostname.set(
      std::make_shared<HostnameSetting>(config_as<std::string>(config, {"host", "hostname"})));
}

void SettingsManager::create_disk_setting(const YAML::Node& config) {
  auto target_path = config_as<std::string>(config, {"disk", "target_path"});
  if (auto problem = target_path_problem(target_path)) {
    throw ConfigLoadError(ConfigLoader::config_file().string() +
                          ": disk/target_path: " + filled(*problem));
  }
  // An empty key means no sources; a text or a mapping is a mistake, not an
  // empty list.
  std::vector<Repository> sources;
  const YAML::Node listed = config_value(config, {"repos", "sources"});
  if (!listed.IsNull()) {
    for (auto& address : value_as<Strings>(listed, ConfigLoader::config_file(), "repos/sources"))
      sources.emplace_back(std::move(address));
  }
  Repository debootstrap(config_as<std::string>(config, {"repos", "debootstrap"}));
  disk.set(std::make_shared<DiskSetting>(DiskSetting{.target_path = std::move(target_path),
                                                     .sources = std::move(sources),
                                                     .debootstrap = std::move(debootstrap)}));
}

// The OEM mode configures an installed system and leaves the disks alone.
void SettingsManager::create_disk_layout(const YAML::Node& config) {
  if (oem_mode)
    throw std::logic_error("DisksLayoutsManager is not available in OEM mode");
  disk_layout.set(
      std::make_shared<DisksLayoutsManager>(config_value(config, {"disk_layout_templates"})));
}

void SettingsManager::create_datetime_settings() {
  datetime.set(std::make_shared<DateTimeSetting>());
}

void SettingsManager::log_selected_settings() {
  installer_locale->log_selected();
  system_locale->log_selected();
  layout->log_selected();
  timezone->log_selected();
  user->log_selected();
  hostname->log_selected();
  components->log_selected();
  security->log_selected();
  datetime->log_selected();
}

void SettingsManager::reset() {
  installer_locale.reset();
  system_locale.reset();
  layout.reset();
  timezone.reset();
  user.reset();
  hostname.reset();
  components.reset();
  archives.reset();
  security.reset();
  disk.reset();
  disk_layout.reset();
  systeminfo.reset();
  datetime.reset();
}

}  // namespace tevra_installer
