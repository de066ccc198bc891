/*
 * Checks that choosing an installer locale swaps the translation catalogue and that language and
 * country are cut from the locale name. The catalogue is process-wide state held by Translator, so
 * the fixture resets it before and after a test to keep one test's language out of the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/installer_locale.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

// A text the shipped Russian catalogue translates.
constexpr const char* kText = "<ENTER DEVICE PATH>";

class InstallerLocaleSettingTest : public ::testing::Test {
 protected:
  void SetUp() override { Translator::reset(); }
  void TearDown() override { Translator::reset(); }
};

}  // namespace

TEST_F(InstallerLocaleSettingTest, ConstructionSwitchesTheCatalogue) {
  InstallerLocaleSetting setting({"ru_RU", "en_US"}, "ru_RU");
  EXPECT_EQ(setting.selected, "ru_RU");
  EXPECT_NE(translate(kText), kText);

  // A new default alone changes nothing; it counts at the next change, where de_DE ends up with
  // the untranslated text.
  setting.default_locale = "en_US";
  EXPECT_EQ(setting.selected, "ru_RU");
  EXPECT_NE(translate(kText), kText);

  setting.change_locale("de_DE");  // not offered, taken all the same
  EXPECT_EQ(setting.selected, "de_DE");
  EXPECT_EQ(translate(kText), kText);
}

TEST_F(InstallerLocaleSettingTest, ANameThatIsNoLocaleNeverReachesTheCatalogueFolder) {
  InstallerLocaleSetting setting({"ru_RU"}, "ru_RU");
  setting.change_locale("en_US");
  // The change to en_US comes first, so a Russian text afterwards shows that ru_RU was loaded
  // again.
  setting.change_locale("../../ru");
  EXPECT_EQ(setting.selected, "../../ru");
  EXPECT_NE(translate(kText), kText);  // the default's catalogue
}

TEST_F(InstallerLocaleSettingTest, LanguageAndCountry) {
  InstallerLocaleSetting setting({}, "en_US");
  EXPECT_EQ(setting.selected_language(), "en");
  EXPECT_EQ(setting.selected_country(), "us");
  setting.change_locale("ru_RU.UTF-8");
  EXPECT_EQ(setting.selected_country(), "ru.utf-8");
  // Nothing follows the underscore, so the country is empty, not an error.
  setting.change_locale("ru_");
  EXPECT_EQ(setting.selected_country(), "");
  EXPECT_EQ(setting.selected_language(), "ru");
  tevra_test::LogSpy spy;
  setting.log_selected();
  EXPECT_EQ(spy.lines(), std::vector<std::string>{"Selected installer locale is \"ru_\""});
}
