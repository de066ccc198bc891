/*
 * Checks the box that offers the keys for switching keyboard layouts. The fixture puts a stub in
 * place of setxkbmap that writes its arguments to a file, so a test can tell whether a key was
 * only shown, stored in the layout setting or also sent to the keyboard. A user's choice does the
 * last two at once, while building or refilling the box runs no command.
 */
#include "graphical/layout_switch_hotkey_manager.h"

#include <QComboBox>

#include "core/settings/layout.h"
#include "core/settings/manager.h"
#include "tests/graphical/settings_pages_test_support.h"
#include "tests/support/test_support.h"

using tevra_installer::SettingsManager;
using tevra_installer_qt::LayoutSwitchHotkeyManager;
using Strings = std::vector<std::string>;

namespace {

// The tests rely on the order of the three keys: row 0 is alt_shift_toggle, row 1 caps_toggle,
// which is selected at the start, and row 2 ctrl_shift_toggle.
class LayoutSwitchHotkeyManagerTest : public tevra_test::ShippedSettingsTest {
 protected:
  void SetUp() override {
    tevra_test::ShippedSettingsTest::SetUp();
    // The file does not exist until the stub first runs, so its mere absence shows that no command
    // was started.
    calls = stubs.dir() / "calls";
    stubs.add("setxkbmap", "echo \"$*\" >> '" + calls.string() + "'");
    auto& layout = *SettingsManager::layout;
    layout.keys = {{"alt_shift_toggle", "Alt+Shift"},
                   {"caps_toggle", "Caps Lock"},
                   {"ctrl_shift_toggle", "Ctrl+Shift"}};
    layout.default_key = "caps_toggle";
    layout.selected_keys = Strings{"caps_toggle"};
    // Two layouts: there is something to switch between.
    layout.selected_layouts = Strings{"us", "ru"};
  }

  // Run as on a live system: the display's keyboard is the stub's.
  tevra_test::ScopedEnv live{"TEVRA_INSTALLER_TEST", std::nullopt};
  tevra_test::StubBin stubs;
  std::filesystem::path calls;
  QComboBox combo;
};

}  // namespace

TEST_F(LayoutSwitchHotkeyManagerTest, ShowsTheChosenKeyAndWritesOneKey) {
  LayoutSwitchHotkeyManager manager(&combo);
  ASSERT_EQ(combo.count(), 3);
  EXPECT_EQ(combo.currentData().toString(), "caps_toggle");
  EXPECT_EQ(combo.itemText(0), "Alt+Shift");
  EXPECT_FALSE(std::filesystem::exists(calls));
  // With several keys in the setting the first decides the row, here row 2. setup_backend then
  // writes back just the key shown, so caps_toggle drops out of the list.
  SettingsManager::layout->selected_keys = Strings{"ctrl_shift_toggle", "caps_toggle"};
  manager.retranslate();
  EXPECT_EQ(combo.currentIndex(), 2);
  manager.setup_backend();
  EXPECT_EQ(SettingsManager::layout->selected_keys, Strings{"ctrl_shift_toggle"});
}

TEST_F(LayoutSwitchHotkeyManagerTest, AnUnofferedKeyShowsTheFirstRow) {
  // menu_toggle is not among the offered keys. The box falls back to row 0, and setup_backend
  // replaces the unknown key with that row's key.
  SettingsManager::layout->selected_keys = Strings{"menu_toggle"};
  LayoutSwitchHotkeyManager manager(&combo);
  EXPECT_EQ(combo.currentIndex(), 0);
  manager.setup_backend();
  EXPECT_EQ(SettingsManager::layout->selected_keys, Strings{"alt_shift_toggle"});
}

TEST_F(LayoutSwitchHotkeyManagerTest, AChoiceIsAppliedAtOnceAndSurvivesALanguageChange) {
  LayoutSwitchHotkeyManager manager(&combo);
  combo.setCurrentIndex(0);
  emit combo.activated(0);
  EXPECT_EQ(SettingsManager::layout->selected_keys, Strings{"alt_shift_toggle"});
  // The stub writes one line per run. The same count after retranslate below proves that a refill
  // does not apply the key a second time.
  const auto lines = tevra_test::lines_of(calls);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("grp:alt_shift_toggle"), std::string::npos) << lines[0];
  manager.retranslate();
  EXPECT_EQ(combo.currentIndex(), 0);
  EXPECT_EQ(tevra_test::lines_of(calls).size(), 1u);
}

TEST_F(LayoutSwitchHotkeyManagerTest, ARefusedKeyStaysChosenAndTheReasonIsLogged) {
  // Here the command fails and gives its reason on stderr, which must reach the log, while setting
  // and box keep the choice.
  stubs.add("setxkbmap", "echo 'Error loading new keyboard description' >&2; exit 1");
  LayoutSwitchHotkeyManager manager(&combo);
  tevra_test::LogSpy log;
  combo.setCurrentIndex(2);
  emit combo.activated(2);
  const auto logged = log.lines();
  EXPECT_EQ(SettingsManager::layout->selected_keys, Strings{"ctrl_shift_toggle"});
  EXPECT_EQ(combo.currentIndex(), 2);
  ASSERT_FALSE(logged.empty());
  const std::string& reason = logged.back();
  // rfind with position 0 can match only at the start of the text, so a result of 0 means that the
  // line begins with this prefix.
  EXPECT_EQ(
      reason.rfind("Keyboard switch keys not applied: command failed with status 1: setxkbmap ", 0),
      0u)
      << reason;
  EXPECT_NE(reason.find("grp:ctrl_shift_toggle"), std::string::npos) << reason;
  EXPECT_NE(reason.find("\nError loading new keyboard description"), std::string::npos) << reason;
}

// A refill looks for the setting's key; where the setting names none of the
// keys offered, the row shown before stays.
TEST_F(LayoutSwitchHotkeyManagerTest, ARefillWithoutTheSettingsKeyKeepsTheRowShown) {
  struct Case {
    const char* name;
    int chosen;  // row the user chooses first; -1: none
    int expected;
  };
  for (const Case& c : {Case{"as built", -1, 1}, Case{"after a choice", 2, 2}}) {
    // Puts the keys and the selected key back for each case, as the case before has left
    // menu_toggle in the setting. The box is new each time too, so its row cannot carry over.
    SetUp();
    QComboBox keys;
    LayoutSwitchHotkeyManager manager(&keys);
    if (c.chosen >= 0) {
      keys.setCurrentIndex(c.chosen);
      emit keys.activated(c.chosen);
    }
    SettingsManager::layout->selected_keys = Strings{"menu_toggle"};
    manager.retranslate();
    EXPECT_EQ(keys.currentIndex(), c.expected) << c.name;
  }
}

// With one layout no switch key reaches the keyboard: the box says that none
// is needed and takes no choice; a second layout brings the keys back, with
// the key chosen before.
TEST_F(LayoutSwitchHotkeyManagerTest, WithOneLayoutNoKeyIsOfferedUntilASecondComes) {
  LayoutSwitchHotkeyManager manager(&combo);
  combo.setCurrentIndex(2);
  emit combo.activated(2);
  auto& layout = *SettingsManager::layout;
  // An empty list of layouts is treated like a single one. The lone row stands for no key, so
  // setup_backend must leave the key chosen earlier in the setting.
  for (const Strings& one : {Strings{"us"}, Strings{}}) {
    layout.selected_layouts = one;
    manager.add_keys();
    EXPECT_FALSE(combo.isEnabled());
    ASSERT_EQ(combo.count(), 1);
    EXPECT_EQ(combo.currentText(), "Not needed: one layout");
    EXPECT_FALSE(combo.toolTip().isEmpty());
    manager.retranslate();
    EXPECT_FALSE(combo.isEnabled());
    EXPECT_EQ(combo.count(), 1);
    manager.setup_backend();
    EXPECT_EQ(layout.selected_keys, Strings{"ctrl_shift_toggle"});
  }

  // The list holds one entry again, yet ru alone brings the keys back where us alone did not: the
  // number of entries by itself does not decide.
  layout.selected_layouts = Strings{"ru"};
  manager.add_keys();
  EXPECT_TRUE(combo.isEnabled());
  EXPECT_EQ(combo.count(), 3);
  EXPECT_EQ(combo.currentData().toString(), "ctrl_shift_toggle");
  EXPECT_TRUE(combo.toolTip().isEmpty());
}
