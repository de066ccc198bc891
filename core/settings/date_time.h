#pragma once

#include <optional>
#include <string>

namespace tevra_installer {

// A calendar date and time of day without a time zone.
struct LocalDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  // The running system's local date and time.
  static LocalDateTime now();

  bool operator==(const LocalDateTime&) const = default;
};

// The date and time the user chose. Setting the clock of the running system
// switches network time off and sets the time through timedatectl at once
// (in the test environment the command is only logged); the reason of a
// refused change is kept for display.
class DateTimeSetting {
 public:
  DateTimeSetting() = default;

  // The message of the last refused clock change, translated.
  const std::optional<std::string>& error() const { return error_; }

  // Stores the running system's local date and time and returns it.
  LocalDateTime current_datetime();
  bool is_valid() const { return datetime.has_value(); }
  // Sets the clock to the stored date, then the stored time of day. False at
  // the first refused step, and with nothing stored.
  bool apply();
  // The clock to the date of `date` and the time of day of `time`.
  bool set_datetime(const LocalDateTime& date, const LocalDateTime& time);
  // The given date (the stored one without it) with the current time of day;
  // false with neither.
  bool set_date(const std::optional<LocalDateTime>& dtime = std::nullopt);
  // The current date with the given time of day (the stored one without it);
  // false with neither.
  bool set_time(const std::optional<LocalDateTime>& dtime = std::nullopt);
  // "2024-01-31-09.05.07".
  static std::string datetime_to_str(const LocalDateTime& dt);
  // Stores the current date and time and logs it.
  void log_selected();

  std::optional<LocalDateTime> datetime;
  // True once a clock change has succeeded; never reset.
  bool datetime_changed = false;

 private:
  bool refuse_without_value();

  std::optional<std::string> error_;
};

}  // namespace tevra_installer
