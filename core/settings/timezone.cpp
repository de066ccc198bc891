#include "core/settings/timezone.h"

#include <stdexcept>
#include <utility>

#include "core/commands.h"
#include "core/icu_functions.h"
#include "core/logs/logger.h"
#include "core/settings/config.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

std::string zone_key(const std::string& locale, const char* key) {
  return "timezone_settings/timezones_by_locale/" + locale + "/" + key;
}

std::vector<std::string> read_common_timezones() {
  std::string error;
  auto names = icu_functions().canonical_timezones(error);
  if (!error.empty())
    throw std::runtime_error("Cannot list the time zones: " + error);
  return names;
}

}  // namespace

const std::vector<std::string>& common_timezones() {
  static const std::vector<std::string> names = read_common_timezones();
  return names;
}

bool is_known_timezone(const std::string& name) {
  return icu_functions().is_known_timezone(name);
}

Zone::Zone(const std::string& name) : name_(name) {
  if (!is_known_timezone(name))
    throw std::invalid_argument("Unknown time zone: " + name);
  const IcuFunctions& icu = icu_functions();
  zone_.reset(icu.new_zone(name), icu.delete_zone);
}

ZoneTime Zone::at(std::chrono::system_clock::time_point instant) const {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
  int f[8] = {};
  if (!icu_functions().zone_fields(zone_.get(), since_epoch.count(), f))
    throw std::runtime_error(std::string("Cannot read the time of ") + name_);
  return ZoneTime{.local = {f[0], f[1], f[2], f[3], f[4], f[5], f[6] * 1000},
                  .utc_offset = f[7] / 1000};
}

LocalDateTime Zone::local_now() const {
  return at(std::chrono::system_clock::now()).local;
}

int Zone::utc_offset_now() const {
  int offset_ms = 0;
  if (!icu_functions().zone_offset_now(zone_.get(), offset_ms))
    throw std::runtime_error(std::string("Cannot read the offset of ") + name_);
  return offset_ms / 1000;
}

TimezoneSetting::TimezoneSetting(YAML::Node timezone_settings, std::optional<std::string> selected)
    : timezone_settings(std::move(timezone_settings)), selected(std::move(selected)) {}

std::optional<YAML::Node> TimezoneSetting::locale_value(const std::optional<std::string>& locale,
                                                        const std::string& key) const {
  if (!locale || !timezone_settings.IsMap())
    return std::nullopt;
  const YAML::Node by_locale = timezone_settings["timezones_by_locale"];
  if (!by_locale.IsDefined() || !by_locale.IsMap())
    return std::nullopt;
  const YAML::Node entry = by_locale[*locale];
  if (!entry.IsDefined() || !entry.IsMap())
    return std::nullopt;
  const YAML::Node value = entry[key];
  if (!value.IsDefined() || value.IsNull())
    return std::nullopt;
  return value;
}

std::vector<Zone> TimezoneSetting::available_timezones(
    const std::optional<std::string>& locale) const {
  std::vector<std::string> names;
  if (auto listed = locale_value(locale, "timezones"))
    names = value_as<std::vector<std::string>>(*listed, ConfigLoader::config_file(),
                                               zone_key(*locale, "timezones"));
  if (names.empty())
    names = all_timezones();
  std::vector<Zone> zones;
  for (const auto& name : names)
    zones.emplace_back(name);
  return zones;
}

std::optional<Zone> TimezoneSetting::default_timezone(
    const std::optional<std::string>& locale) const {
  if (auto value = locale_value(locale, "default")) {
    if (const auto name = value_as<std::string>(*value, ConfigLoader::config_file(),
                                                zone_key(*locale, "default"));
        !name.empty())
      return Zone(name);
  }
  if (selected && !selected->empty())
    return Zone(*selected);
  return std::nullopt;
}

LocalDateTime TimezoneSetting::selected_local_now() const {
  if (!selected || !is_known_timezone(*selected))
    return LocalDateTime::now();
  return Zone(*selected).local_now();
}

void TimezoneSetting::apply() {
  if (!is_valid())
    return;
  Logger::log("Setting timezone to " + *selected);
  if (!is_known_timezone(*selected))
    throw std::invalid_argument("Unknown time zone: " + *selected);
  const std::vector<std::string> argv{"timedatectl", "set-timezone", *selected};
  // A test run leaves the zone of the machine it runs on alone.
  if (Utils::is_test_environment()) {
    Logger::log("test environment: not run: " + shell_join(argv));
    return;
  }
  run_command(argv);
}

void TimezoneSetting::log_selected() const {
  Logger::log("Selected timezone is \"" + selected.value_or("None") + "\"");
}

}  // namespace tevra_installer
