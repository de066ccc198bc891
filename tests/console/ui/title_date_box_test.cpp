#include "console/ui/title_date_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "core/settings/manager.h"
#include "core/translator.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using cursesui::DateValue;
using cursesui::Key;
using tevra_test::TestForm;
namespace keys = cursesui::keys;
namespace attr = cursesui::attr;
using namespace std::chrono;

DateValue day_of(int y, unsigned m, unsigned d) {
  return DateValue(local_days(year(y) / m / d));
}

// The calendar stands at row 2, column 2 of a full screen without colours:
// its title on row 2, the header on row 3, week rows from row 4, the key
// help on rows 10 and 11.
class MonthBoxCallbackTest : public tevra_test::HeadlessTest {
 protected:
  MonthBoxCallback& box(std::optional<DateValue> value) {
    screen.set_colors(false);
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      f.add<MonthBoxCallback>({.rely = 2, .relx = 2}, cursesui::MonthBox::Options{},
                              [this](const std::optional<DateValue>& v) { applied.push_back(v); });
    });
    auto& calendar = static_cast<MonthBoxCallback&>(*form_->widgets[0]);
    calendar.value = value;
    form_->editing = true;
    form_->display();
    return calendar;
  }
  std::string row(int y) const { return screen.cells(y, 2, 27); }
  // The blank-separated words of a row of the calendar, each with its first
  // and last column.
  struct Word {
    std::string text;
    int first;
    int last;
  };
  std::vector<Word> words(int y) const {
    std::vector<Word> found;
    for (int x = 2; x < 2 + 27; ++x) {
      const std::string cell = screen.cells(y, x, 1);
      if (cell == " ")
        continue;
      if (found.empty() || found.back().last != x - 1)
        found.push_back({"", x, x});
      found.back().text += cell;
      found.back().last = x;
    }
    return found;
  }
  std::string blank() const { return std::string(27, ' '); }

  std::vector<std::optional<DateValue>> applied;
  std::unique_ptr<TestForm> form_;
};

TEST_F(MonthBoxCallbackTest, DrawsTitleHeaderGridAndHelpWithOnlyTheChosenDayInStandout) {
  box(day_of(2024, 3, 5));
  EXPECT_EQ(row(2).substr(0, 12), "March, 2024 ");
  EXPECT_EQ(row(3), "Mon Tue Wed Thu Fri Sat Sun");
  // 1 March 2024 is a Friday.
  EXPECT_EQ(row(4), "                  1   2   3");
  EXPECT_EQ(row(5).substr(0, 7), "  4   5");
  EXPECT_EQ(screen.attr_at(5, 8), attr::Standout);
  EXPECT_EQ(screen.attr_at(5, 2), attr::Normal);
  EXPECT_EQ(screen.attr_at(2, 2), attr::Normal);
  EXPECT_EQ(screen.cells(10, 2, 35), "m(SHIFT + m) - Next(previous) mouth");
  EXPECT_EQ(screen.cells(11, 2, 34), "y(SHIFT + y) - Next(previous) year");
}

// Every day of a month stands wholly under the name of its own week day, in
// either language: the English names have three letters, the Russian two.
TEST_F(MonthBoxCallbackTest, EveryDayStandsUnderItsWeekDaysName) {
  struct Case {
    const char* locale;
    std::array<const char*, 7> names;  // Monday first
  };
  const Case cases[] = {{"en_US", {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}},
                        {"ru_RU", {"пн", "вт", "ср", "чт", "пт", "сб", "вс"}}};
  for (const Case& c : cases) {
    tevra_installer::SettingsManager::installer_locale.set(
        std::make_shared<tevra_installer::InstallerLocaleSetting>(
            std::vector<std::string>{"en_US", "ru_RU"}, c.locale));
    box(day_of(2020, 3, 1));  // Sunday 1 to Tuesday 31: six week rows
    const std::vector<Word> header = words(3);
    ASSERT_EQ(header.size(), 7u) << c.locale << "\n" << screen.text();
    unsigned day = 0;
    for (int y = 4; y <= 9; ++y) {
      for (const Word& number : words(y)) {
        ++day;
        ASSERT_EQ(number.text, std::to_string(day)) << c.locale << "\n" << screen.text();
        const weekday named{local_days(year(2020) / March / day)};
        const char* name = c.names[named.iso_encoding() - 1];
        const bool under = std::any_of(header.begin(), header.end(), [&](const Word& w) {
          return w.text == name && w.first <= number.first && number.last <= w.last;
        });
        EXPECT_TRUE(under) << c.locale << ": " << day << " is not under " << name << "\n"
                           << screen.text();
      }
    }
    EXPECT_EQ(day, 31u) << c.locale;
  }
  tevra_installer::SettingsManager::reset();
  tevra_installer::Translator::reset();
}

TEST_F(MonthBoxCallbackTest, AMonthTakesFourToSixWeekRows) {
  box(day_of(2021, 2, 14));  // Monday 1 to Sunday 28: four full weeks
  EXPECT_EQ(row(4).substr(2, 1), "1");
  EXPECT_EQ(row(7).substr(25, 2), "28");
  EXPECT_EQ(row(8), blank());
  EXPECT_EQ(row(9), blank());
  box(day_of(2020, 3, 1));  // Sunday 1 to Tuesday 31: six weeks
  EXPECT_EQ(row(4).substr(26, 1), "1");
  EXPECT_EQ(row(9).substr(1, 6), "30  31");
}

TEST_F(MonthBoxCallbackTest, WithoutADateOnlyTheTitleIsDrawn) {
  box(std::nullopt);
  EXPECT_EQ(row(2).substr(0, 13), "Value not set");
  for (int y = 3; y <= 11; ++y)
    EXPECT_EQ(row(y), blank()) << y;
}

TEST_F(MonthBoxCallbackTest, AMonthAtTheEndOfTheDateRangeShowsTwoRowsInsteadOfTheGrid) {
  box(day_of(9999, 12, 31));
  EXPECT_EQ(row(2).substr(0, 15), "December, 9999 ");
  EXPECT_EQ(row(3).substr(0, 17), "Unable to display");
  EXPECT_EQ(row(4).substr(0, 17), "calendar for date");
  EXPECT_EQ(row(5), blank());
  EXPECT_EQ(screen.cells(10, 2, 12), "m(SHIFT + m)");
}

TEST_F(MonthBoxCallbackTest, SpaceAndEnterLeaveAndHandOnTheDateOtherExitsDoNot) {
  for (Key key : {keys::Space, keys::Enter}) {
    MonthBoxCallback& calendar = box(day_of(2024, 3, 5));
    screen.push_keys({keys::Right, key});
    calendar.edit();
    EXPECT_EQ(calendar.how_exited, cursesui::Exit::Down);
  }
  MonthBoxCallback& calendar = box(std::nullopt);
  screen.push_keys({keys::Escape, keys::Enter});
  calendar.edit();
  calendar.edit();
  EXPECT_EQ(applied, (std::vector<std::optional<DateValue>>{day_of(2024, 3, 6), day_of(2024, 3, 6),
                                                            std::nullopt}));
}

TEST(MonthBoxCallback, MonthNames) {
  EXPECT_EQ(MonthBoxCallback::mouth_to_str(1), "January");
  EXPECT_EQ(MonthBoxCallback::mouth_to_str(12), "December");
  EXPECT_EQ(MonthBoxCallback::mouth_to_str(0), "Unknown mouth");
  EXPECT_EQ(MonthBoxCallback::mouth_to_str(13), "Unknown mouth");
}

class TitleDateTest : public tevra_test::HeadlessTest {
 protected:
  TitleDate& field(std::optional<DateValue> value) {
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      f.add<TitleDate>(
          {.name = "Date:", .rely = 2, .relx = 2},
          {.begin_entry_at = 10,
           .value = value,
           .entry = {.selection_changed_callback = [this](const std::optional<DateValue>& v) {
             reported.push_back(v);
           }}});
    });
    form_->editing = true;
    return static_cast<TitleDate&>(*form_->widgets[0]);
  }

  std::vector<std::optional<DateValue>> reported;
  std::unique_ptr<TestForm> form_;
};

TEST_F(TitleDateTest, ShowsDayMonthNameAndYearOrUnset) {
  field(day_of(2024, 3, 5));
  form_->display();
  EXPECT_EQ(screen.cells(2, 12, 15), "05 March, 2024 ");
  field(std::nullopt);
  form_->display();
  EXPECT_EQ(screen.cells(2, 12, 8), "-unset- ");
}

// The date and the calendar's week days in the installer's language, with
// the month of a date in the genitive in Russian.
TEST_F(TitleDateTest, DateAndWeekDaysAreInTheInstallersLanguage) {
  struct Case {
    const char* locale;
    const char* date;
    const char* week;
  };
  for (const Case& c : {Case{"en_US", "14 December, 2026", "Mon Tue Wed Thu Fri Sat Sun"},
                        Case{"ru_RU", "14 декабря 2026", "пн  вт  ср  чт  пт  сб  вс"}}) {
    tevra_installer::SettingsManager::installer_locale.set(
        std::make_shared<tevra_installer::InstallerLocaleSetting>(
            std::vector<std::string>{"en_US", "ru_RU"}, c.locale));
    tevra_installer::SettingsManager::installer_locale->change_locale(c.locale);
    TitleDate& date = field(day_of(2026, 12, 14));
    form_->display();
    EXPECT_TRUE(shows(" " + std::string(c.date) + " ")) << c.locale << "\n" << screen.text();
    screen.push_key(keys::Enter);
    EXPECT_THROW(date.edit(), cursesui::ScreenError);  // the calendar waits for a key
    EXPECT_TRUE(shows(c.week)) << c.locale << "\n" << screen.text();
    screen.flush_input();
  }
  tevra_installer::SettingsManager::reset();
  tevra_installer::Translator::reset();
}

TEST_F(TitleDateTest, ApplyingStoresAndReportsEveryTimeLeavingDoesNot) {
  TitleDate& date = field(day_of(2024, 3, 5));
  // Apply the next day, apply it again, open and leave; Tab leaves the field.
  screen.push_keys({keys::Enter, keys::Right, keys::Enter, keys::Enter, keys::Enter, keys::Space,
                    keys::Left, keys::Escape, keys::Tab});
  date.edit();
  EXPECT_EQ(reported,
            (std::vector<std::optional<DateValue>>{day_of(2024, 3, 6), day_of(2024, 3, 6)}));
  EXPECT_EQ(date.get_value(), day_of(2024, 3, 6));
}

TEST_F(TitleDateTest, AnUnsetFieldOpensTheCalendarAtToday) {
  TitleDate& date = field(std::nullopt);
  screen.push_keys({keys::Enter, keys::Enter, keys::Tab});
  date.edit();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], cursesui::date_or_datetime(false));
}

TEST_F(TitleDateTest, TheCalendarPopupIs13LinesAnd48ColumnsUnderTheFieldsName) {
  TitleDate& date = field(day_of(2024, 3, 5));
  screen.push_key(keys::Enter);
  EXPECT_THROW(date.edit(), cursesui::ScreenError);  // the calendar waits for a key
  EXPECT_EQ(screen.cells(2, 10, 1), "┌");
  EXPECT_EQ(screen.cells(2, 10 + 7 * cursesui::MonthBox::DAY_FIELD_WIDTH + 19, 1), "┐");
  EXPECT_EQ(screen.cells(14, 10, 1), "└");
  EXPECT_TRUE(shows(" Date: "));
  EXPECT_TRUE(shows("March, 2024"));
}

}  // namespace
}  // namespace tevra_installer_console
