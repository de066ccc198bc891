/*
 * Implements a month calendar and a one-line date field that opens it in a popup. Keys change the
 * calendar's optional value, and moves then pass it through _check_today_validity, so a date the
 * flags forbid is replaced before it is drawn. Moves by month and the validity check split a value
 * into its day and its time of day and join them again, so the time survives. The field hands its
 * value and flags to the calendar and takes the value back unless Escape ended the editing.
 */
#include "cursesui/month_box.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "cursesui/form.h"
#include "cursesui/popup.h"

namespace cursesui {

using namespace std::chrono;

namespace {

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

year_month_day date_of(DateValue value) {
  return year_month_day(floor<days>(value));
}

// floor goes to the earlier midnight, before 1970 too, so the result lies within 0 and 86399
// seconds.
seconds time_of(DateValue value) {
  return value - floor<days>(value);
}

DateValue with_date(DateValue value, year_month_day date) {
  return local_days(date) + time_of(value);
}

}  // namespace

DateValue date_or_datetime(bool use_datetime) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 2 is March 2024.
  local_days today{year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday};
  if (!use_datetime)
    return DateValue(today);
  return today + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
}

MonthBox::MonthBox(Form& parent, WidgetOptions options, Options box)
    : Widget(parent, std::move(options)),
      value(box.value),
      allowPastDate(box.allowPastDate),
      allowTodaysDate(box.allowTodaysDate),
      allowClear(box.allowClear),
      use_datetime(box.use_datetime),
      firstWeekDay(box.firstWeekDay),
      _old_value(value_type(box.value)) {}

void MonthBox::set_up_handlers() {
  // Runs first, so that the assignments below replace whatever the base binds to the same keys.
  Widget::set_up_handlers();
  handlers[keys::Left] = [this](Key) { move_days(-1); };
  handlers[keys::Right] = [this](Key) { move_days(1); };
  handlers[keys::Up] = [this](Key) { move_days(-7); };
  handlers[keys::Down] = [this](Key) { move_days(7); };
  handlers[Key::character('m')] = [this](Key) { move_months(1); };
  handlers[Key::character('M')] = [this](Key) { move_months(-1); };
  handlers[Key::character('y')] = [this](Key) { move_months(12); };
  handlers[Key::character('Y')] = [this](Key) { move_months(-12); };
  handlers[Key::character('t')] = [this](Key) {
    value = date_or_datetime(use_datetime);
    _check_today_validity();
  };
  // The flag is read when the handlers are set up, not at the key press; changing it later has no
  // effect until this runs again.
  if (allowClear)
    handlers[Key::character('c')] = [this](Key) { value.reset(); };
}

void MonthBox::move_days(int count) {
  if (!value)
    return;
  *value += days(count);
  _check_today_validity();
}

void MonthBox::move_months(int count) {
  if (!value)
    return;
  year_month_day date = date_of(*value);
  year_month target = year_month(date.year(), date.month()) + months(count);
  // The day is cut to the target month's length: 31 January 2024 plus one month has last = 29 and
  // gives 29 February. The 31 is not remembered, so a further month gives 29 March.
  auto last = year_month_day_last(target.year(), month_day_last(target.month())).day();
  year_month_day moved(target.year(), target.month(), std::min(date.day(), last));
  if (!moved.ok())
    return;
  value = with_date(*value, moved);
  _check_today_validity();
}

// The order of the two checks matters, since the first can produce the very day the second
// rejects. With today 10 March and both flags off, 3 March becomes 10 March and then 11 March.
// Whole days are compared, so an earlier hour of today does not count as past.
void MonthBox::_check_today_validity() {
  if (!value)
    return;
  const local_days today = floor<days>(date_or_datetime(false));
  local_days day = floor<days>(*value);
  if (!allowPastDate && day < today)
    day = today;
  if (!allowTodaysDate && day == today)
    day += days(1);
  value = day + time_of(*value);
}

void MonthBox::update(bool clear_first) {
  if (clear_first || hidden)
    clear();
  if (hidden)
    return;
  Attr plain = role_attr("DEFAULT");
  if (!value) {
    add_line(0, 0, "Value not set", plain, width - 1);
    return;
  }
  const year_month_day date = date_of(*value);
  add_line(0, 0, fmt::format("{} {}", kMonths[unsigned(date.month()) - 1], int(date.year())), plain,
           width - 1);
  // Each name is centred in 3 columns and followed by a space, which makes the 4 columns of
  // DAY_FIELD_WIDTH and keeps the names above their days. With firstWeekDay 6 the row begins with
  // Su.
  std::string header;
  for (int i = 0; i < 7; ++i) {
    if (i)
      header += ' ';
    header += fmt::format("{:^{}}", kDays[static_cast<size_t>((firstWeekDay + i) % 7)],
                          DAY_FIELD_WIDTH - 1);
  }
  add_line(1, 0, header, role_attr("LABEL"));
  const year_month ym(date.year(), date.month());
  // 1 March 2024 is a Friday, iso_encoding 5: with firstWeekDay 0 the column is 18 % 7 = 4, with 6
  // it is 12 % 7 = 5. The added 14 keeps the left side of % from going negative.
  const weekday first{local_days(ym / 1)};
  // Monday is 0 here, as in firstWeekDay.
  const int first_column = (static_cast<int>(first.iso_encoding()) - 1 - firstWeekDay + 14) % 7;
  const unsigned last = unsigned(year_month_day_last(ym.year(), month_day_last(ym.month())).day());
  for (unsigned day = 1; day <= last; ++day) {
    int cell = first_column + static_cast<int>(day) - 1;
    Attr a = role_attr("DEFAULT");
    if (day == unsigned(date.day()))
      a |= attr::Standout | (editing ? attr::Reverse : 0);
    add_line(2 + cell / 7, (cell % 7) * DAY_FIELD_WIDTH, std::to_string(day), a);
  }
  add_line(8, 0, "m/M - next/previous month", plain);
  add_line(9, 0, "y/Y - next/previous year", plain);
}

DateCombo::DateCombo(Form& parent, WidgetOptions options, Options combo)
    : Widget(parent, std::move(options)),
      value(combo.value),
      allow_date_in_past(combo.allow_date_in_past),
      allow_todays_date(combo.allow_todays_date),
      allow_clear(combo.allow_clear),
      use_datetime(combo.use_datetime),
      _old_value(value_type(combo.value)) {}

void DateCombo::set_up_handlers() {
  Widget::set_up_handlers();
  for (Key key : {keys::Enter, keys::Return, keys::Space, Key::character('x')})
    handlers[key] = [this](Key k) { h_change_value(k); };
}

std::string DateCombo::display_value(const std::optional<DateValue>& shown) const {
  if (!shown)
    return "-unset-";
  const year_month_day date = date_of(*shown);
  std::string text = fmt::format("{:04}-{:02}-{:02}", int(date.year()), unsigned(date.month()),
                                 unsigned(date.day()));
  if (use_datetime) {
    hh_mm_ss<seconds> time(time_of(*shown));
    text += fmt::format(" {:02}:{:02}", time.hours().count(), time.minutes().count());
  }
  return text;
}

void DateCombo::update(bool clear_first) {
  if (clear_first || hidden)
    clear();
  if (hidden)
    return;
  add_line(0, 0, display_value(value), role_attr("DEFAULT") | (editing ? attr::Reverse : 0));
}

namespace {

// The calendar is made in create, which must have run by the time make_form returns, because
// h_change_value dereferences the pointer at once.
class CalendarPopup : public Popup {
 public:
  CalendarPopup(FormOptions options, MonthBox::Options box)
      : Popup(std::move(options)), box_(box) {}
  void create() override { calendar = &add<MonthBox>({.use_max_space = true}, box_); }
  MonthBox* calendar = nullptr;

 private:
  MonthBox::Options box_;
};

}  // namespace

void DateCombo::h_change_value(Key) {
  auto popup = make_form<CalendarPopup>(
      FormOptions{.name = name, .lines = 13, .columns = 7 * MonthBox::DAY_FIELD_WIDTH + 20},
      MonthBox::Options{.value = value,
                        .allowPastDate = allow_date_in_past,
                        .allowTodaysDate = allow_todays_date,
                        .allowClear = allow_clear,
                        .use_datetime = use_datetime});
  MonthBox& calendar = *popup->calendar;
  // The move keys do nothing without a date, so an unset field starts the calendar at today, or at
  // the next day when today is not allowed. A date already set is passed as it is and is checked
  // only once a key moves it.
  if (!calendar.value) {
    calendar.value = date_or_datetime();
    calendar._check_today_validity();
  }
  popup->editing = true;
  popup->display();
  calendar.edit();
  // Any exit but Escape copies the value, including none after a clear. The copy is made while the
  // popup, which owns the calendar, is still alive.
  if (calendar.how_exited != Exit::Escape)
    value = calendar.value;
}

}  // namespace cursesui
