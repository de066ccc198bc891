#include "boot_menu/ui/translatable_text.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

using TranslatableTextTest = tevra_test::HeadlessTest;

TEST_F(TranslatableTextTest, WidthFollowsTheTextInCodePointsAtTheNextResize) {
  auto form = cursesui::make_form<tevra_test::TestForm>(cursesui::FormOptions{}, nullptr);
  auto& text = form->add<TranslatableText>({.editable = false});
  struct Case {
    std::string text;
    int length;
  };
  for (const Case& c : {Case{"abc", 3}, Case{"", 0}, Case{"Установщик TevraLinu", 20}}) {
    text.retranslate(c.text);
    EXPECT_EQ(text.calculate_area_needed(), (Area{1, c.length})) << c.text;
    text.width = 70;
    text.resize();
    EXPECT_EQ(text.width, c.length + 1) << c.text;
  }
  text.retranslate("a longer text");
  EXPECT_EQ(text.calculate_area_needed().cols, 13);
  EXPECT_EQ(text.width, 21);
}

}  // namespace
}  // namespace tevra_installer_launcher
