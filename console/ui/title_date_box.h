#pragma once

#include <functional>
#include <optional>
#include <string>

#include "console/ui/title_widget.h"
#include "cursesui/month_box.h"

// The date on the settings page: the date field (TitleDateBox, titled as
// TitleDate) opens a calendar pop-up holding a MonthBoxCallback; Space or
// Enter in the calendar applies the shown date.
namespace tevra_installer_console {

// A month calendar with the installer's drawing: "<month>, <year>" (or the
// translated "Value not set" alone), the week-day header in the installer's
// language, the day grid (each number flush right under its week day's
// name) with the chosen day in standout, and two rows of
// key help at rows 8 and 9. Space and Enter leave the calendar downward and
// then hand its date to selection_changed_callback; the base's keys move the
// date.
class MonthBoxCallback : public cursesui::MonthBox {
 public:
  using Callback = std::function<void(const std::optional<cursesui::DateValue>&)>;

  MonthBoxCallback(cursesui::Form& form, cursesui::WidgetOptions options, Options box = {},
                   Callback selection_changed_callback = {});

  void set_up_handlers() override;
  void date_apply(cursesui::Key key = {});
  void update(bool clear = true) override;
  void print_help();

  // The translated name of a month 1 to 12; the translated "Unknown mouth"
  // for any other number.
  static std::string mouth_to_str(int month);

  Callback selection_changed_callback;

 private:
  void draw_weeks(const cursesui::DateValue& date);
};

struct TitleDateBoxOptions {
  std::optional<cursesui::DateValue> value;
  bool allow_date_in_past = true;
  bool allow_todays_date = true;
  bool allow_clear = false;
  bool use_datetime = false;
  std::function<void(const std::optional<cursesui::DateValue>&)> selection_changed_callback;
};

// A one-line date field: "<dd> <month>, <YYYY>" in the installer's language
// (in Russian "14 декабря 2026", the month in the genitive), or "-unset-"
// with the translated "unset". Its change keys open a calendar pop-up (13 lines,
// 7 * DAY_FIELD_WIDTH + 20 columns) on the field's date, or on today when it
// has none; applying a date there stores it and reports it, also when it is
// the date already shown.
class TitleDateBox : public cursesui::DateCombo {
 public:
  using Options = TitleDateBoxOptions;

  TitleDateBox(cursesui::Form& widget, cursesui::WidgetOptions options, Options box = {});

  std::string display_value(const std::optional<cursesui::DateValue>& ignored) const override;
  void h_change_value(cursesui::Key key = {}) override;
  void selection_changed(const std::optional<cursesui::DateValue>& value);

  std::function<void(const std::optional<cursesui::DateValue>&)> selection_changed_callback;
};

// The titled date field.
class TitleDate : public TitleWidget<TitleDateBox> {
 public:
  using TitleWidget<TitleDateBox>::TitleWidget;
};

}  // namespace tevra_installer_console
