#include "cursesui/checkbox.h"

#include <gtest/gtest.h>

#include "cursesui/button.h"
#include "cursesui/combo_box.h"
#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;
using tevra_test::TestForm;

// Check box, buttons and combo box: the widgets whose value one key changes.
class ValueWidgetTest : public HeadlessTest {};

class CountingBox : public CheckBox {
 public:
  using CheckBox::CheckBox;
  void whenToggled() override { toggles.push_back(value); }
  std::vector<bool> toggles;
};

TEST_F(ValueWidgetTest, CheckBoxTogglesThenCallsItsHook) {
  auto form = make_form<TestForm>(FormOptions{}, [](TestForm& f) {
    f.add<CountingBox>({.name = "Reboot", .rely = 2, .relx = 2}, CheckBox::Options{.value = true});
  });
  auto& box = static_cast<CountingBox&>(*form->widgets[0]);
  EXPECT_TRUE(box.toggles.empty());
  screen.push_keys({keys::Space, Key::character('x'), keys::Enter, keys::Escape});
  form->editing = true;
  box.edit();
  EXPECT_EQ(box.toggles, (std::vector<bool>{false, true}));
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 10), "[X] Reboot");
}

TEST_F(ValueWidgetTest, ButtonsPressOnEnterAndSpaceOnlyWhenBound) {
  int presses = 0;
  auto form = make_form<TestForm>(FormOptions{}, [&](TestForm& f) {
    f.add<ButtonPress>({.name = "Go"}, ButtonPressOptions{[&] { ++presses; }});
    f.add<MiniButton>({.name = "Mini"});
  });
  auto& press = static_cast<ButtonPress&>(*form->widgets[0]);
  auto& mini = static_cast<MiniButton&>(*form->widgets[1]);
  form->editing = true;
  screen.push_keys({keys::Space, keys::Enter, keys::Enter, keys::Tab});
  press.edit();
  EXPECT_EQ(presses, 2);
  screen.push_keys({keys::Space, keys::Enter});
  mini.edit();
  EXPECT_TRUE(mini.value);
  EXPECT_TRUE(mini.how_exited == Exit::Down);
  EXPECT_EQ(screen.pending_keys(), 0u);
}

TEST_F(ValueWidgetTest, ComboBoxChoosesInAPopupAndReportsAChangeOnce) {
  int reports = 0;
  auto form = make_form<TestForm>(FormOptions{}, [&](TestForm& f) {
    auto& combo = f.add<ComboBox<>>({.name = "Zone", .rely = 2, .relx = 2},
                                    ComboBox<>::Options{.values = {"A", "B", "C"}, .value = 1});
    combo.value_changed_callback = [&](Widget&) { ++reports; };
  });
  auto& combo = static_cast<ComboBox<>&>(*form->widgets[0]);
  form->editing = true;
  // Open, choose C; open, leave; open, choose C again.
  screen.push_keys({keys::Enter, keys::Down, keys::Enter, keys::Space, keys::Escape, keys::Enter,
                    keys::Enter, keys::Tab});
  combo.edit();
  EXPECT_EQ(combo.value, 2u);
  EXPECT_EQ(reports, 1);
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 1), "C");
}

}  // namespace
}  // namespace cursesui
