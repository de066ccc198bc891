#include "graphical/start_arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tevra_installer_qt {
namespace {

TEST(StartArgumentsTest, TakesTheLocaleInBothFormsAndTheHelp) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> locale;
    bool help;
  };
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{"--locale", "en_US"}, "en_US", false},
      {{"--locale=ru_RU"}, "ru_RU", false},
      {{"-h"}, std::nullopt, true},
      {{"--locale", "en_US", "--help"}, "en_US", true},
  };
  for (const Case& c : cases) {
    const StartArguments parsed = parse_start_arguments(c.args);
    EXPECT_EQ(parsed.locale, c.locale) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.help, c.help) << testing::PrintToString(c.args);
  }
}

TEST(StartArgumentsTest, RefusesWhatItDoesNotTakeSayingWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"en_US"}, "unrecognized arguments: en_US"},
      {{"--lang", "en_US"}, "unrecognized arguments: --lang"},
      {{"--locale"}, "argument --locale: expected one argument"},
      {{"--locale="}, "argument --locale: expected one argument"},
      {{"--locale", "en_US", "--locale=ru_RU"}, "argument --locale: given twice"},
  };
  for (const Case& c : cases) {
    try {
      parse_start_arguments(c.args);
      ADD_FAILURE() << testing::PrintToString(c.args) << " was taken";
    } catch (const StartUsageError& error) {
      EXPECT_EQ(error.what(),
                "usage: tevra-installer-qt [-h] [--locale LOCALE]\nerror: " + c.reason);
    }
  }
}

}  // namespace
}  // namespace tevra_installer_qt
