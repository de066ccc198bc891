#include "core/tui/overrides_fixes_methods.h"

#include <gtest/gtest.h>

#include "cursesui/textfield.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer {
namespace {

using cursesui::Key;
namespace keys = cursesui::keys;
using tevra_test::TestForm;

class OverridesTest : public tevra_test::HeadlessTest {
 protected:
  void install_all() {
    cursesui::Widget::set_up_handlers_hook = &WidgetOverride::set_up_handlers;
    cursesui::Widget::get_and_use_key_press_hook = &WidgetOverride::get_and_use_key_press;
    cursesui::MiniButton::set_up_handlers_hook = &MiniButtonOverride::set_up_handlers;
    cursesui::Pager::scroll_line_down_hook = &PagerOverride::h_scroll_line_down;
  }
  cursesui::Textfield& field(std::unique_ptr<TestForm>& form) {
    form = cursesui::make_form<TestForm>(
        cursesui::FormOptions{}, [](TestForm& f) { f.add<cursesui::Textfield>({.name = "f"}); });
    form->editing = true;
    return static_cast<cursesui::Textfield&>(*form->widgets[0]);
  }
};

TEST_F(OverridesTest, AltEscLeavesAsEscapeButACyrillicLetterIsText) {
  install_all();
  std::unique_ptr<TestForm> form;
  auto& f = field(form);
  screen.push_text("Лм");
  screen.push_key(AsciiCode::ALT_ESC);
  f.edit();
  EXPECT_EQ(f.value, "Лм");
  EXPECT_TRUE(f.how_exited == cursesui::EXITED_ESCAPE);
}

TEST_F(OverridesTest, EscapeIsNeverCombinedWithTheNextKey) {
  install_all();
  std::unique_ptr<TestForm> form;
  auto& f = field(form);
  screen.push_keys({keys::Escape, Key::character('a')});
  f.edit();
  EXPECT_TRUE(f.how_exited == cursesui::EXITED_ESCAPE);
  EXPECT_EQ(screen.pending_keys(), 1u);
  EXPECT_THROW(f.edit(), cursesui::ScreenError);  // reads 'a', then runs dry
  EXPECT_EQ(f.value, "a");
}

TEST_F(OverridesTest, EveryKeyReadSetsTheTerminalModesFirst) {
  install_all();
  std::unique_ptr<TestForm> form;
  auto& f = field(form);
  screen.clear_mode_calls();
  screen.push_keys({Key::character('a'), keys::Tab});
  f.edit();
  const std::vector<std::string> once = {"raw", "cbreak", "meta", "keypad", "blocking"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(screen.mode_calls(), twice);
}

class WaitingField : public cursesui::Textfield {
 public:
  using Textfield::Textfield;
  void try_while_waiting() override { ++waits; }
  int waits = 0;
};

TEST_F(OverridesTest, AKeyPressTimeOutWithoutAKeyOnlyWaits) {
  install_all();
  auto form =
      cursesui::make_form<TestForm>(cursesui::FormOptions{.keypress_timeout = 5},
                                    [](TestForm& f) { f.add<WaitingField>({.name = "f"}); });
  auto& f = static_cast<WaitingField&>(*form->widgets[0]);
  int changes = 0;
  f.value = "changed";  // a value-change check would report this
  f.value_changed_callback = [&](cursesui::Widget&) { ++changes; };
  screen.clear_mode_calls();
  WidgetOverride::get_and_use_key_press(f);
  EXPECT_EQ(f.waits, 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(screen.mode_calls().back(), "halfdelay 5");
}

TEST_F(OverridesTest, SpaceSelectsAMiniButtonOnlyWithTheOverride) {
  for (bool installed : {false, true}) {
    if (installed)
      install_all();
    auto form = cursesui::make_form<TestForm>(
        cursesui::FormOptions{}, [](TestForm& f) { f.add<cursesui::MiniButton>({.name = "b"}); });
    form->editing = true;
    auto& button = static_cast<cursesui::MiniButton&>(*form->widgets[0]);
    screen.push_keys({keys::Space, keys::Tab});
    button.edit();
    EXPECT_EQ(button.value, installed);
    EXPECT_EQ(screen.pending_keys(), installed ? 1u : 0u);
    EXPECT_TRUE(button.handlers.count(AsciiCode::ALT_ESC) == installed);
    screen.flush_input();
  }
}

TEST_F(OverridesTest, PagerLineDownLeavesOnlyWithScrollExit) {
  install_all();
  for (bool scroll_exit : {true, false}) {
    std::vector<std::string> lines(10, "x");
    auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      f.add<cursesui::Pager>({.height = 5, .scroll_exit = scroll_exit}, lines);
    });
    auto& pager = static_cast<cursesui::Pager&>(*form->widgets[0]);
    pager.editing = true;
    for (int press = 1; press <= 5; ++press) {
      pager.h_scroll_line_down(keys::Down);
      EXPECT_EQ(pager.start_display_at, press);
      EXPECT_TRUE(pager.editing);
    }
    pager.h_scroll_line_down(keys::Down);
    if (scroll_exit) {
      EXPECT_EQ(pager.start_display_at, 6);
      EXPECT_FALSE(pager.editing);
      EXPECT_TRUE(pager.how_exited == cursesui::EXITED_DOWN);
    } else {
      EXPECT_EQ(pager.start_display_at, 5);  // stops at its last page
      EXPECT_TRUE(pager.editing);
    }
  }
}

}  // namespace
}  // namespace tevra_installer
