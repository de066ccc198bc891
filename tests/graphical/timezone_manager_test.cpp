#include "graphical/timezone_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include <yaml-cpp/yaml.h>
#include <QComboBox>

#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/settings/timezone.h"
#include "core/translator.h"
#include "tests/support/zone_names.h"

using namespace tevra_installer_qt;
using tevra_installer::SettingsManager;
using tevra_installer::TimezoneSetting;
using Strings = std::vector<std::string>;
using Instant = std::chrono::system_clock::time_point;

namespace {

Instant utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
         seconds(second);
}

// "<name>" of "UTC+01:00 <name> (hh:mm dd.mm.yyyy)".
std::string shown_name(const QString& item) {
  const int from = item.indexOf(' ') + 1;
  return item.mid(from, item.lastIndexOf(" (") - from).toStdString();
}

Strings sorted(Strings names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Zones without summer time, so that their offsets hold all year.
const char* const settings_yaml = R"(
timezones_by_locale:
  en:
    timezones: [Africa/Lagos, Atlantic/Cape_Verde, UTC, Pacific/Pago_Pago, Pacific/Kiritimati,
                Africa/Abidjan]
  ru:
    timezones: [Europe/Moscow, Europe/Kirov, Asia/Kathmandu, Pacific/Marquesas]
    default: Europe/Kirov
  de:
    timezones: [Europe/Moscow, Africa/Lagos]
    default: Asia/Tokyo
)";

class TimeZoneManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsManager::reset();
    auto [config, tasks] = tevra_installer::ConfigLoader::load();
    SettingsManager::create_systeminfo_setting(config);
    SettingsManager::systeminfo->oem = false;
    SettingsManager::timezone.set(
        std::make_shared<TimezoneSetting>(YAML::Load(settings_yaml), "Africa/Lagos"));
  }
  void TearDown() override { SettingsManager::reset(); }

  Strings zones() const {
    Strings out;
    for (int i = 0; i < combo.count(); ++i)
      out.push_back(combo.itemData(i).toString().toStdString());
    return out;
  }

  QStringList texts() const {
    QStringList out;
    for (int i = 0; i < combo.count(); ++i)
      out << combo.itemText(i);
    return out;
  }

  QComboBox combo;
};

}  // namespace

TEST(UtcOffsetText, SignAndFourDigits) {
  EXPECT_EQ(utc_offset_text(19800), "+0530");
  EXPECT_EQ(utc_offset_text(-34200), "-0930");
  EXPECT_EQ(utc_offset_text(0), "+0000");
  EXPECT_EQ(utc_offset_text(-10800), "-0300");
}

TEST_F(TimeZoneManagerTest, ListsTheLanguagesZonesByOffsetTextAndLabelsThem) {
  TimeZoneManager manager(&combo);
  EXPECT_FALSE(manager.locale.has_value());
  manager.retranslate("en_US");
  EXPECT_EQ(manager.locale, "en");
  // At one offset the names decide: Abidjan's place before "UTC".
  EXPECT_EQ(zones(), (Strings{"Africa/Abidjan", "UTC", "Africa/Lagos", "Pacific/Kiritimati",
                              "Atlantic/Cape_Verde", "Pacific/Pago_Pago"}));
  const QString utc = combo.itemText(1);
  EXPECT_TRUE(utc.startsWith("UTC+00:00 UTC (")) << utc.toStdString();
  EXPECT_TRUE(combo.itemText(3).startsWith("UTC+14:00 ")) << combo.itemText(3).toStdString();
  EXPECT_TRUE(combo.itemText(5).startsWith("UTC-11:00 ")) << combo.itemText(5).toStdString();
  // No default for the language: the setting's zone stays chosen.
  EXPECT_EQ(combo.currentData().toString(), "Africa/Lagos");
  EXPECT_EQ(SettingsManager::timezone->selected, "Africa/Lagos");
}

TEST_F(TimeZoneManagerTest, HalfHourOffsetsAndPlacesWithoutANameInTheLocaleData) {
  TimeZoneManager manager(&combo);
  manager.retranslate("ru_RU");
  EXPECT_EQ(manager.locale, "ru");
  // At one offset the names decide: the Kirov text, not in the locale data,
  // is Latin and stands before Moscow's Cyrillic name.
  EXPECT_EQ(zones(),
            (Strings{"Europe/Kirov", "Europe/Moscow", "Asia/Kathmandu", "Pacific/Marquesas"}));
  const QString kirov = combo.itemText(0);
  const QString expected_name =
      QString::fromStdString(tevra_installer::translate("Russia (Kirov) Time"));
  EXPECT_TRUE(kirov.startsWith("UTC+03:00 " + expected_name + " (")) << kirov.toStdString();
  EXPECT_TRUE(combo.itemText(2).startsWith("UTC+05:45 ")) << combo.itemText(2).toStdString();
  EXPECT_TRUE(combo.itemText(3).startsWith("UTC-09:30 ")) << combo.itemText(3).toStdString();
  // The language's default zone replaces the chosen one.
  EXPECT_EQ(combo.currentData().toString(), "Europe/Kirov");
  EXPECT_EQ(SettingsManager::timezone->selected, "Europe/Kirov");
}

TEST_F(TimeZoneManagerTest, ADefaultMissingFromTheListChoosesTheFirstItem) {
  TimeZoneManager manager(&combo);
  manager.retranslate("de_DE");
  EXPECT_EQ(combo.currentIndex(), 0);
  EXPECT_EQ(SettingsManager::timezone->selected, zones()[0]);
}

TEST_F(TimeZoneManagerTest, OemModeAndRelabelKeepZonesChoiceAndSetting) {
  TimeZoneManager manager(&combo);
  manager.retranslate("en_US");
  combo.setCurrentIndex(4);
  const Strings before = zones();
  SettingsManager::systeminfo->oem = true;
  manager.retranslate("ru_RU");
  EXPECT_EQ(sorted(zones()), sorted(before));
  EXPECT_EQ(combo.currentData().toString().toStdString(), before[4]);
  EXPECT_EQ(SettingsManager::timezone->selected, "Africa/Lagos");

  manager.setup_backend();
  EXPECT_EQ(SettingsManager::timezone->selected, before[4]);
}

// In OEM mode a language change keeps every zone of the world, renamed: the
// list is ordered again by what it now shows, and the chosen zone stays.
TEST_F(TimeZoneManagerTest, OemModeOrdersTheListAgainAfterEachLanguageChange) {
  SettingsManager::systeminfo->oem = true;
  TimeZoneManager manager(&combo, "en_US");
  const int berlin = combo.findData("Europe/Berlin");
  ASSERT_GE(berlin, 0);
  combo.setCurrentIndex(berlin);
  emit combo.activated(berlin);
  const Strings all = sorted(zones());
  for (const char* language : {"ru_RU", "en_US", "ru_RU"}) {
    manager.retranslate(language);
    const QStringList shown = texts();
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << language;
    EXPECT_EQ(sorted(zones()), all) << language;
    EXPECT_EQ(combo.currentData().toString(), "Europe/Berlin") << language;
    EXPECT_EQ(SettingsManager::timezone->selected, "Europe/Berlin") << language;
  }
}

TEST_F(TimeZoneManagerTest, AUserChoiceIsWrittenToTheSetting) {
  TimeZoneManager manager(&combo);
  manager.retranslate("en_US");
  combo.setCurrentIndex(5);
  emit combo.activated(5);
  EXPECT_EQ(manager.selected, "Pacific/Pago_Pago");
  EXPECT_EQ(SettingsManager::timezone->selected, "Pacific/Pago_Pago");
}

TEST_F(TimeZoneManagerTest, AnUnknownLanguageKeepsTheListAsItWas) {
  TimeZoneManager manager(&combo);
  manager.retranslate("en_US");
  const Strings before = zones();
  EXPECT_THROW(manager.create_timezone_items({tevra_installer::Zone("Europe/Moscow")}, "zz"),
               std::exception);
  manager.retranslate("zz_ZZ");
  EXPECT_EQ(zones(), before);
}

TEST_F(TimeZoneManagerTest, BuiltForALanguageItEndsAsBuiltAndThenRetranslated) {
  // The window builds the list for the language it applies right after; the
  // result must be the one the language change alone would give.
  for (const char* language : {"en_US", "ru_RU", "de_DE", "zz_ZZ"}) {
    SetUp();
    QComboBox later_combo;
    TimeZoneManager later(&later_combo);
    later.retranslate(language);
    const auto later_setting = SettingsManager::timezone->selected;

    SetUp();
    TimeZoneManager at_once(&combo, language);
    EXPECT_EQ(at_once.locale, later.locale) << language;
    EXPECT_EQ(at_once.selected, later.selected) << language;
    EXPECT_EQ(SettingsManager::timezone->selected, later_setting) << language;
    EXPECT_EQ(combo.currentIndex(), later_combo.currentIndex()) << language;
    ASSERT_EQ(combo.count(), later_combo.count()) << language;
    for (int i = 0; i < combo.count(); ++i) {
      EXPECT_EQ(combo.itemData(i), later_combo.itemData(i)) << language;
      // The clock may turn a minute between the two lists.
      EXPECT_EQ(combo.itemText(i).section(' ', 0, -3), later_combo.itemText(i).section(' ', 0, -3))
          << language;
    }
  }
}

TEST_F(TimeZoneManagerTest, EveryZoneIsNamedByItsLocationInThePagesLanguage) {
  TimeZoneManager manager(&combo);
  std::vector<tevra_installer::Zone> zones;
  for (const std::string& name : tevra_installer::common_timezones())
    zones.emplace_back(name);
  const auto& unknown = TimeZoneManager::unknown_regions();
  for (const std::string language : {"en", "ru"}) {
    const auto items = manager.create_timezone_items(zones, language);
    ASSERT_EQ(items.size(), zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
      const std::string& zone = zones[i].name();
      if (std::any_of(unknown.begin(), unknown.end(),
                      [&](const auto& row) { return row.first == zone; }))
        continue;
      EXPECT_EQ(shown_name(items[i].first), tevra_test::icu_location(zone, language))
          << zone << " in " << language;
    }
  }
}

TEST_F(TimeZoneManagerTest, OffsetAndTimeComeFromOneReadingOfTheClock) {
  // Berlin goes from +01:00 to +02:00 at 01:00 UTC on 31 March 2024.
  const std::string berlin = tevra_test::icu_location("Europe/Berlin", "en");
  const std::pair<Instant, std::string> cases[] = {
      {utc(2024, 3, 31, 0, 59, 59), "UTC+01:00 " + berlin + " (01:59 31.03.2024)"},
      {utc(2024, 3, 31, 1, 0, 0), "UTC+02:00 " + berlin + " (03:00 31.03.2024)"},
  };
  for (const auto& [instant, expected] : cases) {
    TimeZoneManager manager(&combo, {}, [instant] { return instant; });
    const auto items = manager.create_timezone_items({tevra_installer::Zone("Europe/Berlin")});
    EXPECT_EQ(items.at(0).first.toStdString(), expected);
  }
  // A clock that gives the two instants in turn: a label made from two
  // readings would pair the offset of one with the time of the other.
  bool later = false;
  TimeZoneManager manager(&combo, {}, [&] {
    later = !later;
    return later ? cases[1].first : cases[0].first;
  });
  const auto items = manager.create_timezone_items({tevra_installer::Zone("Europe/Berlin")});
  const std::string label = items.at(0).first.toStdString();
  EXPECT_TRUE(label == cases[0].second || label == cases[1].second) << label;
}

TEST_F(TimeZoneManagerTest, AListBuiltForTheStartLanguageIsNotBuiltAgainForIt) {
  for (const bool oem : {false, true}) {
    SettingsManager::systeminfo->oem = oem;
    // Every reading of the clock an hour after the one before: a list built
    // again shows other times.
    Instant instant = utc(2024, 1, 1, 0, 0, 0);
    TimeZoneManager manager(&combo, "ru_RU",
                            [&instant] { return instant += std::chrono::hours(1); });
    const QStringList built = texts();
    manager.retranslate("ru_RU");
    EXPECT_EQ(texts(), built) << "oem " << oem;
    manager.retranslate("ru_RU");
    EXPECT_NE(texts(), built) << "oem " << oem;
  }
}

// The list reads in the order of what it shows: at one offset the names
// follow each other alphabetically, whatever the zones' own names.
TEST_F(TimeZoneManagerTest, ZonesOfOneOffsetFollowTheirShownNames) {
  SettingsManager::timezone.set(std::make_shared<TimezoneSetting>(
      YAML::Load("{timezones_by_locale: {en: {timezones: [America/St_Lucia, America/St_Thomas,"
                 " America/St_Vincent, Europe/Moscow]}}}"),
      "Europe/Moscow"));
  TimeZoneManager manager(&combo, "en_US");
  const QStringList shown = texts();
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << shown.join('\n').toStdString();
  EXPECT_EQ(zones(), (Strings{"Europe/Moscow", "America/St_Lucia", "America/St_Vincent",
                              "America/St_Thomas"}));
  EXPECT_EQ(SettingsManager::timezone->selected, "Europe/Moscow");
}
