#include "console/ui/title_combobox_pair.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using cursesui::keys::Down;
using cursesui::keys::Enter;
using cursesui::keys::Escape;
using cursesui::keys::Tab;
using tevra_test::TestForm;

class TitleComboBoxPairTest : public tevra_test::HeadlessTest {
 protected:
  TitleComboBoxPair<int>& field(std::unique_ptr<TestForm>& form, std::vector<int>* calls) {
    form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [calls](TestForm& f) {
      ComboBoxPair<int>::Options entry{.values = {{"A", 1}, {"B", 2}, {"C", 3}}};
      if (calls)
        entry.selection_changed_callback = [calls](const int& data) { calls->push_back(data); };
      f.add<TitleComboBoxPair<int>>({.name = "Letter:", .rely = 2, .relx = 2},
                                    {.begin_entry_at = 10, .value = 1, .entry = entry});
    });
    form->editing = true;
    return static_cast<TitleComboBoxPair<int>&>(*form->widgets[0]);
  }
};

TEST_F(TitleComboBoxPairTest, ShowsTheTextAndReportsOnlyTheDataOfAChange) {
  std::vector<int> calls;
  std::unique_ptr<TestForm> form;
  auto& combo = field(form, &calls);
  form->display();
  EXPECT_EQ(screen.cells(2, 12, 1), "B");
  EXPECT_EQ(combo.get_current_value(), 2);
  // Leave the list; choose B again; choose C.
  screen.push_keys({Enter, Escape, Enter, Enter, Enter, Down, Enter, Tab});
  combo.edit();
  EXPECT_EQ(combo.get_value(), 2u);
  EXPECT_EQ(calls, std::vector<int>{3});
  form->display();
  EXPECT_EQ(screen.cells(2, 12, 1), "C");
}

TEST_F(TitleComboBoxPairTest, OpensThePopupOnTheCurrentPairUnderItsName) {
  std::unique_ptr<TestForm> form;
  auto& combo = field(form, nullptr);
  screen.push_key(Enter);
  EXPECT_THROW(combo.edit(), cursesui::ScreenError);  // read the open popup
  EXPECT_TRUE(shows(" Letter: "));
  EXPECT_TRUE(shows("│ A"));
  EXPECT_EQ(screen.pending_keys(), 0u);
}

TEST_F(TitleComboBoxPairTest, WithoutACallbackAChoiceOnlyChangesTheValue) {
  std::unique_ptr<TestForm> form;
  auto& combo = field(form, nullptr);
  screen.push_keys({Enter, Down, Enter, Tab});
  combo.edit();
  EXPECT_EQ(combo.get_current_value(), 3);
}

TEST_F(TitleComboBoxPairTest, ALongListOpensWithItsLineOnTheLastRowAndTheMarker) {
  std::vector<std::pair<std::string, int>> values;
  for (int i = 0; i < 40; ++i)
    values.emplace_back("zone " + std::to_string(i), i);
  cursesui::Popup::DEFAULT_LINES = 13;
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
    f.add<ComboBoxPair<int>>({.name = "Zone"},
                             ComboBoxPair<int>::Options{.values = values, .value = 35});
  });
  form->editing = true;
  screen.push_key(Enter);
  EXPECT_THROW(form->widgets[0]->edit(), cursesui::ScreenError);
  EXPECT_TRUE(shows("- above -"));
  EXPECT_TRUE(shows("zone 35"));
  EXPECT_FALSE(shows("zone 25 "));
}

}  // namespace
}  // namespace tevra_installer_console
