#include "console/ui/layout_manager.h"

#include <gtest/gtest.h>

#include "core/settings/manager.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

using cursesui::keys::Down;
using cursesui::keys::Enter;
using cursesui::keys::Tab;
using tevra_installer::SettingsManager;

class LayoutManagerTest : public tevra_test::ConsoleKeyboardTest {
 protected:
  LayoutManagerTest() : ConsoleKeyboardTest("XKBLAYOUT=\"us\"\nXKBOPTIONS=\"\"\n") {}
  // A second layout: with one there is nothing to switch to, and no key is
  // offered (the settings page's test).
  void SetUp() override {
    ConsoleKeyboardTest::SetUp();
    SettingsManager::layout->selected_layouts = std::vector<std::string>{"us", "ru"};
  }
};

TEST_F(LayoutManagerTest, TheDefaultKeyIsAppliedWhileTheScreenIsBuilt) {
  LayoutManager screen_(*form, 31, 68);
  EXPECT_TRUE(screen_.wait_dialog_enabled);
  const auto& values = screen_.layout_combobox->entry_widget->values;
  ASSERT_EQ(values.size(), SettingsManager::layout->keys.size());
  EXPECT_EQ(values[*screen_.layout_combobox->get_value()].second, "alt_shift_toggle");
  EXPECT_EQ(values[*screen_.layout_combobox->get_value()].first, "Alt+Shift");
  EXPECT_EQ(SettingsManager::layout->selected_keys, std::vector<std::string>{"alt_shift_toggle"});
  EXPECT_EQ(tevra_test::read_text(file),
            "XKBLAYOUT=\"us\"\nXKBOPTIONS=\"grp:alt_shift_toggle,grp_led:scroll\"");
  EXPECT_EQ(setupcon.calls().size(), 1u);
}

TEST_F(LayoutManagerTest, AChoiceBecomesTheOnlySelectedKey) {
  LayoutManager screen_(*form, 31, 68);
  const auto& values = screen_.layout_combobox->entry_widget->values;
  const size_t next = (*screen_.layout_combobox->get_value() + 1) % values.size();
  const std::string option = values[next].second;
  // Open the list, one line down (or round to the first), choose.
  screen.push_keys({Enter});
  for (size_t i = 0; i < next; ++i)
    screen.push_key(Down);
  screen.push_keys({Enter, Tab});
  screen_.layout_combobox->set_value(0);
  form->editing = true;
  screen_.layout_combobox->edit();
  EXPECT_EQ(SettingsManager::layout->selected_keys, std::vector<std::string>{option});
  EXPECT_NE(tevra_test::read_text(file).find("grp:" + option + ","), std::string::npos);
  EXPECT_EQ(setupcon.calls().size(), 2u);
}

TEST_F(LayoutManagerTest, TheWaitPopupComesOnlyAfterTheFirstApplication) {
  expect_the_wait_popup_only_after_the_first_application<LayoutManager>(
      {" Applying ", " layout... "});
}

TEST_F(LayoutManagerTest, AKeyThatCouldChangeTheFilesMeaningIsRefused) {
  LayoutManager screen_(*form, 31, 68);
  EXPECT_THROW(screen_.change_keyboard_keys("x\"; reboot; \""), std::invalid_argument);
  EXPECT_EQ(setupcon.calls().size(), 1u);
}

}  // namespace
}  // namespace tevra_installer_console
