/*
 * Checks the language box: the manager fills a combo box from the shared locale setting, and a
 * pick by the user changes that setting, renames the rows and emits locale_changed. Each test
 * writes the list of locales and the default before it builds the manager, because rows and
 * current row are in place as soon as the constructor returns.
 */
#include "graphical/installer_locale_manager.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>
#include <QSignalSpy>

#include "core/settings/installer_locale.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "tests/graphical/settings_pages_test_support.h"

using tevra_installer::SettingsManager;
using tevra_installer::Translator;
using tevra_installer_qt::InstallerLocaleManager;

using InstallerLocaleManagerTest = tevra_test::ShippedSettingsTest;

TEST_F(InstallerLocaleManagerTest, NamesEachLocaleInTheCurrentLanguageAndInItsOwn) {
  auto& setting = *SettingsManager::installer_locale;
  setting.locales = {"ru_RU", "en_US"};
  setting.default_locale = "ru_RU";
  setting.change_locale("ru_RU");
  QComboBox combo;
  InstallerLocaleManager manager(&combo);
  ASSERT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.currentIndex(), 0);
  EXPECT_EQ(combo.itemText(0).toStdString(), Translator::locale_name("ru_RU", "ru_RU"));
  EXPECT_EQ(combo.itemText(1).toStdString(), Translator::locale_name("en_US", "ru_RU") + " - " +
                                                 Translator::locale_name("en_US", "en_US"));

  QSignalSpy changed(&manager, &InstallerLocaleManager::locale_changed);
  // Moving the row from code emits no activated, so nothing is announced yet. The user's pick is
  // imitated in two steps, since emitting activated by hand does not move the row either.
  combo.setCurrentIndex(1);
  EXPECT_EQ(changed.count(), 0);
  emit combo.activated(1);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toString(), "en_US");
  EXPECT_EQ(setting.selected, "en_US");
  EXPECT_EQ(combo.currentIndex(), 1);
  EXPECT_EQ(combo.itemText(1).toStdString(), Translator::locale_name("en_US", "en_US"));
  EXPECT_EQ(combo.itemText(0).toStdString(), Translator::locale_name("ru_RU", "en_US") + " - " +
                                                 Translator::locale_name("ru_RU", "ru_RU"));

  // The same choice again runs the whole change again.
  emit combo.activated(1);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(InstallerLocaleManagerTest, TheLastListedDefaultIsCurrentAndAnUnlistedOneLeavesTheFirst) {
  auto& setting = *SettingsManager::installer_locale;
  // en_US stands in rows 0 and 2, and the later match wins, so row 2 is current.
  setting.locales = {"en_US", "ru_RU", "en_US"};
  setting.default_locale = "en_US";
  QComboBox combo;
  InstallerLocaleManager listed(&combo);
  EXPECT_EQ(combo.currentIndex(), 2);

  // de_DE matches no row, so the box stays on row 0 and the change below announces en_US, the
  // locale of that row.
  setting.default_locale = "de_DE";
  QComboBox other;
  InstallerLocaleManager unlisted(&other);
  EXPECT_EQ(other.currentIndex(), 0);
  QSignalSpy changed(&unlisted, &InstallerLocaleManager::locale_changed);
  unlisted.change_installer_locale();
  EXPECT_EQ(changed.at(0).at(0).toString(), "en_US");
}

// Qt's own buttons (Yes and No of the confirmation, its Show Details...) read
// in the installer language chosen at start.
TEST_F(InstallerLocaleManagerTest, QtsOwnButtonsReadInTheInstallerLanguage) {
  struct Case {
    const char* locale;
    QStringList buttons;
  };
  const Case cases[] = {{"en_US", {"Yes", "No", "Show Details..."}},
                        {"ru_RU", {"Да", "Нет", "Показать подробности..."}}};
  auto& setting = *SettingsManager::installer_locale;
  setting.locales = {"en_US", "ru_RU"};
  for (const Case& c : cases) {
    setting.default_locale = c.locale;
    QComboBox combo;
    InstallerLocaleManager manager(&combo);
    manager.change_installer_locale();
    // The box is built after the change of language, so its buttons get their texts with the new
    // language already in force.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDetailedText("the changes");
    QStringList shown{box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text()};
    // The details button is not a standard button that can be asked for by its enum value, so it
    // is found by its role; Yes and No have other roles.
    for (QAbstractButton* button : box.buttons()) {
      if (box.buttonRole(button) == QMessageBox::ActionRole)
        shown << button->text();
    }
    // Qt marks a shortcut letter with an ampersand, as in "&Yes", so the marks are taken out
    // before the texts are compared.
    EXPECT_EQ(shown.replaceInStrings("&", ""), c.buttons) << c.locale;
  }
}
