#include "boot_menu/ui/main_box_title.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

using ::testing::ElementsAre;

TEST(MainBoxTitleAreaTest, AreasWidenForTitleAndLongestRow) {
  const std::string twelve(12, 'a'), thirty_one(31, 'b');
  EXPECT_EQ(ItemLine::area_for({2, 0}, {twelve, thirty_one}), (Area{2, 31}));
  // Code points, not bytes: 15 Cyrillic letters are 15 columns.
  EXPECT_EQ(ItemLine::area_for({1, 0}, {"абвгдеёжзийклмн"}), (Area{1, 15}));
  EXPECT_EQ(MainBoxTitle::area_for({3, 20}, 15, Area{2, 31}, 2), (Area{4, 31}));
  EXPECT_EQ(MainBoxTitle::area_for({3, 20}, 25, Area{2, 31}, 2), (Area{4, 35}));
  EXPECT_EQ(MainBoxTitle::area_for({3, 0}, 0, std::nullopt, 0), (Area{3, 10}));
}

class MainBoxTitleTest : public tevra_test::HeadlessTest {
 protected:
  MainBoxTitle& make(std::vector<MenuLine> lines) {
    form_ = cursesui::make_form<tevra_test::TestForm>(cursesui::FormOptions{}, nullptr);
    const int n = static_cast<int>(lines.size());
    return form_->add<MainBoxTitle>({.max_height = n + 2}, ItemLine::Options{.values = lines});
  }
  std::vector<MenuLine> counted(std::vector<std::string> texts) {
    std::vector<MenuLine> lines;
    for (size_t i = 0; i < texts.size(); ++i)
      lines.emplace_back(texts[i], [this, i] { calls.push_back(i); });
    return lines;
  }
  std::unique_ptr<tevra_test::TestForm> form_;
  std::vector<size_t> calls;
};

TEST_F(MainBoxTitleTest, ListStandsInsideTheFrameAndRowsFollowTheLongestText) {
  auto& box = make(counted({std::string(12, 'a'), std::string(31, 'b')}));
  box.set_relyx(4, 10);
  EXPECT_EQ(box.rely, 4);
  EXPECT_EQ(box.relx, 10);
  EXPECT_EQ(box.entry_widget->rely, 5);
  EXPECT_EQ(box.entry_widget->relx, 12);
  EXPECT_EQ(box.entry_widget->row_width, 33);
  box.retranslate("Select an action");
  const Area area = box.calculate_area_needed();
  EXPECT_EQ(area, (Area{4, 35}));
  box.width = area.cols;
  box.height = area.rows;
  box.resize();
  box.display();
  // The longest text ends one blank before the right frame.
  EXPECT_EQ(screen.cells(6, 12, 31), std::string(31, 'b'));
  EXPECT_EQ(screen.cells(6, 43, 2), " │");
  EXPECT_EQ(screen.cells(4, 10, 20), "┌─ Select an action ");
}

TEST_F(MainBoxTitleTest, ChoosingRunsTheLineAndClearingFiresNothing) {
  auto& box = make(counted({"A", "B", "C"}));
  ItemLine& list = *box.entry_widget;
  for (std::optional<size_t> v : {std::optional<size_t>{}, std::optional<size_t>{0},
                                  std::optional<size_t>{1}, std::optional<size_t>{1}}) {
    box.set_value(std::nullopt);
    list.value = v;
    list.when_check_value_changed();
  }
  EXPECT_THAT(calls, ElementsAre(0u, 1u, 1u));
  box.set_value(std::nullopt);
  list.when_check_value_changed();
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(list.value, std::nullopt);
}

TEST_F(MainBoxTitleTest, TextsPairWithLinesByPosition) {
  auto& box = make(counted({"A", "B", "C"}));
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& line : box.entry_widget->values)
      out.push_back(line.first);
    return out;
  };
  box.retranslate("T", std::vector<std::string>{"1", "2", "3", "4"});
  EXPECT_THAT(texts(), ElementsAre("1", "2", "3"));
  box.retranslate("T", std::vector<std::string>{"x"});
  EXPECT_THAT(texts(), ElementsAre("x", "2", "3"));
  box.retranslate(std::nullopt, std::vector<std::string>{});
  EXPECT_THAT(texts(), ElementsAre("x", "2", "3"));
  EXPECT_EQ(box.name, "");
  // The actions stay with their lines.
  box.entry_widget->values[2].second();
  EXPECT_THAT(calls, ElementsAre(2u));
}

}  // namespace
}  // namespace tevra_installer_launcher
