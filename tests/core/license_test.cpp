#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "core/commands.h"
#include "core/license.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::TempDir;

namespace {

class LicenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsManager::reset();
    SettingsManager::systeminfo.set(
        std::make_shared<SystemInfo>(SystemInfo{.scripts_path = dir.path().string()}));
    SettingsManager::installer_locale.set(
        std::make_shared<InstallerLocaleSetting>(std::vector<std::string>{}, "en_US"));
    dir.write("license_en_US.txt", "English\nlicence\n");
    dir.write("license_ru_RU.txt", "");
  }
  void TearDown() override {
    SettingsManager::reset();
    Translator::reset();
  }

  TempDir dir;
};

}  // namespace

TEST_F(LicenseTest, TextOfTheCurrentLanguage) {
  EXPECT_EQ(License::load(), "English\nlicence\n");
  SettingsManager::installer_locale->change_locale("ru_RU");
  EXPECT_EQ(License::load(), "");
  SettingsManager::installer_locale->change_locale("de_DE");
  EXPECT_THROW(License::load(), FileNotFoundError);
}

TEST_F(LicenseTest, ANameThatIsNoLocaleFallsBackToTheDefault) {
  dir.write("license_../license_en_US.txt", "escaped");
  SettingsManager::installer_locale->change_locale("../license_en_US");
  EXPECT_EQ(License::load(), "English\nlicence\n");
  SettingsManager::installer_locale->default_locale = "..";
  EXPECT_EQ(License::load(), "English\nlicence\n");
}

TEST_F(LicenseTest, ShippedTextsAndMissingSettings) {
  for (const std::string locale : {"en_US", "ru_RU"}) {
    SettingsManager::systeminfo->scripts_path = "scripts";
    SettingsManager::installer_locale->change_locale(locale);
    EXPECT_GT(License::load().size(), 500u) << locale;
  }
  SettingsManager::reset();
  EXPECT_THROW(License::load(), std::logic_error);
}
