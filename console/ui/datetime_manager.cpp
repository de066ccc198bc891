/*
 * Fills the zone, date and time fields and passes what the user picks in them to the settings.
 * setup() builds the sorted zone list, adds the fields and lets tick() put in the zone's current
 * time. A new zone is stored and the clock read again through tick(). An accepted date or time
 * sets user_set_, after which tick() leaves both fields alone; a refused one resets its field
 * before the message appears.
 */
#include "console/ui/datetime_manager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/settings/manager.h"
#include "core/settings/timezone.h"
#include "core/translator.h"
#include "cursesui/popup.h"

namespace tevra_installer_console {

using cursesui::DateValue;
using tevra_installer::LocalDateTime;
using tevra_installer::SettingsManager;
using tevra_installer::translate;
namespace chrono = std::chrono;

namespace {

std::optional<std::string> language_code() {
  const std::string& locale = SettingsManager::installer_locale->selected;
  if (locale.empty())
    return std::nullopt;
  // The first two characters, in lower case: "de_DE.UTF-8" gives "de". The cast to unsigned char
  // is needed because tolower() is undefined for negative values.
  std::string code = locale.substr(0, 2);
  for (char& c : code)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code;
}

std::string offset_text(int seconds_east) {
  // abs() drops the sign, so the sign is taken from seconds_east itself: 19800 gives 330 minutes
  // and "+05:30", -12600 gives 210 and "-03:30". Leftover seconds are cut off.
  const int minutes = std::abs(seconds_east) / 60;
  return fmt::format("{}{:02}:{:02}", seconds_east < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

LocalDateTime local_date_time(DateValue value) {
  // floor rounds towards the past, so the time of day stays between 0 and 24 hours even for dates
  // before 1970.
  const auto day = chrono::floor<chrono::days>(value);
  const chrono::year_month_day date(day);
  const chrono::hh_mm_ss<chrono::seconds> time(value - day);
  return {.year = int(date.year()),
          .month = static_cast<int>(unsigned(date.month())),
          .day = static_cast<int>(unsigned(date.day())),
          .hour = static_cast<int>(time.hours().count()),
          .minute = static_cast<int>(time.minutes().count()),
          .second = static_cast<int>(time.seconds().count())};
}

DateValue date_value(const LocalDateTime& time) {
  return DateValue(chrono::local_days(chrono::year(time.year) / time.month / time.day)) +
         chrono::hours(time.hour) + chrono::minutes(time.minute) + chrono::seconds(time.second);
}

}  // namespace

DatetimeManager::DatetimeManager(cursesui::Form& screen, int select_widgets_at, int max_width)
    : form(screen) {
  setup(select_widgets_at, max_width);
}

std::vector<DatetimeManager::ZoneItem> DatetimeManager::create_timezone_items(
    const std::vector<tevra_installer::Zone>& zones, const std::optional<std::string>& locale) {
  const tevra_installer::TimezoneNames location_name(locale.value_or("en"));
  std::vector<ZoneItem> items;
  items.reserve(zones.size());
  for (const auto& zone : zones) {
    items.emplace_back(
        fmt::format("UTC{} {}", offset_text(zone.utc_offset_now()), location_name(zone.name())),
        zone.name());
  }
  return items;
}

void DatetimeManager::setup(int select_widgets_at, int max_width) {
  const std::optional<std::string> language = language_code();
  const auto zones = SettingsManager::timezone->available_timezones(language);
  const auto default_zone = SettingsManager::timezone->default_timezone(language);
  // The sort below compares text, and '+' comes before '-' there: "UTC+05:30" stands ahead of
  // "UTC-03:00", which stands ahead of "UTC-05:00".
  std::vector<ZoneItem> items = create_timezone_items(zones, language);
  // The list reads in the order of what it shows: the offset as written,
  // then the place name.
  std::stable_sort(items.begin(), items.end(),
                   [](const ZoneItem& a, const ZoneItem& b) { return a.first < b.first; });
  // Searched after the sort, which moves the items. Without a default zone, or with one not in the
  // list, the first item is preselected.
  size_t index = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (default_zone && items[i].second == default_zone->name()) {
      index = i;
      break;
    }
  }
  timezone_combobox = &form.add<TitleComboBoxPair<std::string>>(
      {.name = translate("Time zone:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at,
       .value = index,
       .entry = {.values = std::move(items),
                 .selection_changed_callback = [this](const std::string& zone) {
                   timezone_changed(zone);
                 }}});
  date_combobox = &form.add<TitleDate>(
      {.name = translate("Date:"), .max_width = max_width},
      {.begin_entry_at = select_widgets_at,
       .value = cursesui::date_or_datetime(true),
       .entry = {.use_datetime = true,
                 .selection_changed_callback = [this](const std::optional<DateValue>& date) {
                   date_changed(date);
                 }}});
  time_box = &form.add<TitleTimeBox>(
      {.name = translate("Time:"), .max_width = max_width},
      TitleTimeBox::Options{
          .begin_entry_at = select_widgets_at,
          .entry = {.time_changed_callback = [this](DateValue time) { time_changed(time); }}},
      true);
  // With no zones, index 0 is already out of range, so shown_zone_ stays empty and tick() does
  // nothing.
  const auto& combo = *timezone_combobox->entry_widget;
  if (combo.value && *combo.value < combo.values.size())
    shown_zone_ = timezone_combobox->get_current_value();
  tick();
}

void DatetimeManager::timezone_changed(const std::string& value) {
  SettingsManager::timezone->selected = value;
  shown_zone_ = value;
  tick();
}

bool DatetimeManager::tick() {
  if (user_set_ || shown_zone_.empty() || !date_combobox || !time_box)
    return false;
  DateValue now;
  try {
    // A failure to load or convert the zone leaves both fields as they are.
    now = date_value(tevra_installer::Zone(shown_zone_).at(clock()).local);
  } catch (const std::exception&) {
    return false;
  }
  // Read before the fields are overwritten, or the comparison would find no change. From 10:15:58
  // to 10:16:01 the result is true; from 10:15:10 to 10:15:40 it is false, though the fields are
  // still set.
  const auto shown = time_box->get_value();
  const bool changed =
      !shown || chrono::floor<chrono::minutes>(*shown) != chrono::floor<chrono::minutes>(now);
  date_combobox->set_value(now);
  time_box->set_value(now);
  return changed;
}

// By value: the field that calls with its own date is reset below.
void DatetimeManager::date_changed(std::optional<DateValue> value) {
  if (!value)
    return;
  if (SettingsManager::datetime->set_date(local_date_time(*value))) {
    user_set_ = true;
    return;
  }
  // This value stands if tick() declines, as it does once the user has set a date or time;
  // otherwise tick() replaces it with the zone's clock.
  date_combobox->set_value(cursesui::date_or_datetime(true));
  tick();
  const LocalDateTime refused = local_date_time(*value);
  const std::string date =
      fmt::format("{:02}.{:02}.{:04}", refused.day, refused.month, refused.year);
  cursesui::notify_confirm(
      tevra_installer::translate_format("Date \"{date}\" not supported", fmt::arg("date", date)),
      translate("Error changing date"), false);
}

void DatetimeManager::time_changed(DateValue value) {
  if (SettingsManager::datetime->set_time(local_date_time(value))) {
    user_set_ = true;
    return;
  }
  time_box->set_value(cursesui::date_or_datetime(true));
  tick();
  // Taken from the parameter, since the field no longer holds the refused time.
  const LocalDateTime refused = local_date_time(value);
  const std::string time =
      fmt::format("{:02}:{:02}:{:02}", refused.hour, refused.minute, refused.second);
  cursesui::notify_confirm(
      tevra_installer::translate_format("Time \"{time}\" not supported", fmt::arg("time", time)),
      translate("Error changing time"), false);
}

void DatetimeManager::setup_backend() {
  const auto& combo = *timezone_combobox->entry_widget;
  // Without a valid line in the list, the setting keeps the zone it had.
  if (!combo.value || *combo.value >= combo.values.size())
    return;
  SettingsManager::timezone->selected = timezone_combobox->get_current_value();
}

}  // namespace tevra_installer_console
