// A terminal resized while the UI thread is busy and reads no key: the watch
// lays out and draws the forms being edited, a popup over a page, at the new
// size from a thread of its own, and then what shows over them.
#include "cursesui/resize_watch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cursesui/button.h"
#include "cursesui/popup.h"
#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;
using tevra_test::TestForm;

class ResizeWatchTest : public HeadlessTest {
 protected:
  // Polls under the screen lock until `done` holds, 10 seconds at the most.
  static bool wait_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      {
        ScreenLock lock(screen_mutex());
        if (done())
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(ResizeWatchTest, TheFormsBeingEditedAndWhatShowsOverThemAreDrawnAtTheNewSize) {
  std::atomic<int> redraws{0};
  std::unique_ptr<TestForm> popup;
  // The busy task, run from the popup's button.
  const auto task = [&] {
    ResizeWatch watch([&] {
      screen.put(20, 40, "OVER", 0);
      ++redraws;
    });
    {
      ScreenLock lock(screen_mutex());
      screen.set_size(30, 100);
    }
    ASSERT_TRUE(wait_until([&] { return redraws > 0; })) << screen.text();
    ScreenLock lock(screen_mutex());
    // Drawn after the forms, over them.
    EXPECT_EQ(screen.cells(20, 40, 4), "OVER");
    EXPECT_EQ(screen.cells(29, 0, 2), "└─");
    EXPECT_EQ(screen.cells(29, 98, 2), "─┘");
    EXPECT_TRUE(shows(" Popup ")) << screen.text();
    EXPECT_EQ(redraws.load(), 1);
    // The forms are at the terminal's size: nothing to do again.
    EXPECT_FALSE(Form::fit_edited_forms_to_screen());
    popup->editing = false;
  };
  auto page = make_form<TestForm>(FormOptions{.name = "Page"}, [&](TestForm& f) {
    f.add<ButtonPress>(
        {.name = "Open"}, ButtonPressOptions{[&] {
          popup = make_form<TestForm>(
              FormOptions{.name = "Popup", .lines = 8, .columns = 30},
              [&](TestForm& p) { p.add<ButtonPress>({.name = "Work"}, ButtonPressOptions{task}); });
          popup->edit();
          f.editing = false;
        }});
  });
  screen.push_keys({keys::Enter, keys::Enter});
  page->edit();
  EXPECT_EQ(page->lines, 30);
  EXPECT_EQ(page->columns, 100);
}

}  // namespace
}  // namespace cursesui
