#include "graphical/system_locale_manager.h"

#include <algorithm>

#include <QComboBox>

#include "console/ui/layout_manager.h"
#include "console/ui/system_locale_manager.h"
#include "core/commands.h"
#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "core/settings/systeminfo.h"
#include "core/setup/common/regional.h"
#include "graphical/layout_switch_hotkey_manager.h"
#include "tests/support/console_support.h"
#include "tests/support/test_support.h"

using tevra_installer::SettingsManager;
namespace fs = std::filesystem;

namespace {

struct Choice {
  const char* locale;
  const char* key;
  const char* layouts;
  const char* variants;
  const char* options;
};

// The same system language and switch key chosen in each front end, the
// keyboard step then writing the installed system's file.
class SystemLocaleManagerTest : public tevra_test::ConsoleTest {
 protected:
  std::string console_keyboard(const Choice& choice) {
    SetUp();
    SettingsManager::installer_locale->selected = choice.locale;
    auto form = cursesui::make_form<tevra_test::TestForm>(cursesui::FormOptions{}, nullptr);
    tevra_installer_console::SystemLocaleManager language(*form, 31, 68);
    tevra_installer_console::LayoutManager keys(*form, 31, 68);
    keys.change_layout(choice.key);
    return installed_keyboard("console");
  }

  std::string graphical_keyboard(const Choice& choice) {
    SetUp();
    QComboBox languages;
    tevra_installer_qt::SystemLocaleManager language(&languages);
    languages.setCurrentIndex(languages.findData(QString(choice.locale)));
    QComboBox keys;
    tevra_installer_qt::LayoutSwitchHotkeyManager key(&keys);
    keys.setCurrentIndex(keys.findData(QString(choice.key)));
    // What the main window does when the installation starts.
    key.setup_backend();
    language.apply();
    return installed_keyboard("graphical");
  }

  std::string installed_keyboard(const std::string& name) {
    const fs::path root = dir / name;
    fs::create_directories(root / "etc/default");
    tevra_installer::LayoutInstall step;
    step.chroot = tevra_installer::Chroot(root.string());
    step.install();
    return tevra_test::read_text(root / "etc/default/keyboard");
  }

  tevra_test::TempDir dir;
};

}  // namespace

TEST_F(SystemLocaleManagerTest, BothFrontEndsWriteTheSameKeyboardFile) {
  const Choice choices[] = {
      {"ru_RU", "win_space_toggle", "us,ru", ",", "grp:win_space_toggle"},
      {"en_US", "ctrl_shift_toggle", "us", "", ""},
  };
  for (const Choice& choice : choices) {
    const std::string console = console_keyboard(choice);
    const std::string graphical = graphical_keyboard(choice);
    EXPECT_EQ(console, graphical) << choice.locale;
    const auto lines = tevra_test::lines_of(dir / "console/etc/default/keyboard");
    for (const std::string& line : {std::string("XKBLAYOUT=\"") + choice.layouts + "\"",
                                    std::string("XKBVARIANT=\"") + choice.variants + "\"",
                                    std::string("XKBOPTIONS=\"") + choice.options + "\""})
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << choice.locale << "\n"
                                                                          << console;
  }
}

// An OEM-prepared system keeps the layouts read from its own keyboard file
// unless the user picks a language.
TEST_F(SystemLocaleManagerTest, OemModeKeepsTheSystemsLayoutsUntilALanguageIsPicked) {
  SettingsManager::systeminfo->oem = true;
  SettingsManager::layout->selected_layouts = std::vector<std::string>{"de", "us"};
  QComboBox languages;
  tevra_installer_qt::SystemLocaleManager language(&languages);
  language.apply();
  EXPECT_EQ(SettingsManager::layout->selected_layouts, (std::vector<std::string>{"de", "us"}));
  const int russian = languages.findData(QString("ru_RU"));
  languages.setCurrentIndex(russian);
  emit languages.activated(russian);
  language.apply();
  EXPECT_EQ(SettingsManager::layout->selected_layouts, (std::vector<std::string>{"us", "ru"}));
}
