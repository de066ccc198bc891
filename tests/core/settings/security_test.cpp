/*
 * These tests cover the setting that holds the security features as a group. Loading asks each
 * feature's program for its state and preselects the active ones; the selection then decides what
 * is logged and whether a repository is needed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/security.h"
#include "core/settings/task.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::TempDir;

namespace {

// The identifier doubles as the name, so the log check below cannot tell which of the two is
// printed.
SecurityFeaturePtr feature(const std::string& id, const std::string& program,
                           std::vector<std::string> packages = {}) {
  return std::make_shared<SecurityFeature>(ComponentId(id), id, "", "", true, false, true,
                                           std::vector<ComponentId>{}, Executable{.path = program},
                                           std::move(packages));
}

}  // namespace

TEST(SecuritySetting, LoadsActiveFeaturesAndLogsTheChoice) {
  TempDir dir;
  const auto on = dir.write("on", "#!/bin/sh\n[ \"$1\" = status ]\n", true).string();
  const auto off = dir.write("off", "#!/bin/sh\nexit 3\n", true).string();
  SecuritySetting setting({feature("a", on), feature("b", off), feature("c", on)}, true, false);
  EXPECT_FALSE(setting.is_components_loaded());
  setting.load_components();
  EXPECT_TRUE(setting.is_components_loaded());
  EXPECT_TRUE(setting.features[0]->selected);
  EXPECT_FALSE(setting.features[1]->selected);
  // The spy starts after loading, so the expected list holds just the line about the choice.
  tevra_test::LogSpy spy;
  setting.log_selected();
  EXPECT_EQ(spy.lines(), std::vector<std::string>{"Selected security features are \"a, c\""});
}

// A feature with packages is an error only while it is selected and no repository is available;
// changing either condition is enough to change the result.
TEST(SecuritySetting, PackagesNeedTheRepository) {
  SecuritySetting setting({feature("a", "/none"), feature("b", "/none", {"pkg"})}, false, false);
  EXPECT_TRUE(setting.is_valid());
  setting.features[1]->selected = true;
  EXPECT_EQ(setting.error(), "Repository unavailable");
  setting.has_valid_repository = true;
  EXPECT_TRUE(setting.is_valid());
}

TEST(SecuritySetting, TakesOnlySecurityFeatures) {
  SecuritySetting setting({}, true, false);
  auto task = std::make_shared<Task>(ComponentId("t"), "t", "", true, false, true,
                                     std::vector<ComponentId>{});
  // A plain Task is refused at run time, since the setter accepts the more general component type.
  EXPECT_THROW(setting.set_components({task}), std::runtime_error);
  setting.set_components({feature("a", "/none")});
  ASSERT_EQ(setting.components().size(), 1u);
  // Both views share the same object, so a selection made through one is seen through the other.
  EXPECT_EQ(setting.components()[0].get(), setting.features[0].get());
}
