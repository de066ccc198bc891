/*
 * Toggles a CheckBoxCallback with the keyboard and collects what its callback receives, starting
 * from both initial values. It also checks that the callback may be left out.
 */
#include "console/ui/checkbox_callback.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using tevra_test::TestForm;

class CheckBoxCallbackTest : public tevra_test::HeadlessTest {};

TEST_F(CheckBoxCallbackTest, EachToggleHandsOverTheNewValue) {
  struct Case {
    bool initial;
    std::vector<bool> reported;
  };
  for (const Case& c : {Case{false, {true, false}}, Case{true, {false, true}}}) {
    std::vector<bool> reported;
    auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      f.add<CheckBoxCallback>(
          {.name = "Reboot after installation is complete"},
          [&](bool value) { reported.push_back(value); },
          CheckBoxCallback::Options{.value = c.initial});
    });
    EXPECT_TRUE(reported.empty()) << "building calls nothing";
    form->editing = true;
    // Two Spaces toggle the box there and back; Tab then moves on, which lets edit() return. The
    // starting value is never reported, so false yields true, false.
    screen.push_keys({cursesui::keys::Space, cursesui::keys::Space, cursesui::keys::Tab});
    form->widgets[0]->edit();
    EXPECT_EQ(reported, c.reported);
  }
}

TEST_F(CheckBoxCallbackTest, WithoutACallbackItToggles) {
  auto form = cursesui::make_form<TestForm>(
      cursesui::FormOptions{}, [](TestForm& f) { f.add<CheckBoxCallback>({.name = "GPT"}); });
  auto& box = static_cast<CheckBoxCallback&>(*form->widgets[0]);
  // The handler is called directly, with no edit loop, and must cope with having no function to
  // call.
  box.h_toggle(cursesui::keys::Space);
  EXPECT_TRUE(box.value);
}

}  // namespace
}  // namespace tevra_installer_console
