#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/globvars.h"
#include "core/helpers.h"

using namespace tevra_installer;
using ::testing::ElementsAre;

TEST(CountTest, CountsTruthyResultsInOrder) {
  std::vector<int> seen;
  std::vector<int> xs{3, 0, 5, 0};
  EXPECT_EQ(count(
                [&](int x) {
                  seen.push_back(x);
                  return x;
                },
                xs),
            2u);
  EXPECT_EQ(seen, xs);
  EXPECT_EQ(count([](const std::string& s) { return !s.empty(); },
                  std::vector<std::string>{"a", "", "b"}),
            2u);
  int calls = 0;
  EXPECT_EQ(count([&](int) { return ++calls > 0; }, std::vector<int>{}), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(oem_mode);
}
