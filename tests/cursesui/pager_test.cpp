/*
 * Checks how a text viewer scrolls and what it does at the end of its text. The tests call the
 * scroll handler directly or set the first shown line, so no keys are queued and no edit loop
 * runs.
 */
#include "cursesui/pager.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;
using tevra_test::TestForm;

class PagerTest : public HeadlessTest {};

std::vector<std::string> numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST_F(PagerTest, WithoutScrollExitItStopsAtItsLastPage) {
  auto form = make_form<TestForm>(FormOptions{},
                                  [](TestForm& f) { f.add<Pager>({.height = 5}, numbered(10)); });
  auto& pager = static_cast<Pager&>(*form->widgets[0]);
  // Ten lines in five rows leave five steps to scroll; the other four presses must neither move
  // the text nor leave.
  for (int press = 0; press < 9; ++press)
    pager.h_scroll_line_down(keys::Down);
  EXPECT_EQ(pager.start_display_at, 5);
  EXPECT_TRUE(pager.how_exited == Exit::None);
  form->display();
  EXPECT_TRUE(shows("line 9"));
  EXPECT_FALSE(shows("line 4 "));
}

TEST_F(PagerTest, WithScrollExitItLeavesPastTheLastLine) {
  auto form = make_form<TestForm>(FormOptions{}, [](TestForm& f) {
    f.add<Pager>({.height = 5, .scroll_exit = true}, numbered(10));
  });
  auto& pager = static_cast<Pager&>(*form->widgets[0]);
  for (int press = 0; press < 5; ++press)
    pager.h_scroll_line_down(keys::Down);
  EXPECT_TRUE(pager.how_exited == Exit::None);
  pager.h_scroll_line_down(keys::Down);
  EXPECT_TRUE(pager.how_exited == Exit::Down);
}

TEST_F(PagerTest, DrawingCopesWithAStartPastTheEnd) {
  auto form = make_form<TestForm>(
      FormOptions{}, [](TestForm& f) { f.add<Pager>({.height = 5}, numbered(3), true); });
  static_cast<Pager&>(*form->widgets[0]).start_display_at = 50;
  form->display();
  EXPECT_FALSE(shows("line"));
}

}  // namespace
}  // namespace cursesui
