#include <gtest/gtest.h>

#include "core/settings/archive.h"

using namespace tevra_installer;

TEST(Archive, KeepsPathAndSizeAsGiven) {
  Archive archive(ComponentId("base"), "Base system", "the base", true, false, true,
                  {ComponentId("kernel")}, "/nowhere/base.tar.gz", std::nullopt);
  EXPECT_FALSE(archive.size.has_value());  // nothing, not 0
  EXPECT_EQ(archive.to_string(), "/nowhere/base.tar.gz");
  EXPECT_EQ(archive.full_desc(), "the base");

  Archive sized(ComponentId("b"), "b", "", true, true, true, {}, "b.tar.gz", 0);
  ASSERT_TRUE(sized.size.has_value());
  EXPECT_EQ(*sized.size, 0);
  EXPECT_EQ(sized.full_desc(), "");

  // Through the base class the text form is still the path.
  const Component& component = archive;
  EXPECT_EQ(component.to_string(), "/nowhere/base.tar.gz");

  Archive copy = archive;
  copy.selected = true;
  copy.size = 7;
  EXPECT_FALSE(archive.selected);
  EXPECT_FALSE(archive.size.has_value());
  EXPECT_EQ(copy.dependencies, std::vector<ComponentId>{ComponentId("kernel")});
}
