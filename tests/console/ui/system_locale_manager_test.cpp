#include "console/ui/system_locale_manager.h"

#include <gtest/gtest.h>

#include "core/settings/manager.h"
#include "core/translator.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

using cursesui::keys::Down;
using cursesui::keys::Enter;
using cursesui::keys::Tab;
using tevra_installer::SettingsManager;
using tevra_installer::Translator;

class SystemLocaleManagerTest : public tevra_test::ConsoleKeyboardTest {
 protected:
  SystemLocaleManagerTest() : ConsoleKeyboardTest("XKBLAYOUT=\"us\"\nXKBVARIANT=\"\"\n") {}
};

TEST_F(SystemLocaleManagerTest, OffersEveryLocaleNamedInBothLanguagesAndAppliesTheInstallers) {
  SettingsManager::system_locale->locales = {"en_US", "ru_RU"};
  SettingsManager::installer_locale->selected = "ru_RU";
  SystemLocaleManager screen_(*form, 31, 68);
  const auto& values = screen_.locales_combobox->entry_widget->values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(screen_.locales_combobox->get_value(), 1u);
  EXPECT_EQ(values[0], std::make_pair(Translator::locale_name("en_US", "ru_RU") + " - " +
                                          Translator::locale_name("en_US", "en_US"),
                                      std::string("en_US")));
  EXPECT_EQ(values[1],
            std::make_pair(Translator::locale_name("ru_RU", "ru_RU"), std::string("ru_RU")));
  EXPECT_EQ(SettingsManager::system_locale->selected, std::vector<std::string>{"ru_RU"});
  EXPECT_EQ(SettingsManager::layout->selected_layouts, (std::vector<std::string>{"us", "ru"}));
  EXPECT_EQ(tevra_test::read_text(file), "XKBLAYOUT=\"us,ru\"\nXKBVARIANT=\"\"");
  EXPECT_EQ(setupcon.calls().size(), 1u);
  EXPECT_TRUE(screen_.wait_dialog_enabled);

  // Choosing English selects the one layout "us".
  screen.push_keys({Enter, cursesui::keys::Up, Enter, Tab});
  form->editing = true;
  screen_.locales_combobox->edit();
  EXPECT_EQ(SettingsManager::system_locale->selected, std::vector<std::string>{"en_US"});
  EXPECT_EQ(SettingsManager::layout->selected_layouts, std::vector<std::string>{"us"});
  EXPECT_EQ(tevra_test::read_text(file), "XKBLAYOUT=\"us,us\"\nXKBVARIANT=\"\"");
}

TEST_F(SystemLocaleManagerTest, AnInstallerLocaleThatIsNotOfferedStartsOnTheFirst) {
  SettingsManager::system_locale->locales = {"en_US", "ru_RU"};
  SettingsManager::installer_locale->selected = "de_DE";
  SystemLocaleManager screen_(*form, 31, 68);
  EXPECT_EQ(screen_.locales_combobox->get_value(), 0u);
  EXPECT_EQ(SettingsManager::system_locale->selected, std::vector<std::string>{"en_US"});
  // The running keyboard follows the installer's language.
  EXPECT_EQ(tevra_test::read_text(file), "XKBLAYOUT=\"us,de\"\nXKBVARIANT=\"\"");
}

TEST_F(SystemLocaleManagerTest, TheWaitPopupComesOnlyAfterTheFirstApplication) {
  expect_the_wait_popup_only_after_the_first_application<SystemLocaleManager>(
      {" Applying system ", " locale... "});
}

// Every locale the command line accepts starts the installer; the console
// keyboard follows the territory alone.
TEST_F(SystemLocaleManagerTest, TheConsoleLayoutIsTheTerritoryOfAnyLocaleName) {
  const std::pair<const char*, const char*> cases[] = {
      {"ru_RU.UTF-8", "XKBLAYOUT=\"us,ru\""},
      {"sr_RS@latin", "XKBLAYOUT=\"us,rs\""},
      {"ast_ES", "XKBLAYOUT=\"us,es\""},
      {"en", "XKBLAYOUT=\"us\""},
  };
  SettingsManager::system_locale->locales = {"en_US", "ru_RU"};
  for (const auto& [locale, line] : cases) {
    dir.write("keyboard", "XKBLAYOUT=\"us\"\nXKBVARIANT=\"\"\n");
    SettingsManager::installer_locale->selected = locale;
    SystemLocaleManager screen_(*form, 31, 68);
    EXPECT_EQ(tevra_test::lines_of(file).at(0), line) << locale;
  }
}

}  // namespace
}  // namespace tevra_installer_console
