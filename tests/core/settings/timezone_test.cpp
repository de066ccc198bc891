#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/commands.h"
#include "core/settings/timezone.h"
#include "tests/support/recording_stub.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LogSpy;
using tevra_test::RecordingStub;
using tevra_test::StubBin;
using Strings = std::vector<std::string>;

namespace {

Strings names(const std::vector<Zone>& zones) {
  Strings out;
  for (const auto& zone : zones)
    out.push_back(zone.name());
  return out;
}

const char* kSettings = R"(
timezones_by_locale:
  ru: {timezones: [Europe/Moscow, Asia/Yekaterinburg], default: Europe/Moscow}
  en: {default: America/New_York}
  de: {timezones: [], default: ""}
  RU: {default: Asia/Tokyo}
  xx: {timezones: [Europe/Moscow, Mars/Olympus]}
)";

}  // namespace

TEST(TimezoneSetting, CommonZonesComeFromTheDatabase) {
  const Strings& all = common_timezones();
  EXPECT_GT(all.size(), 300u);
  EXPECT_NE(std::find(all.begin(), all.end(), "Europe/Moscow"), all.end());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  TimezoneSetting setting(YAML::Node(), std::nullopt);
  EXPECT_EQ(setting.all_timezones, all);
  EXPECT_EQ(names(setting.available_timezones()), all);
  EXPECT_FALSE(setting.default_timezone());
}

TEST(TimezoneSetting, ZonesAndDefaultsPerLocale) {
  TimezoneSetting setting(YAML::Load(kSettings), "Europe/Berlin");
  EXPECT_EQ(names(setting.available_timezones("ru")),
            (Strings{"Europe/Moscow", "Asia/Yekaterinburg"}));
  EXPECT_EQ(setting.default_timezone("ru")->name(), "Europe/Moscow");
  EXPECT_EQ(setting.default_timezone()->name(), "Europe/Berlin");
  for (const char* all_zones : {"en", "de", "fr"})
    EXPECT_EQ(names(setting.available_timezones(std::string(all_zones))), common_timezones());
  EXPECT_EQ(setting.default_timezone("en")->name(), "America/New_York");
  EXPECT_EQ(setting.default_timezone("de")->name(), "Europe/Berlin");
  EXPECT_EQ(setting.default_timezone("RU")->name(), "Asia/Tokyo");
  EXPECT_THROW(setting.available_timezones("xx"), std::invalid_argument);
  setting.selected = "";
  EXPECT_TRUE(setting.is_valid());
  EXPECT_FALSE(setting.default_timezone());
}

TEST(TimezoneSetting, ZoneObjects) {
  EXPECT_THROW(Zone("Etc/Unknown"), std::invalid_argument);
  EXPECT_THROW(Zone("GMT+03:00"), std::invalid_argument);
  EXPECT_THROW(Zone("Nowhere/City"), std::invalid_argument);
  EXPECT_EQ(Zone("UTC").utc_offset_now(), 0);
  EXPECT_EQ(Zone("Asia/Kolkata").utc_offset_now(), 5 * 3600 + 30 * 60);
  const LocalDateTime utc = Zone("UTC").local_now();
  const LocalDateTime kolkata = Zone("Asia/Kolkata").local_now();
  const int utc_minutes = utc.hour * 60 + utc.minute;
  const int kolkata_minutes = kolkata.hour * 60 + kolkata.minute;
  // A minute may turn between the two readings.
  const int difference = ((kolkata_minutes - utc_minutes) % 1440 + 1440) % 1440;
  EXPECT_TRUE(difference == 330 || difference == 331) << difference;
}

TEST(TimezoneSetting, ApplyRunsTimedatectlWithTheZoneAsOneArgument) {
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl");
  TimezoneSetting setting(YAML::Node(), std::nullopt);
  {
    LogSpy spy;
    setting.apply();
    setting.log_selected();
    EXPECT_EQ(spy.lines(), Strings{"Selected timezone is \"None\""});
  }
  EXPECT_TRUE(timedatectl.calls().empty());

  setting.selected = "Europe/Moscow";
  LogSpy spy;
  setting.apply();
  EXPECT_EQ(timedatectl.calls(), (std::vector<Strings>{{"set-timezone", "Europe/Moscow"}}));
  EXPECT_EQ(spy.lines().at(0), "Setting timezone to Europe/Moscow");
}

TEST(TimezoneSetting, ApplyRefusesZonesTheDatabaseDoesNotHold) {
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl");
  tevra_test::TempDir dir;
  TimezoneSetting setting(YAML::Node(), std::nullopt);
  for (const std::string& zone : std::vector<std::string>{
           "", "Etc/Unknown", "Europe/Moscow; touch " + (dir / "owned").string(),
           "$(touch " + (dir / "owned").string() + ")", "Europe/Moscow\nx"}) {
    setting.selected = zone;
    EXPECT_THROW(setting.apply(), std::invalid_argument) << zone;
  }
  EXPECT_TRUE(timedatectl.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "owned"));
}

TEST(TimezoneSetting, TheTestEnvironmentOnlyLogsTheZoneChange) {
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl", "exit 1");
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  TimezoneSetting setting(YAML::Node(), "America/Argentina/Buenos_Aires");
  LogSpy spy;
  EXPECT_NO_THROW(setting.apply());
  EXPECT_TRUE(timedatectl.calls().empty());
  EXPECT_EQ(spy.lines().back(),
            "test environment: not run: timedatectl set-timezone America/Argentina/Buenos_Aires");
  setting.selected = "Etc/Unknown";
  EXPECT_THROW(setting.apply(), std::invalid_argument);
}

TEST(TimezoneSetting, FailingTimedatectlReachesTheCaller) {
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl", "echo 'Failed to connect to bus'; exit 1");
  TimezoneSetting setting(YAML::Node(), "Europe/Moscow");
  EXPECT_THROW(setting.apply(), CommandError);
  EXPECT_EQ(setting.selected, "Europe/Moscow");
}
