#include "graphical/date_time_manager.h"

#include <time.h>

#include <cstdlib>

#include <QDateEdit>
#include <QTimeEdit>

#include "core/settings/manager.h"
#include "core/settings/timezone.h"
#include "tests/graphical/settings_pages_test_support.h"
#include "tests/support/test_support.h"

using tevra_installer::LocalDateTime;
using tevra_installer::SettingsManager;
using tevra_installer_qt::DateTimeManager;

using DateTimeManagerTest = tevra_test::ShippedSettingsTest;

TEST_F(DateTimeManagerTest, BothEditsShowOneReadingThatTheSettingHolds) {
  QDateEdit date;
  QTimeEdit time;
  DateTimeManager manager(&date, &time);
  EXPECT_EQ(date.dateTime(), time.dateTime());
  const LocalDateTime stored = *SettingsManager::datetime->datetime;
  const LocalDateTime shown = manager.ui_datetime();
  EXPECT_EQ(shown.year, stored.year);
  EXPECT_EQ(shown.second, stored.second);
  EXPECT_EQ(shown.microsecond, stored.microsecond / 1000 * 1000);
}

TEST_F(DateTimeManagerTest, CombinesTheEditsFieldForField) {
  QDateEdit date;
  QTimeEdit time;
  DateTimeManager manager(&date, &time);
  date.setDate(QDate(2024, 2, 29));
  time.setTime(QTime(23, 59, 59, 999));
  EXPECT_EQ(manager.ui_datetime(), (LocalDateTime{2024, 2, 29, 23, 59, 59, 999000}));
  manager.setup_backend();
  EXPECT_EQ(SettingsManager::datetime->datetime, (LocalDateTime{2024, 2, 29, 23, 59, 59, 999000}));
}

TEST_F(DateTimeManagerTest, ChangedOnlyWhenTheUserEditedAValue) {
  QDateEdit date;
  QTimeEdit time;
  DateTimeManager manager(&date, &time);
  // The clock moving on is no change: OK must not set it back.
  EXPECT_FALSE(manager.datetime_changed());
  time.setTime(time.time().addSecs(3600));
  EXPECT_TRUE(manager.datetime_changed());
  manager.setup();
  EXPECT_FALSE(manager.datetime_changed());
}

// The edits beside the zone box show the chosen zone's clock, not the
// machine's own.
TEST_F(DateTimeManagerTest, TheEditsShowTheChosenZonesTime) {
  {
    tevra_test::ScopedEnv utc("TZ", "UTC");
    tzset();
    for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
      SettingsManager::timezone->selected = zone;
      QDateEdit date;
      QTimeEdit time;
      const DateTimeManager manager(&date, &time);
      const LocalDateTime expected = tevra_installer::Zone(zone).local_now();
      const QDateTime wanted(QDate(expected.year, expected.month, expected.day),
                             QTime(expected.hour, expected.minute, expected.second));
      const QDateTime shown(date.date(), time.time());
      EXPECT_LE(std::abs(shown.secsTo(wanted)), 60)
          << zone << ": " << shown.toString().toStdString();
    }
  }
  tzset();
}
