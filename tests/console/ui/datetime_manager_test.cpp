/*
 * Checks the section with which the user sets time zone, date and time. The first tests cover the
 * texts of the zone list; the others build DatetimeManager on a form over handmade settings and
 * work through its three fields. An accepted date or time goes to the timedatectl command,
 * replaced by a stub that records calls or fails, and a failure must lead to a message and the
 * current time. The last test drives the section with a clock of its own.
 */
#include "console/ui/datetime_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/settings/manager.h"
#include "core/settings/timezone.h"
#include "tests/support/headless_screen.h"
#include "tests/support/recording_stub.h"
#include "tests/support/test_support.h"
#include "tests/support/zone_names.h"

namespace tevra_installer_console {
namespace {

using cursesui::DateValue;
using tevra_installer::SettingsManager;
using tevra_test::TestForm;
namespace keys = cursesui::keys;
using namespace std::chrono;
using tevra_test::icu_location;

DateValue at(int y, unsigned m, unsigned d, int h, int min, int s) {
  return tevra_test::local_time(y, m, d, h, min, s);
}

TEST(DatetimeManagerItems, OffsetNowAndLocationNameInTheLanguage) {
  using tevra_installer::Zone;
  const auto items = DatetimeManager::create_timezone_items(
      {Zone("Asia/Kolkata"), Zone("America/Sao_Paulo"), Zone("Etc/UTC")}, "ru");
  ASSERT_EQ(items.size(), 3u);
  // An item pairs the text shown with the zone's own name; the text is the offset, a blank and the
  // location, as in "UTC+05:30 " for Asia/Kolkata. The minutes matter here, since a list built on
  // whole hours would get this zone wrong.
  EXPECT_EQ(items[0], DatetimeManager::ZoneItem("UTC+05:30 " + icu_location("Asia/Kolkata", "ru"),
                                                "Asia/Kolkata"));
  EXPECT_EQ(items[1].first, "UTC-03:00 " + icu_location("America/Sao_Paulo", "ru"));
  EXPECT_EQ(items[2].first.substr(0, 10), "UTC+00:00 ");
  // Without a language the names are English.
  EXPECT_EQ(DatetimeManager::create_timezone_items({Zone("Asia/Kolkata")})[0].first,
            "UTC+05:30 " + icu_location("Asia/Kolkata", "en"));
}

// One formatter serves the whole list; every zone keeps the name ICU gives it
// alone, summer-time zones and zones without a city of their own included.
TEST(DatetimeManagerItems, EveryZoneIsNamedAsIcuNamesItAlone) {
  std::vector<tevra_installer::Zone> zones;
  for (const std::string& name : tevra_installer::common_timezones())
    zones.emplace_back(name);
  for (const char* language : {"en", "ru"}) {
    const auto items = DatetimeManager::create_timezone_items(zones, std::string(language));
    // Items keep the order of the zones passed in, so the loop can compare them by index. The
    // sizes have to agree first, or that index could run past the end.
    ASSERT_EQ(items.size(), zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
      const std::string& text = items[i].first;
      // The offset holds no blank, so the text behind the first one is the location name, however
      // many blanks that name has itself.
      EXPECT_EQ(text.substr(text.find(' ') + 1), icu_location(zones[i].name(), language))
          << zones[i].name() << " in " << language;
    }
  }
}

// The section on a form, over settings made by hand; the clock command is
// a stub, so the machine's clock is never touched.
class DatetimeManagerTest : public tevra_test::HeadlessTest {
 protected:
  // The settings start from nothing, so a zone or locale left by an earlier test cannot leak in.
  DatetimeManagerTest() {
    SettingsManager::reset();
    SettingsManager::installer_locale.set(std::make_shared<tevra_installer::InstallerLocaleSetting>(
        std::vector<std::string>{"en_US"}, "en_US"));
    SettingsManager::datetime.set(std::make_shared<tevra_installer::DateTimeSetting>());
    // Asia/Kolkata is listed twice, and the setting's own choice, Europe/Moscow, is not in the
    // list. That tells the zone on screen apart from the zone stored.
    set_zones(YAML::Load("{en: {timezones: [Europe/London, Asia/Kolkata, Europe/Berlin,"
                         " Asia/Kolkata], default: Asia/Kolkata}}"),
              "Europe/Moscow");
    cursesui::notify_confirm_hook = [this](const std::string& text, const std::string& title) {
      messages.push_back(title + ": " + text);
    };
  }
  ~DatetimeManagerTest() override { SettingsManager::reset(); }

  // Replaces the whole timezone setting. A section built earlier keeps its list, so call this
  // before section().
  void set_zones(const YAML::Node& by_locale, std::string selected) {
    YAML::Node settings;
    settings["timezones_by_locale"] = by_locale;
    SettingsManager::timezone.set(
        std::make_shared<tevra_installer::TimezoneSetting>(settings, selected));
  }

  DatetimeManager& section() {
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [this](TestForm& f) {
      // Zone, date and time take the rows 3, 4 and 5.
      f.nextrely = 3;
      manager_ = std::make_unique<DatetimeManager>(f, 31, 68);
    });
    form_->editing = true;
    return *manager_;
  }

  std::vector<std::string> messages;
  tevra_test::StubBin stubs;
  std::unique_ptr<TestForm> form_;
  std::unique_ptr<DatetimeManager> manager_;
};

TEST_F(DatetimeManagerTest, AddsZoneDateAndTimeOneRowEachWithTheLanguagesDefaultShown) {
  DatetimeManager& dt = section();
  ASSERT_EQ(form_->widgets.size(), 3u);
  EXPECT_EQ(dt.timezone_combobox->rely, 3);
  EXPECT_EQ(dt.date_combobox->rely, 4);
  EXPECT_EQ(dt.time_box->rely, 5);
  EXPECT_EQ(dt.timezone_combobox->get_current_value(), "Asia/Kolkata");
  // Four values: the repeated zone keeps both of its lines.
  EXPECT_EQ(dt.timezone_combobox->entry_widget->values.size(), 4u);
  EXPECT_TRUE(dt.date_combobox->get_value());
  EXPECT_TRUE(dt.time_box->get_value());
  form_->display();
  EXPECT_EQ(screen.cells(3, 2, 10), "Time zone:");
  EXPECT_EQ(screen.cells(3, 33, 10), "UTC+05:30 ");
  // Building chose nothing: the setting keeps its zone until the user picks
  // one or the form stores the zone on screen.
  EXPECT_EQ(SettingsManager::timezone->selected, "Europe/Moscow");
  // This is the step that stores the zone on screen, even when the user never touched the list.
  dt.setup_backend();
  EXPECT_EQ(SettingsManager::timezone->selected, "Asia/Kolkata");
}

TEST_F(DatetimeManagerTest, PreselectsTheFirstDefaultZoneOrTheFirstZone) {
  struct Case {
    std::string by_locale;
    std::string installer_locale;
    std::string zone_shown;
  };
  // The setting's zone is Europe/Moscow throughout. The first two cases have no usable default,
  // since it is absent or not in the list, so the first zone is shown. The last two have no entry
  // for the installer's language or no language at all, and Europe/Moscow is shown, in the last
  // case although the only list lacks it.
  const std::vector<Case> cases = {
      {"{en: {timezones: [Europe/London, Europe/Berlin]}}", "en_US", "Europe/London"},
      {"{en: {timezones: [Europe/London, Europe/Berlin], default: Asia/Tokyo}}", "en_US",
       "Europe/London"},
      {"{en: {timezones: [Europe/London, Europe/Moscow]}}", "ru_RU", "Europe/Moscow"},
      {"{en: {timezones: [Europe/London]}}", "", "Europe/Moscow"},
  };
  for (const Case& c : cases) {
    set_zones(YAML::Load(c.by_locale), "Europe/Moscow");
    SettingsManager::installer_locale->selected = c.installer_locale;
    // The section reads the locale and the zones as it is built, so it comes after both have been
    // changed.
    DatetimeManager& dt = section();
    EXPECT_EQ(dt.timezone_combobox->get_current_value(), c.zone_shown) << c.by_locale;
  }
}

// The list reads in the order of what it shows: at one offset the names
// follow each other alphabetically, whatever the zones' own names.
TEST_F(DatetimeManagerTest, ZonesOfOneOffsetFollowTheirShownNames) {
  set_zones(YAML::Load("{en: {timezones: [America/St_Lucia, America/St_Thomas,"
                       " America/St_Vincent, Europe/Moscow], default: America/St_Thomas}}"),
            "Europe/Moscow");
  DatetimeManager& dt = section();
  std::vector<std::string> shown, zones;
  for (const auto& [text, zone] : dt.timezone_combobox->entry_widget->values) {
    shown.push_back(text);
    zones.push_back(zone);
  }
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << shown.size();
  // The lines are sorted as plain text, in which '+' comes before '-', so Moscow's "UTC+03:00"
  // precedes the "UTC-04:00" of the three islands. Sorting by zone names would put St_Thomas
  // before St_Vincent; the shown names reverse them.
  EXPECT_EQ(zones, (std::vector<std::string>{"Europe/Moscow", "America/St_Lucia",
                                             "America/St_Vincent", "America/St_Thomas"}));
  EXPECT_EQ(dt.timezone_combobox->get_current_value(), "America/St_Thomas");
}

TEST_F(DatetimeManagerTest, AZoneChosenInTheListBecomesTheSettingsChoice) {
  DatetimeManager& dt = section();
  // Sorted by offset: Europe/Berlin stands just before Asia/Kolkata.
  screen.push_keys({keys::Enter, keys::Up, keys::Enter, keys::Tab});
  // Enter opens the list on the first of the two Asia/Kolkata lines. Were the second preselected,
  // Up would land on Asia/Kolkata again and the check below would fail.
  dt.timezone_combobox->edit();
  EXPECT_EQ(SettingsManager::timezone->selected, "Europe/Berlin");
}

TEST_F(DatetimeManagerTest, AnAcceptedDateOrTimeSetsTheClockAndStays) {
  // With the variable unset the section really calls the command, which the stub then receives.
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  tevra_test::RecordingStub timedatectl(stubs, "timedatectl");
  DatetimeManager& dt = section();
  // The handlers are called directly, as though the user had just accepted a value.
  dt.date_combobox->entry_widget->selection_changed(at(2031, 3, 5, 0, 0, 0));
  // A time of day travels as a full date value, with 1 January 1900 as its day.
  dt.time_box->entry_widget->time_changed(at(1900, 1, 1, 7, 5, 9));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(dt.date_combobox->get_value(), at(2031, 3, 5, 0, 0, 0));
  EXPECT_EQ(dt.time_box->get_value(), at(1900, 1, 1, 7, 5, 9));
  const auto calls = timedatectl.calls();
  // Each change makes two calls, and the second of the pair carries the value: index 1 for the
  // date and index 3 for the time. The argument is a date, one separating character and a time, so
  // the first ten characters give the date and the text from 11 on the time.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].at(1).substr(0, 10), "2031-03-05");
  EXPECT_EQ(calls[3].at(1).substr(11), "07:05:09");
}

TEST_F(DatetimeManagerTest, ARefusedDateOrTimeGoesBackToNowWithAMessage) {
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  // A command that exits with 1 is how the machine refuses the value.
  stubs.add("timedatectl", "exit 1");
  DatetimeManager& dt = section();
  // Now in the zone shown, Asia/Kolkata.
  const auto zone_now = [] {
    // The result has whole seconds, like the values in the fields, so the two can be compared
    // directly.
    const auto now = tevra_installer::Zone("Asia/Kolkata").local_now();
    return at(now.year, now.month, now.day, now.hour, now.minute, now.second);
  };
  // Time moves on while the test runs, so the fields are held between one reading before the
  // change and one after it. A time left on its 1900 day would fall below the first bound.
  const DateValue before = zone_now();
  dt.date_combobox->entry_widget->selection_changed(at(2031, 3, 5, 0, 0, 0));
  dt.time_box->entry_widget->time_changed(at(1900, 1, 1, 7, 5, 9));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Error changing date: Date \"05.03.2031\" not supported",
                                      "Error changing time: Time \"07:05:09\" not supported"}));
  // Now again: not the refused 2031 date, which is later than now too.
  const DateValue after = zone_now();
  for (const DateValue shown : {*dt.date_combobox->get_value(), *dt.time_box->get_value()}) {
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, after);
  }
}

TEST_F(DatetimeManagerTest, TheTestEnvironmentKeepsTheMachinesClock) {
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  // The stub would fail if it were called, so a call would show up both as a message and in the
  // record.
  tevra_test::RecordingStub timedatectl(stubs, "timedatectl", "exit 1");
  DatetimeManager& dt = section();
  dt.date_combobox->entry_widget->selection_changed(at(2031, 3, 5, 0, 0, 0));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(dt.date_combobox->get_value(), at(2031, 3, 5, 0, 0, 0));
  EXPECT_TRUE(timedatectl.calls().empty());
}

// The date and time shown are those of the zone on screen, read again while
// the page waits for keys; a date or time the user set stays as set.
TEST_F(DatetimeManagerTest, TheTimeShownIsTheChosenZonesAndTicks) {
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  DatetimeManager& dt = section();
  system_clock::time_point instant = sys_days(2026y / 12 / 15) + 10h + 28min + 5s;
  // The clock refers to the variable itself, so moving the instant moves the section's idea of now
  // without any waiting.
  dt.clock = [&instant] { return instant; };
  const auto shown = [&] {
    form_->display();
    // The time is read from the screen, where its first five cells are hours and minutes, while
    // the date comes from the field's value, cut down to whole days.
    const year_month_day date(floor<days>(*dt.date_combobox->get_value()));
    return screen.cells(5, 33, 5) + fmt::format(" {:02}.{:02}.{:04}", unsigned(date.day()),
                                                unsigned(date.month()), int(date.year()));
  };
  struct Step {
    std::function<void()> act;
    std::string expected;
  };
  // The steps build on each other. From 10:28 UTC, India's 5:30 gives 15:58 and Kamchatka's 12
  // hours give 22:28. Moving the clock changes nothing until the next tick. Two hours later it is
  // 12:31 UTC, already past midnight in Kamchatka, so the date moves to the 16th, and London takes
  // it back to the 15th. Once 07:05 is set by hand, a tick an hour later must leave it alone.
  const Step steps[] = {
      {[&] { dt.tick(); }, "15:58 15.12.2026"},  // Asia/Kolkata, the default
      {[&] { dt.timezone_changed("Asia/Kamchatka"); }, "22:28 15.12.2026"},
      {[&] { instant += 3min; }, "22:28 15.12.2026"},
      {[&] { dt.tick(); }, "22:31 15.12.2026"},
      {[&] {
         instant += 2h;
         dt.tick();
       },
       "00:31 16.12.2026"},
      {[&] { dt.timezone_changed("Europe/London"); }, "12:31 15.12.2026"},
      {[&] { dt.time_box->entry_widget->time_changed(at(1900, 1, 1, 7, 5, 9)); },
       "07:05 15.12.2026"},
      {[&] {
         instant += 1h;
         dt.tick();
       },
       "07:05 15.12.2026"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].act();
    EXPECT_EQ(shown(), steps[i].expected) << "step " << i;
  }
}

}  // namespace
}  // namespace tevra_installer_console
