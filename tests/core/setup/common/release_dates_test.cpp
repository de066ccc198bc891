#include "core/setup/common/release_dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tevra_installer;

namespace {

constexpr std::time_t kJune10 = 1686387913;  // Sat, 10 Jun 2023 09:05:13 UTC

// The forms apt reads a Release's dates in, in universal time only; what it
// cannot read is no date (a Valid-Until apt then refuses).
TEST(AptReleaseTime, ReadsTheFormsAptReads) {
  const struct {
    const char* text;
    std::optional<std::time_t> time;
  } cases[] = {
      {"Sat, 10 Jun 2023 09:05:13 UTC", kJune10},
      {"Sat, 10 Jun 2023 09:05:13 GMT", kJune10},
      {"Sat, 10 Jun 2023 09:05:13 Z", kJune10},
      {"Sat, 10 Jun 2023 09:05:13 +0000", kJune10},
      {"sat, 10 june 2023 09:05:13 UTC", kJune10},
      {"Sat, 10 Jun 2023 09:05:13 +0100", std::nullopt},
      {"Sat, 10 Jun 2023 09:05:13 CEST", std::nullopt},
      {"Sat, 10 Jun 2023 09:05 UTC", std::nullopt},
      {"Sat, 10 Jun 2023 09:05:13", std::nullopt},
      {"Sat Jun 10 09:05:13 2023", kJune10},
      // apt reads the year of this form as 19yy.
      {"Saturday, 10-Jun-23 09:05:13 GMT", -1469372087},
      {"Sun, 1 Jan 2100 00:00:00 UTC", 4102444800},
      {"Xyz, 10 Jun 2023 09:05:13 UTC", std::nullopt},
      {"Sa, 10 Jun 2023 09:05:13 UTC", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apt_release_time(c.text), c.time) << c.text;
  EXPECT_EQ(release_time_text(kJune10), "Sat, 10 Jun 2023 09:05:13 UTC");
}

}  // namespace
