#include "core/settings/timezone.h"

#include <stdexcept>
#include <utility>

#include <unicode/calendar.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/settings/config.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

std::string zone_key(const std::string& locale, const char* key) {
  return "timezone_settings/timezones_by_locale/" + locale + "/" + key;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::vector<std::string> read_common_timezones() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createTimeZoneIDEnumeration(
      UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
  if (U_FAILURE(status) || !ids)
    throw std::runtime_error(std::string("Cannot list the time zones: ") + u_errorName(status));
  std::vector<std::string> names;
  while (const icu::UnicodeString* id = ids->snext(status)) {
    if (U_FAILURE(status))
      break;
    names.push_back(utf8(*id));
  }
  return names;
}

}  // namespace

const std::vector<std::string>& common_timezones() {
  static const std::vector<std::string> names = read_common_timezones();
  return names;
}

// ICU turns a name it does not hold into "Etc/Unknown" without an error, and
// takes custom offsets such as "GMT+03:00" that no zone data holds.
bool is_known_timezone(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  UBool is_system_zone = false;
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(name), canonical, is_system_zone,
                                status);
  return U_SUCCESS(status) && is_system_zone && utf8(canonical) != UCAL_UNKNOWN_ZONE_ID;
}

Zone::Zone(const std::string& name) : name_(name) {
  if (!is_known_timezone(name))
    throw std::invalid_argument("Unknown time zone: " + name);
  zone_.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
}

ZoneTime Zone::at(std::chrono::system_clock::time_point instant) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(*zone_, icu::Locale::getRoot(), status));
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("Cannot read the time of ") + name_);
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
  calendar->setTime(static_cast<UDate>(since_epoch.count()), status);
  auto field = [&](UCalendarDateFields f) { return calendar->get(f, status); };
  ZoneTime time{
      .local = {field(UCAL_YEAR), field(UCAL_MONTH) + 1, field(UCAL_DATE), field(UCAL_HOUR_OF_DAY),
                field(UCAL_MINUTE), field(UCAL_SECOND), field(UCAL_MILLISECOND) * 1000},
      .utc_offset = (field(UCAL_ZONE_OFFSET) + field(UCAL_DST_OFFSET)) / 1000};
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("Cannot read the time of ") + name_);
  return time;
}

LocalDateTime Zone::local_now() const {
  return at(std::chrono::system_clock::now()).local;
}

int Zone::utc_offset_now() const {
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t dst = 0;
  zone_->getOffset(icu::Calendar::getNow(), false, raw, dst, status);
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("Cannot read the offset of ") + name_);
  return (raw + dst) / 1000;
}

TimezoneSetting::TimezoneSetting(YAML::Node timezone_settings, std::optional<std::string> selected)
    : all_timezones(common_timezones()),
      timezone_settings(std::move(timezone_settings)),
      selected(std::move(selected)) {}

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
    names = all_timezones;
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
