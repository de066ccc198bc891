#include "boot_menu/ui/select_form.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

using cursesui::Key;
namespace keys = cursesui::keys;

class SelectFormTest : public tevra_test::HeadlessTest {
 protected:
  using Popup = SelectForm<int>;
  // The item chosen after the keys, as its index, or -1 for none.
  int choose(std::vector<Popup::Item> items, std::initializer_list<Key> typed) {
    auto popup = cursesui::make_form<Popup>(std::move(items), "footer",
                                            cursesui::FormOptions{.lines = 7, .columns = 30});
    popup->add_handlers({{keys::F10, [&popup](Key k) { popup->h_cancel(k); }}});
    screen.push_keys(typed);
    popup->edit();
    EXPECT_EQ(screen.pending_keys(), 0u);
    const Popup::Item* chosen = popup->value();
    if (!chosen)
      return -1;
    // The very element of the pop-up's items.
    EXPECT_GE(chosen, popup->items.data());
    return static_cast<int>(chosen - popup->items.data());
  }
};

TEST_F(SelectFormTest, OneEditingOfTheListDecides) {
  const std::vector<Popup::Item> two = {{"one", 1}, {"two", 2}};
  struct Case {
    std::vector<Popup::Item> items;
    std::initializer_list<Key> keys;
    int chosen;
  };
  const Case cases[] = {
      {two, {keys::Enter}, 0},
      {two, {keys::Down, keys::Space}, 1},
      {two, {keys::Down, keys::Down, keys::Up, keys::Enter}, 0},
      {two, {keys::Down, keys::Escape}, -1},
      {two, {keys::F10}, -1},
      // Choosing from an empty list does nothing; Escape still leaves.
      {{}, {keys::Enter, keys::Space, keys::Escape}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose(c.items, c.keys), c.chosen);
}

}  // namespace
}  // namespace tevra_installer_launcher
