#include "console/ui/radiobutton.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using tevra_test::TestForm;

class RadioButtonTest : public tevra_test::HeadlessTest {
 protected:
  RadioButtonsList<>& list(std::unique_ptr<TestForm>& form, std::optional<std::vector<int>> value,
                           int* calls) {
    form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      RadioButtonsList<>::Options options{.values = {"a", "b", "c", "d"}, .value = value};
      if (calls)
        options.values_changed_callback = [calls] { ++*calls; };
      f.add<RadioButtonsList<>>({.rely = 2, .relx = 2, .max_height = 4}, options);
    });
    form->editing = true;
    return static_cast<RadioButtonsList<>&>(*form->widgets[0]);
  }
};

TEST_F(RadioButtonTest, ToggleOnlyTurnsOnAndReportsEveryPress) {
  int presses = 0;
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
    f.add<RadioButton>({.name = "x"}, [&] { ++presses; });
    f.add<RadioButton>({.name = "silent"});
  });
  auto& button = static_cast<RadioButton&>(*form->widgets[0]);
  button.h_toggle(cursesui::keys::Space);
  EXPECT_TRUE(button.value);
  button.h_toggle(cursesui::keys::Space);
  EXPECT_TRUE(button.value);
  EXPECT_EQ(presses, 2);
  auto& silent = static_cast<RadioButton&>(*form->widgets[1]);
  silent.h_toggle(cursesui::keys::Space);
  EXPECT_TRUE(silent.value);
}

TEST_F(RadioButtonTest, SetCurrentIndexReportsOnlyAChangedChoice) {
  struct Step {
    int index;
    int calls_after;
  };
  struct Case {
    std::optional<std::vector<int>> value;
    std::vector<Step> steps;
  };
  for (const Case& c : {Case{{{1}}, {{1, 0}, {2, 1}, {2, 1}}}, Case{std::nullopt, {{-3, 1}}},
                        Case{std::nullopt, {{2, 1}, {-1, 2}, {-5, 2}}}}) {
    int calls = 0;
    std::unique_ptr<TestForm> form;
    auto& radio = list(form, c.value, &calls);
    for (const Step& step : c.steps) {
      radio.set_current_index(step.index);
      EXPECT_EQ(calls, step.calls_after) << "index " << step.index;
    }
  }
}

TEST_F(RadioButtonTest, SetSelectedIndexChoosesSilentlyAndTheNextKeyDoesNotReportIt) {
  int calls = 0;
  std::unique_ptr<TestForm> form;
  auto& radio = list(form, std::nullopt, &calls);
  radio.set_selected_index(0);
  EXPECT_EQ(radio.value, std::vector<int>{0});
  EXPECT_EQ(radio._old_value.get(), std::vector<int>{0});
  radio.set_selected_index(-1);
  EXPECT_TRUE(radio.value.empty());
  radio.set_selected_index(2);
  screen.push_keys({cursesui::keys::Down, cursesui::keys::Tab});
  radio.edit();
  EXPECT_EQ(calls, 0);
  radio.set_current_index(2);
  EXPECT_EQ(calls, 0);
}

TEST_F(RadioButtonTest, AUserChoiceIsReportedOnceAndDrawnAsTheChosenButton) {
  int calls = 0;
  std::unique_ptr<TestForm> form;
  auto& radio = list(form, std::vector<int>{0}, &calls);
  screen.push_keys(
      {cursesui::keys::End, cursesui::keys::Space, cursesui::keys::Space, cursesui::keys::Tab});
  radio.edit();
  EXPECT_EQ(radio.value, std::vector<int>{3});
  EXPECT_EQ(calls, 1);
  radio.set_current_index(3);
  EXPECT_EQ(calls, 1);
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 5), "( ) a");
  EXPECT_EQ(screen.cells(5, 2, 5), "(*) d");
}

}  // namespace
}  // namespace tevra_installer_console
