#include "core/tui/iterable_multi_line.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer {
namespace {

using tevra_test::TestForm;

class IterableMultiLineTest : public tevra_test::HeadlessTest {};

TEST_F(IterableMultiLineTest, ShowsTheTextAndHandsBackTheWholeItem) {
  using List = IterableMultiLine<int>;
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [](TestForm& f) {
    f.add<List>({.rely = 2, .relx = 2},
                List::Options{.values = {{"Shutdown computer", 1}, {"Reboot computer", 2}}});
  });
  auto& list = static_cast<List&>(*form->widgets[0]);
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 18), "Shutdown computer ");
  EXPECT_EQ(list.get_selected_objects(), nullptr);
  list.value = 0;
  EXPECT_EQ(list.get_selected_objects()->second, 1);
  list.value = 1;
  EXPECT_EQ(*list.get_selected_objects(), (std::pair<std::string, int>{"Reboot computer", 2}));
  list.value = 5;
  EXPECT_THROW(list.get_selected_objects(), std::out_of_range);
}

TEST_F(IterableMultiLineTest, TheBoxedListFramesItsItems) {
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [](TestForm& f) {
    f.add<IterableBoxTitle<int>>({.name = "Menu", .rely = 2, .relx = 2, .height = 4},
                                 IterableMultiLine<int>::Options{.values = {{"Install", 1}}});
  });
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 10), "┌─ Menu ──");
  EXPECT_EQ(screen.cells(3, 3, 7), "Install");
}

}  // namespace
}  // namespace tevra_installer
