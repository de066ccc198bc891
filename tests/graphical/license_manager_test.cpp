/*
 * Checks the license page: the manager loads the license text for the selected language into the
 * text view and reports the agreement box through license_accepted. The text is loaded during
 * construction and again on retranslate, so language and scripts path must be set before either. A
 * change of language touches neither the box nor its signal.
 */
#include "graphical/license_manager.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include "core/license.h"
#include "core/settings/installer_locale.h"
#include "core/settings/manager.h"
#include "tests/graphical/settings_pages_test_support.h"
#include "tests/support/test_support.h"

using tevra_installer::SettingsManager;
using tevra_installer_qt::LicenseManager;

namespace {

class LicenseManagerTest : public tevra_test::ShippedSettingsTest {
 protected:
  void SetUp() override {
    tevra_test::ShippedSettingsTest::SetUp();
    SettingsManager::installer_locale->change_locale("en_US");
  }
};

}  // namespace

TEST_F(LicenseManagerTest, ReportsEveryStateOfTheBoxAndNothingAtConstruction) {
  QPlainTextEdit text;
  QCheckBox agree;
  agree.setTristate(true);
  // The box is checked before the manager exists, so this state is not reported, and each of the
  // three changes below is a real one that Qt signals.
  agree.setCheckState(Qt::Checked);
  LicenseManager manager(&text, &agree);
  QSignalSpy accepted(&manager, &LicenseManager::license_accepted);
  EXPECT_EQ(text.toPlainText().toStdString(), tevra_installer::License::load());
  EXPECT_FALSE(text.toPlainText().isEmpty());
  agree.setCheckState(Qt::Unchecked);
  agree.setCheckState(Qt::PartiallyChecked);
  agree.setCheckState(Qt::Checked);
  ASSERT_EQ(accepted.count(), 3);
  EXPECT_FALSE(accepted.at(0).at(0).toBool());
  // A partly checked box counts as not accepted.
  EXPECT_FALSE(accepted.at(1).at(0).toBool());
  EXPECT_TRUE(accepted.at(2).at(0).toBool());
}

TEST_F(LicenseManagerTest, ALanguageChangeLoadsTheSelectedLanguagesText) {
  QPlainTextEdit text;
  QCheckBox agree;
  LicenseManager manager(&text, &agree);
  const QString english = text.toPlainText();
  agree.setChecked(true);
  QSignalSpy accepted(&manager, &LicenseManager::license_accepted);
  SettingsManager::installer_locale->change_locale("ru_RU");
  // The argument names another language than the setting does, and the text follows the setting.
  manager.retranslate("en_US");
  EXPECT_NE(text.toPlainText(), english);
  EXPECT_EQ(text.toPlainText().toStdString(), tevra_installer::License::load());
  EXPECT_TRUE(agree.isChecked());
  EXPECT_EQ(accepted.count(), 0);
}

TEST_F(LicenseManagerTest, MarkupIsShownAsWrittenAndAMissingFileKeepsTheText) {
  tevra_test::TempDir scripts;
  // Only the English text exists in this folder. After the switch to ru_RU there is no file to
  // load, so the view keeps what it showed, with the tags as plain characters.
  scripts.write("license_en_US.txt", "<b>bold</b>");
  SettingsManager::systeminfo->scripts_path = scripts.path().string();
  QPlainTextEdit text;
  QCheckBox agree;
  LicenseManager manager(&text, &agree);
  EXPECT_EQ(text.toPlainText(), "<b>bold</b>");
  SettingsManager::installer_locale->change_locale("ru_RU");
  manager.retranslate("ru_RU");
  EXPECT_EQ(text.toPlainText(), "<b>bold</b>");
}
