/*
 * Checks choosing and scrolling in a list, and the variant that marks its one chosen line with a
 * box. Choices are made by queued keys that edit() reads, with a callback counting the reports;
 * scrolling is checked by calling the cursor handlers directly and reading the cursor and the
 * first shown line.
 */
#include "cursesui/multi_line.h"

#include <gtest/gtest.h>

#include "cursesui/select_one.h"
#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;
using tevra_test::TestForm;

class MultiLineTest : public HeadlessTest {};

TEST_F(MultiLineTest, ChoosingReportsOnceAndEscapeKeepsTheChoice) {
  struct Case {
    std::vector<Key> keys;
    // The index of the chosen line, empty while nothing is chosen; moving the cursor alone does
    // not set it.
    std::optional<size_t> value;
    int reports;
  };
  for (const Case& c :
       {Case{{keys::Down, keys::Down, keys::Enter}, 2, 1},
        Case{{keys::Down, keys::Escape}, std::nullopt, 0}, Case{{keys::Space}, 0, 1},
        Case{{keys::End, keys::Down, keys::Enter}, 3, 1}}) {
    int reports = 0;
    auto form = make_form<TestForm>(FormOptions{}, [&](TestForm& f) {
      // With select_exit a choice also ends edit(), so the key lists that end in Enter or Space
      // need no key for leaving.
      auto& list = f.add<MultiLine<>>(
          {}, MultiLine<>::Options{.values = {"a", "b", "c", "d"}, .select_exit = true});
      list.value_changed_callback = [&](Widget&) { ++reports; };
    });
    auto& list = static_cast<MultiLine<>&>(*form->widgets[0]);
    for (Key key : c.keys)
      screen.push_key(key);
    form->editing = true;
    list.edit();
    EXPECT_EQ(list.value, c.value);
    EXPECT_EQ(reports, c.reports);
    // A key left over would mean that edit() ended too early, for instance by leaving at the Down
    // pressed on the last line.
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
}

TEST_F(MultiLineTest, ChoosingOnAnEmptyListDoesNothing) {
  auto form = make_form<TestForm>(FormOptions{}, [](TestForm& f) {
    f.add<MultiLine<>>({}, MultiLine<>::Options{.select_exit = true});
  });
  auto& list = static_cast<MultiLine<>&>(*form->widgets[0]);
  // Escape ends the edit, as there is no line for Enter or Space to choose.
  screen.push_keys({keys::Enter, keys::Space, keys::Down, keys::Escape});
  form->editing = true;
  list.edit();
  EXPECT_FALSE(list.value);
}

TEST_F(MultiLineTest, ScrollsOneLineAtATimeAndMarksMoreBelow) {
  std::vector<std::string> values;
  for (int i = 0; i < 30; ++i)
    values.push_back("item " + std::to_string(i));
  auto form = make_form<TestForm>(FormOptions{}, [&](TestForm& f) {
    f.add<MultiLine<>>({.max_height = 10},
                       MultiLine<>::Options{.values = values, .slow_scroll = true});
  });
  auto& list = static_cast<MultiLine<>&>(*form->widgets[0]);
  form->display();
  EXPECT_TRUE(shows(MultiLineBase::MORE_LABEL));
  // Ten lines show items 0 to 9. The tenth step puts the cursor on item 10, so the view moves by
  // one line and starts at 1.
  for (int i = 0; i < 10; ++i)
    list.h_cursor_line_down();
  EXPECT_EQ(list.cursor_line, 10);
  EXPECT_EQ(list.start_display_at, 1);
  list.h_cursor_end();
  form->display();
  // The last ten of 30 items start at 20, and with nothing below them the label goes.
  EXPECT_EQ(list.start_display_at, 20);
  EXPECT_FALSE(shows(MultiLineBase::MORE_LABEL));
}

TEST_F(MultiLineTest, SelectOneKeepsOnePositionAndDrawsItsBoxes) {
  auto form = make_form<TestForm>(FormOptions{}, [](TestForm& f) {
    f.add<SelectOne<>>({.rely = 2, .relx = 2, .max_height = 3},
                       SelectOne<>::Options{.values = {"first", "second"}, .value = {{0}}});
  });
  auto& list = static_cast<SelectOne<>&>(*form->widgets[0]);
  screen.push_keys({keys::Down, keys::Space, keys::Escape});
  form->editing = true;
  list.edit();
  EXPECT_EQ(list.value, (std::vector<int>{1}));
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 9), "( ) first");
  EXPECT_EQ(screen.cells(3, 2, 10), "(X) second");
}

}  // namespace
}  // namespace cursesui
