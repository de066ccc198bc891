/*
 * Runs a calendar and the date field that opens it on a headless screen. The fixture puts one
 * calendar on a new form; the tests then draw the form and compare cells, queue keys and call the
 * widget's edit(), or call the date check directly. Keys are queued before edit() starts, and the
 * last of them has to end it.
 */
#include "cursesui/month_box.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using namespace std::chrono;
using tevra_test::TestForm;

// The first operand must be a chrono year: it makes the slashes build a date, where plain numbers
// would be divided.
DateValue day_of(int y, unsigned m, unsigned d) {
  return DateValue(local_days(year(y) / m / d));
}

class MonthBoxTest : public tevra_test::HeadlessTest {
 protected:
  // The form is handed back through the parameter because the returned reference points to its
  // widget: the caller must keep the form alive.
  MonthBox& box(std::unique_ptr<TestForm>& form, MonthBox::Options options) {
    form = make_form<TestForm>(
        FormOptions{}, [&](TestForm& f) { f.add<MonthBox>({.rely = 2, .relx = 2}, options); });
    form->editing = true;
    return static_cast<MonthBox&>(*form->widgets[0]);
  }
};

TEST_F(MonthBoxTest, DrawsTheMonthWithTheChosenDayInStandout) {
  std::unique_ptr<TestForm> form;
  box(form, {.value = day_of(2024, 3, 5)});
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 10), "March 2024");
  EXPECT_EQ(screen.cells(3, 2, 6), "Mo  Tu");
  // 1 March 2024 is a Friday: the fifth column of the first week row.
  EXPECT_EQ(screen.cells(4, 2 + 4 * 4, 1), "1");
  // 5 March is a Tuesday, so it stands in the second four-cell column of the second week row.
  EXPECT_EQ(screen.cells(5, 2 + 1 * 4, 1), "5");
  EXPECT_TRUE(screen.attr_at(5, 2 + 4) & attr::Standout);
  EXPECT_FALSE(screen.attr_at(5, 2 + 8) & attr::Standout);
  // Weeks start on 4, 11, 18 and 25 March, which puts the 25th four rows below the first week.
  EXPECT_EQ(screen.cells(8, 2, 2), "25");
}

TEST_F(MonthBoxTest, KeysMoveTheDateAndKeepItInTheMonth) {
  // Changing the month or year keeps the day if it exists there, else takes the month's last: 31
  // January becomes 29 February in 2024, and 29 February 2024 becomes 28 February 2025.
  struct Case {
    DateValue start;
    std::vector<Key> keys;
    DateValue end;
  };
  for (const Case& c :
       {Case{day_of(2024, 1, 31), {Key::character('m')}, day_of(2024, 2, 29)},
        Case{day_of(2024, 3, 5), {keys::Right, keys::Down}, day_of(2024, 3, 13)},
        Case{day_of(2024, 3, 5), {Key::character('Y'), Key::character('M')}, day_of(2023, 2, 5)},
        Case{day_of(2024, 2, 29), {Key::character('y')}, day_of(2025, 2, 28)}}) {
    std::unique_ptr<TestForm> form;
    auto& calendar = box(form, {.value = c.start});
    for (Key key : c.keys)
      screen.push_key(key);
    screen.push_key(keys::Tab);
    calendar.edit();
    EXPECT_EQ(calendar.value, c.end);
  }
}

TEST_F(MonthBoxTest, TodayCheckKeepsDisallowedDaysAway) {
  const DateValue today = date_or_datetime(false);
  std::unique_ptr<TestForm> form;
  auto& calendar =
      box(form, {.value = today - days(3), .allowPastDate = false, .allowTodaysDate = false});
  // Three days ago is past and today is barred as well, so the nearest day left is tomorrow.
  calendar._check_today_validity();
  EXPECT_EQ(calendar.value, today + days(1));
}

TEST_F(MonthBoxTest, DateComboOpensACalendarAndTakesTheDateItLeavesWith) {
  int reports = 0;
  auto form = make_form<TestForm>(FormOptions{}, [&](TestForm& f) {
    auto& combo = f.add<DateCombo>({.name = "Date", .rely = 2, .relx = 2},
                                   DateCombo::Options{.value = day_of(2024, 3, 5)});
    combo.value_changed_callback = [&](Widget&) { ++reports; };
  });
  auto& combo = static_cast<DateCombo&>(*form->widgets[0]);
  form->editing = true;
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 10), "2024-03-05");
  // Open and leave with Escape: nothing; open, a day on, Enter: taken.
  screen.push_keys(
      {keys::Enter, keys::Right, keys::Escape, keys::Enter, keys::Right, keys::Enter, keys::Tab});
  // The first calendar's step to the 6th is dropped by Escape. The second starts from the 5th
  // again, so its step gives the 6th and not the 7th.
  combo.edit();
  EXPECT_EQ(combo.value, day_of(2024, 3, 6));
  EXPECT_EQ(reports, 1);
}

TEST_F(MonthBoxTest, AnUnsetDateComboOpensOnToday) {
  auto form =
      make_form<TestForm>(FormOptions{}, [](TestForm& f) { f.add<DateCombo>({.name = "Date"}); });
  auto& combo = static_cast<DateCombo&>(*form->widgets[0]);
  form->display();
  EXPECT_TRUE(shows("-unset-"));
  form->editing = true;
  screen.push_keys({keys::Enter, keys::Enter, keys::Tab});
  combo.edit();
  EXPECT_EQ(combo.value, date_or_datetime(false));
}

}  // namespace
}  // namespace cursesui
