#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/settings/config.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::HasSubstr;
using tevra_test::TempDir;

TEST(ConfigLoaderTest, LoadsShippedConfigurationAndNamesErrors) {
  auto [config, tasks] = ConfigLoader::load();
  EXPECT_TRUE(config.IsMap());
  EXPECT_TRUE(tasks.IsMap());
  EXPECT_FALSE(config_as<std::string>(config, {"disk", "target_path"}).empty());

  try {
    config_value(config, {"info", "no_such_key"});
    FAIL();
  } catch (const ConfigLoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("installer.yaml"));
    EXPECT_THAT(e.what(), HasSubstr("info/no_such_key"));
  }

  TempDir dir;
  auto bad = dir.write("bad.yaml", "a: [1, 2\n");
  try {
    ConfigLoader::load_mapping(bad);
    FAIL();
  } catch (const ConfigLoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("bad.yaml"));
  }
  EXPECT_THROW(ConfigLoader::load_mapping(dir / "missing.yaml"), ConfigLoadError);
  EXPECT_THROW(ConfigLoader::load_mapping(dir.write("list.yaml", "- a\n")), ConfigLoadError);
}
