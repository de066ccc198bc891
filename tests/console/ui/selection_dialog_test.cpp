#include "console/ui/selection_dialog.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using cursesui::keys::Down;
using cursesui::keys::Enter;
using cursesui::keys::Escape;

class SelectionDialogTest : public tevra_test::HeadlessTest {};

using Dialog = SelectionDialog<int>;
const std::vector<Dialog::Item> kPowerMenu = {{"Shutdown computer", 1}, {"Reboot computer", 2}};

TEST_F(SelectionDialogTest, ChoosingALineKeepsTheWholeItem) {
  auto dialog = cursesui::make_action_popup<Dialog>(
      kPowerMenu, cursesui::FormOptions{.name = "Select action:"});
  screen.push_keys({Down, Enter});
  dialog->edit();
  ASSERT_TRUE(dialog->value);
  EXPECT_EQ(*dialog->value, kPowerMenu[1]);
  EXPECT_TRUE(shows("Shutdown computer"));
  EXPECT_TRUE(shows("Reboot computer"));
  EXPECT_FALSE(shows("<OK>"));
  EXPECT_FALSE(shows("<Cancel>"));
  EXPECT_EQ(dialog->widgets.size(), 1u);
}

TEST_F(SelectionDialogTest, LeavingOrAnEmptyListChoosesNothing) {
  auto dialog = cursesui::make_action_popup<Dialog>(kPowerMenu);
  screen.push_keys({Down, Escape});
  dialog->edit();
  EXPECT_FALSE(dialog->value);

  auto empty = cursesui::make_action_popup<Dialog>();
  screen.push_keys({Enter, cursesui::keys::Space, Down, Escape});
  empty->edit();
  EXPECT_FALSE(empty->value);
  EXPECT_EQ(screen.pending_keys(), 0u);
}

TEST_F(SelectionDialogTest, ASecondRunWithoutAChoiceKeepsTheFirst) {
  auto dialog = cursesui::make_action_popup<Dialog>(kPowerMenu);
  screen.push_keys({Enter});
  dialog->edit();
  screen.push_keys({Escape});
  dialog->edit();
  ASSERT_TRUE(dialog->value);
  EXPECT_EQ(dialog->value->second, 1);
}

}  // namespace
}  // namespace tevra_installer_console
