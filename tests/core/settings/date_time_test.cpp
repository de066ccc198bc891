#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/date_time.h"
#include "core/translator.h"
#include "tests/support/recording_stub.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LogSpy;
using tevra_test::RecordingStub;
using tevra_test::StubBin;
using Strings = std::vector<std::string>;

namespace {

const LocalDateTime kMoment{2024, 1, 31, 9, 5, 7, 250000};

// The stub answers "set-ntp" with the first body and "set-time" with the second.
std::string answers(const std::string& ntp, const std::string& time) {
  return "case \"$1\" in set-ntp) " + ntp + ";; set-time) " + time + ";; esac";
}

}  // namespace

TEST(DateTimeSetting, NewSettingHoldsNothing) {
  DateTimeSetting setting;
  EXPECT_FALSE(setting.is_valid());
  EXPECT_FALSE(setting.error());
  EXPECT_FALSE(setting.datetime_changed);
  setting.current_datetime();
  EXPECT_TRUE(setting.is_valid());
  EXPECT_EQ(DateTimeSetting::datetime_to_str(kMoment), "2024-01-31-09.05.07");
}

TEST(DateTimeSetting, SetDatetimeRunsOneShellLine) {
  // The clock commands run only outside the test environment.
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl");
  DateTimeSetting setting;
  LogSpy spy;
  EXPECT_TRUE(setting.set_datetime(kMoment, kMoment));
  EXPECT_EQ(spy.lines().at(0),
            "command: timedatectl set-ntp false && timedatectl set-time "
            "\"2024-01-31 09:05:07\"");
  EXPECT_EQ(timedatectl.calls(),
            (std::vector<Strings>{{"set-ntp", "false"}, {"set-time", "2024-01-31 09:05:07"}}));
  EXPECT_TRUE(setting.datetime_changed);
  EXPECT_FALSE(setting.error());
  EXPECT_FALSE(setting.datetime);
}

TEST(DateTimeSetting, RefusalKeepsTheOutputAsError) {
  // The clock commands run only outside the test environment.
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl", answers("exit 0", "echo A; echo '  B '; exit 1"));
  DateTimeSetting setting;
  EXPECT_FALSE(setting.set_datetime(kMoment, kMoment));
  EXPECT_EQ(setting.error(),
            "Command \"timedatectl set-ntp false && timedatectl set-time \"2024-01-31 "
            "09:05:07\"\". Output \"A. B\"");

  RecordingStub silent(stubs, "timedatectl", answers("echo '   '; exit 1", "exit 0"));
  EXPECT_FALSE(setting.set_datetime(kMoment, kMoment));
  EXPECT_FALSE(setting.error());
  EXPECT_EQ(silent.calls().size(), 1u);  // the time is not set once ntp refused
}

TEST(DateTimeSetting, ApplySetsDateThenTimeAndStopsAtTheFirstRefusal) {
  // The clock commands run only outside the test environment.
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl");
  DateTimeSetting setting;
  setting.datetime = kMoment;
  LogSpy spy;
  EXPECT_TRUE(setting.apply());
  EXPECT_EQ(spy.lines().at(0), "Setting date and time to 2024-01-31-09.05.07");
  const auto calls = timedatectl.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1][1].substr(0, 10), "2024-01-31");
  EXPECT_EQ(calls[3][1].substr(11), "09:05:07");

  RecordingStub refusing(stubs, "timedatectl", "exit 1");
  EXPECT_FALSE(setting.apply());
  EXPECT_EQ(refusing.calls().size(), 1u);
  EXPECT_TRUE(setting.datetime_changed);
}

TEST(DateTimeSetting, NothingStoredIsARefusalNotACrash) {
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl");
  DateTimeSetting setting;
  EXPECT_FALSE(setting.apply());
  EXPECT_TRUE(setting.error());
  EXPECT_FALSE(setting.set_date());
  EXPECT_FALSE(setting.set_time());
  EXPECT_TRUE(timedatectl.calls().empty());
  EXPECT_TRUE(setting.set_time(kMoment));
}

TEST(DateTimeSetting, TheTestEnvironmentOnlyLogsTheClockChange) {
  StubBin stubs;
  RecordingStub timedatectl(stubs, "timedatectl", "exit 1");
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  DateTimeSetting setting;
  setting.datetime = kMoment;
  LogSpy spy;
  EXPECT_TRUE(setting.apply());
  EXPECT_TRUE(setting.set_datetime(kMoment, kMoment));
  EXPECT_TRUE(timedatectl.calls().empty());
  EXPECT_TRUE(setting.datetime_changed);
  EXPECT_FALSE(setting.error());
  EXPECT_EQ(spy.lines().back(),
            "test environment: not run: timedatectl set-ntp false && timedatectl set-time "
            "\"2024-01-31 09:05:07\"");
}

TEST(DateTimeSetting, LogSelectedStoresAndLogsTheCurrentMoment) {
  DateTimeSetting setting;
  setting.datetime = kMoment;
  LogSpy spy;
  setting.log_selected();
  ASSERT_TRUE(setting.datetime);
  EXPECT_NE(*setting.datetime, kMoment);
  EXPECT_EQ(spy.lines(), Strings{"Selected datetime \"" +
                                 DateTimeSetting::datetime_to_str(*setting.datetime) + "\""});
}
