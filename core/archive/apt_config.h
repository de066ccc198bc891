#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tevra_installer {

// How apt judges the dates of a Release file it fetches: the Acquire:: options
// of its configuration, apt's defaults where it gives none.
struct AptDateChecks {
  // Acquire::Check-Date; without it apt checks neither date.
  bool check_date = true;
  // Acquire::Check-Valid-Until: whether a Valid-Until that has passed counts.
  bool check_valid_until = true;
  // Acquire::Max-FutureTime: how far ahead of the clock a Release's Date may
  // lie, in seconds.
  std::int64_t max_future = 10;
  // Acquire::Min-ValidTime and Acquire::Max-ValidTime: how long after its
  // Date a Release stays valid at the least and at the most, in seconds; 0
  // where not set.
  std::int64_t min_valid = 0;
  std::int64_t max_valid = 0;
  bool operator==(const AptDateChecks&) const = default;
};

// apt's configuration as its files give it, read one after the other in the
// order apt reads them (the files of apt.conf.d by name, then apt.conf), a
// later value of a name taking the place of an earlier one. The syntax is
// apt.conf(5)'s: "Acquire::Check-Date "false";", the same inside
// "Acquire { Check-Date "false"; };", comments ("//", "/* */", "#") and
// "#clear"; names are told apart without regard to case.
class AptConfiguration {
 public:
  void read(std::string_view text);
  std::optional<std::string> find(std::string_view name) const;
  AptDateChecks date_checks() const;

 private:
  std::map<std::string, std::string> values_;
};

// The truth a word of apt's configuration or sources names ("no", "false",
// "off", "0", "yes", ...), as apt's StringToBool reads it; none for another
// word.
std::optional<bool> apt_boolean(std::string_view text);

// Whether apt reads a file of apt.conf.d by that name: one without a
// period, or ending in ".conf", every character a letter, a digit or one of
// "_-.:", not starting with a period.
bool is_apt_conf_file(std::string_view name);

}  // namespace tevra_installer
