#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cursesui/widget.h"

// A month calendar. Shows a title row (month and year), the week-day header
// beginning with firstWeekDay (0 Monday .. 6 Sunday), the day grid of the
// shown month with the chosen day in standout, and two rows of key help.
// Keys: Left/Right a day, Up/Down a week, m/M next/previous month, y/Y
// next/previous year (the day is kept, or the month's last day), t today,
// c clears when allowClear; Tab, Enter and Escape leave.
namespace cursesui {

// A date, or a date with a time of day, on the local clock.
using DateValue = std::chrono::local_seconds;

// Today at midnight, or now with its time of day.
DateValue date_or_datetime(bool use_datetime);

struct MonthBoxOptions {
  std::optional<DateValue> value;
  bool allowPastDate = true;
  bool allowTodaysDate = true;
  bool allowClear = false;
  bool use_datetime = false;
  int firstWeekDay = 0;
};

class MonthBox : public Widget {
 public:
  using value_type = std::optional<DateValue>;
  using Options = MonthBoxOptions;

  // Columns of one day in the header and the grid.
  static constexpr int DAY_FIELD_WIDTH = 4;

  MonthBox(Form& parent, WidgetOptions options, Options box = {});

  int needed_height() const override { return 10; }
  int needed_width() const override { return 7 * DAY_FIELD_WIDTH; }
  void set_up_handlers() override;
  void update(bool clear = true) override;

  // Moves the date by days, or by months keeping the day where the month has
  // it; nothing without a date.
  void move_days(int days);
  void move_months(int months);
  // Moves a date the flags do not allow to the first allowed day.
  void _check_today_validity();

  std::optional<DateValue> value;
  bool allowPastDate = true;
  bool allowTodaysDate = true;
  bool allowClear = false;
  bool use_datetime = false;
  int firstWeekDay = 0;
  // The value last accounted for by the value-change check.
  ValueRecord<value_type> _old_value;

 protected:
  bool take_value_change() override { return _old_value.take(value); }
};

struct DateComboOptions {
  std::optional<DateValue> value;
  bool allow_date_in_past = true;
  bool allow_todays_date = true;
  bool allow_clear = false;
  bool use_datetime = false;
};

// A one-line date field: shows the date ("2024-03-05", with "14:30" when
// use_datetime) or "-unset-"; Enter, Space and "x" run h_change_value, which
// opens a month calendar on the date (or today) and takes the date it leaves
// with.
class DateCombo : public Widget {
 public:
  using value_type = std::optional<DateValue>;
  using Options = DateComboOptions;

  DateCombo(Form& parent, WidgetOptions options, Options combo = {});

  void set_up_handlers() override;
  void update(bool clear = true) override;
  virtual std::string display_value(const std::optional<DateValue>& value) const;
  virtual void h_change_value(Key key);
  DateValue date_or_datetime() const { return cursesui::date_or_datetime(use_datetime); }

  std::optional<DateValue> value;
  bool allow_date_in_past = true;
  bool allow_todays_date = true;
  bool allow_clear = false;
  bool use_datetime = false;
  // The value last accounted for by the value-change check.
  ValueRecord<value_type> _old_value;

 protected:
  bool take_value_change() override { return _old_value.take(value); }
};

}  // namespace cursesui
