#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/settings/date_time.h"

namespace tevra_installer {

// The IANA names of the time-zone database's common zones (one per place,
// no aliases), in the database's order. Read once; the front ends list the
// same names.
const std::vector<std::string>& common_timezones();

// A zone's clock at one instant.
struct ZoneTime {
  LocalDateTime local;
  // Seconds east of UTC, summer time included.
  int utc_offset = 0;
};

// One zone of the time-zone database.
class Zone {
 public:
  // Throws std::invalid_argument for a name the database does not hold.
  explicit Zone(const std::string& name);

  // The IANA name, also the zone's text form.
  const std::string& name() const { return name_; }
  const std::string& to_string() const { return name_; }
  // The local date and time and the offset in force at the instant, both
  // read from it: a label made of the two never pairs the time before a
  // change of offset with the offset after it.
  ZoneTime at(std::chrono::system_clock::time_point instant) const;
  // The zone's local date and time now.
  LocalDateTime local_now() const;
  // Seconds east of UTC now, summer time included.
  int utc_offset_now() const;

  bool operator==(const Zone& other) const { return name_ == other.name_; }

 private:
  std::string name_;
  // ICU's zone, made through icu_functions().
  std::shared_ptr<const void> zone_;
};

// True when the time-zone database holds the zone.
bool is_known_timezone(const std::string& name);

// The time zone chosen for the installation, with the zones offered and the
// default zone of each locale. The settings mapping:
//   timezones_by_locale:
//     ru: {timezones: [Europe/Moscow, ...], default: Europe/Moscow}
// A locale key is compared exactly as the caller passes it.
class TimezoneSetting {
 public:
  TimezoneSetting(YAML::Node timezone_settings, std::optional<std::string> selected);

  // The locale's zones, or every common zone when it lists none. Throws
  // std::invalid_argument for a listed zone the database does not hold.
  std::vector<Zone> available_timezones(const std::optional<std::string>& locale = {}) const;
  // The locale's default, else the selected zone, else none.
  std::optional<Zone> default_timezone(const std::optional<std::string>& locale = {}) const;
  // A zone is selected; the name is not checked here.
  bool is_valid() const { return selected.has_value(); }
  // Sets the running system's zone to the selected one; nothing without a
  // selection; in the test environment the command is only logged. Throws
  // std::invalid_argument for a zone the database does not hold and
  // CommandError when timedatectl fails.
  void apply();
  void log_selected() const;
  // The date and time now in the selected zone, whatever zone the running
  // system keeps; the running system's own without a zone the database holds.
  LocalDateTime selected_local_now() const;

  // Every common zone. Listing them takes longer than the rest of the
  // installer's start, so they are read the first time they are asked for.
  const std::vector<std::string>& all_timezones() const { return common_timezones(); }

  YAML::Node timezone_settings;
  std::optional<std::string> selected;

 private:
  // The entry `key` of the locale's settings, when it has a value.
  std::optional<YAML::Node> locale_value(const std::optional<std::string>& locale,
                                         const std::string& key) const;
};

}  // namespace tevra_installer
