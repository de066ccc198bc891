/*
 * These tests drive the static ProgressManager as an installation step would and check what
 * reaches its callbacks. A step is opened with change_progress, which stores a value, the next
 * value and a description and reports the first and last. Later reports inside the step are
 * computed from those stored values without changing them. Since the manager's state is shared by
 * the whole process, the tests reset it before they rely on it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/settings/progress_manager.h"

using namespace tevra_installer;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// The callback captures this object, so it must not stay installed once the test is over; that is
// why TearDown resets the manager as well as SetUp.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgressManager::reset();
    ProgressManager::set_progress_callback(
        [this](int v, const std::string& d) { reports.emplace_back(v, d); });
  }
  void TearDown() override { ProgressManager::reset(); }
  std::vector<std::pair<int, std::string>> reports;
};

}  // namespace

TEST(ProgressManagerFresh, InitialState) {
  ProgressManager::reset();
  EXPECT_EQ(ProgressManager::max(), 100);
  EXPECT_EQ(ProgressManager::value(), 0);
  EXPECT_EQ(ProgressManager::next(), 100);
  EXPECT_EQ(ProgressManager::description(), "");
  EXPECT_FALSE(ProgressManager::get_past_time().has_value());
}

// A position is the value plus the given percent of the distance to next, with the fraction of
// that distance dropped toward zero. For 1..30 at 50 percent, 14.5 becomes 14 and gives 15; for
// 10..5, -2.5 becomes -2 and gives 8. Percents below 0 or above 100 are not clamped to the step.
TEST_F(ProgressTest, PositionInsideStep) {
  constexpr int kMaxInt = std::numeric_limits<int>::max();
  struct Case {
    int value, next;
    long long percent;
    int position;
  };
  const Case cases[] = {
      {1, 30, 50, 15},
      {1, 30, 100, 30},
      {1, 30, 0, 1},
      {1, 30, 150, 44},
      {10, 5, 50, 8},
      {37, 98, 50, 67},
      {0, 100, -5, -5},
      // Far beyond the scale (a size file that is much too small): the
      // position stays at the end of the int range instead of wrapping.
      {0, 100, 300'000'000'000LL, kMaxInt},
      {0, 100, std::numeric_limits<long long>::max(), kMaxInt},
      {0, 100, std::numeric_limits<long long>::min(), std::numeric_limits<int>::min()},
  };
  for (const auto& c : cases) {
    reports.clear();
    ProgressManager::change_progress(c.value, c.next, "D");
    ProgressManager::increment_by_percent_of_current_interval(c.percent);
    EXPECT_THAT(reports, ElementsAre(Pair(c.value, "D"), Pair(c.position, "D")))
        << c.value << ".." << c.next << " " << c.percent << "%";
    // The stored value stays at the start of the step, so a later percent counts from there and
    // not from the last report.
    EXPECT_EQ(ProgressManager::value(), c.value);
  }
}

TEST_F(ProgressTest, IncrementAndStoredValues) {
  ProgressManager::change_progress(5, 10, "D");
  ProgressManager::increment("E");
  // The second call reports 6 again, because increment adds to the stored 5 and saves neither the
  // sum nor its own description.
  ProgressManager::increment("E");
  EXPECT_THAT(reports, ElementsAre(Pair(5, "D"), Pair(6, "E"), Pair(6, "E")));
  EXPECT_EQ(ProgressManager::description(), "D");
  EXPECT_EQ(ProgressManager::next(), 10);
}

TEST_F(ProgressTest, Percentages) {
  EXPECT_DOUBLE_EQ(ProgressManager::percentage(1, 3), 100.0 / 3.0);
  EXPECT_DOUBLE_EQ(ProgressManager::percentage(50, 200), 25.0);
  EXPECT_THROW(ProgressManager::percentage(1, 0), std::domain_error);
  EXPECT_DOUBLE_EQ(ProgressManager::percentage_value(50, 29), 14.5);
}

TEST_F(ProgressTest, MaxAndFinishedCallbacks) {
  std::vector<int> maxes;
  ProgressManager::set_max_callback([&](int m) { maxes.push_back(m); });
  ProgressManager::set_max(200);
  ProgressManager::change_progress(0, 1, "D");
  EXPECT_EQ(ProgressManager::max(), 200);
  EXPECT_THAT(maxes, ElementsAre(200));

  InstallationStatus* seen = nullptr;
  ProgressManager::set_finished_callback([&](InstallationStatus& s) { seen = &s; });
  ProgressManager::start_timer();
  InstallationStatus status;
  // fail() returns the status itself, so the callback must receive this very object and not a
  // copy.
  ProgressManager::finished(status.fail());
  EXPECT_EQ(seen, &status);
  EXPECT_TRUE(static_cast<bool>(status));
  EXPECT_TRUE(ProgressManager::get_past_time().has_value());  // timer still runs
  ProgressManager::reset_timer();
  EXPECT_FALSE(ProgressManager::get_past_time().has_value());
}

TEST(ProgressManagerNoCallbacks, ReportsAreNoOps) {
  // The repository check may report before any front end installed callbacks.
  ProgressManager::reset();
  ProgressManager::change_progress(3, 9, "D");
  ProgressManager::increment_by_percent_of_current_interval(50);
  ProgressManager::set_max(50);
  InstallationStatus status;
  ProgressManager::finished(status.success());
  EXPECT_EQ(ProgressManager::value(), 3);
  EXPECT_EQ(ProgressManager::next(), 9);
  EXPECT_EQ(ProgressManager::max(), 50);
  ProgressManager::reset();
}

// The conversion to bool is true after a failure, the reverse of what a reader may expect from a
// status.
TEST(InstallationStatusTest, TruthValueMeansFailed) {
  InstallationStatus status;
  EXPECT_FALSE(static_cast<bool>(status));
  EXPECT_EQ(&status.fail(), &status);
  EXPECT_TRUE(static_cast<bool>(status));
  EXPECT_TRUE(status.error);
  EXPECT_FALSE(static_cast<bool>(status.success()));
  EXPECT_TRUE(status.successful_steps.empty());
  EXPECT_TRUE(status.failed_steps.empty());
}
