#include "core/settings/date_time.h"

#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"

namespace tevra_installer {

LocalDateTime LocalDateTime::now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  ::localtime_r(&tv.tv_sec, &tm);
  return {tm.tm_year + 1900,           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(tv.tv_usec)};
}

LocalDateTime DateTimeSetting::current_datetime() {
  datetime = LocalDateTime::now();
  return *datetime;
}

bool DateTimeSetting::refuse_without_value() {
  error_ = translate("No date and time to set");
  return false;
}

bool DateTimeSetting::apply() {
  if (!datetime)
    return refuse_without_value();
  Logger::log("Setting date and time to " + datetime_to_str(*datetime));
  if (!set_date())
    return false;
  return set_time();
}

// Both commands in one shell line, so that the time is set only once network
// time can no longer undo it. The line holds nothing but formatted numbers.
bool DateTimeSetting::set_datetime(const LocalDateTime& date, const LocalDateTime& time) {
  const std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", date.year, date.month,
                                       date.day, time.hour, time.minute, time.second);
  const std::string command = "timedatectl set-ntp false && timedatectl set-time \"" + text + "\"";
  if (Utils::is_test_environment()) {
    // A test run leaves the clock and the time synchronisation of the
    // machine it runs on alone: the change only shows in the log.
    Logger::log("test environment: not run: " + command);
    datetime_changed = true;
    error_.reset();
    return true;
  }
  CommandResult result = run_command(command, {.expect_success = false});
  if (result.is_success()) {
    datetime_changed = true;
    error_.reset();
    return true;
  }
  const std::string output = join(result.stdout, ". ");
  if (output.empty())
    error_.reset();
  else
    error_ = translate_format("Command \"{command}\". Output \"{output}\"",
                              fmt::arg("command", command), fmt::arg("output", output));
  return false;
}

bool DateTimeSetting::set_date(const std::optional<LocalDateTime>& dtime) {
  const std::optional<LocalDateTime> date = dtime ? dtime : datetime;
  if (!date)
    return refuse_without_value();
  return set_datetime(*date, LocalDateTime::now());
}

bool DateTimeSetting::set_time(const std::optional<LocalDateTime>& dtime) {
  const std::optional<LocalDateTime> time = dtime ? dtime : datetime;
  if (!time)
    return refuse_without_value();
  return set_datetime(LocalDateTime::now(), *time);
}

std::string DateTimeSetting::datetime_to_str(const LocalDateTime& dt) {
  return fmt::format("{:04}-{:02}-{:02}-{:02}.{:02}.{:02}", dt.year, dt.month, dt.day, dt.hour,
                     dt.minute, dt.second);
}

void DateTimeSetting::log_selected() {
  current_datetime();
  Logger::log("Selected datetime \"" + datetime_to_str(*datetime) + "\"");
}

}  // namespace tevra_installer
