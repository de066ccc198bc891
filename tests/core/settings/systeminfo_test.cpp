/*
 * This test checks that only the exact text "PE" selects that edition and that other text, or
 * none, gives OE.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/settings/systeminfo.h"

using namespace tevra_installer;

TEST(SystemInfo, OnlyTheExactTextPEIsThePEEdition) {
  EXPECT_EQ(SystemInfo::tevra_edition("PE"), TevraEdition::PE);
  // The numbers are fixed too, so reordering the enumerators would fail here.
  EXPECT_EQ(static_cast<int>(TevraEdition::PE), 1);
  EXPECT_EQ(static_cast<int>(TevraEdition::OE), 2);
  for (const std::optional<std::string>& other :
       {std::optional<std::string>("OE"), std::optional<std::string>("pe"),
        std::optional<std::string>(" PE"), std::optional<std::string>("PE "),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    EXPECT_EQ(SystemInfo::tevra_edition(other), TevraEdition::OE) << other.value_or("(none)");
  }
}
