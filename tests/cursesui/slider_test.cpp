/*
 * Draws a slider on a headless screen and checks the bar and percentage it shows, and the limits
 * of percent(): a value above out_of gives 100, and an out_of of zero gives 0.
 */
#include "cursesui/slider.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

class SliderPercentTest : public tevra_test::HeadlessTest {};

TEST_F(SliderPercentTest, DrawsTheShareAsABarAndAPercentage) {
  SliderPercent* slider = nullptr;
  auto form = make_form<tevra_test::TestForm>(FormOptions{}, [&slider](tevra_test::TestForm& f) {
    slider = &f.add<SliderPercent>({.rely = 2, .relx = 2, .width = 20}, {.out_of = 200});
  });
  slider->set_value(100);
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 20), "███████░░░░░░░   50%");
  slider->out_of = 100;
  slider->set_value(250);
  EXPECT_EQ(slider->percent(), 100);
  slider->out_of = 0;
  EXPECT_EQ(slider->percent(), 0);
  slider->out_of = 3;
  slider->accuracy = 1;
  slider->set_value(1);
  form->display();
  // The label now takes 8 columns, not 6, so 12 remain for the bar and a third fills 4.
  EXPECT_EQ(screen.cells(2, 2, 20), "████░░░░░░░░   33.3%");
}

}  // namespace
}  // namespace cursesui
