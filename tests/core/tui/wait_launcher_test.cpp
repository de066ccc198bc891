#include "core/tui/wait_launcher.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/tui/wait_dialog.h"
#include "cursesui/button.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer {
namespace {

using namespace std::chrono_literals;

struct WaitRecord {
  std::atomic<int> runs{0};
  std::atomic<bool> other_thread{false};
  std::thread::id caller = std::this_thread::get_id();
  std::function<void()> task() {
    return [this] {
      other_thread = std::this_thread::get_id() != caller;
      ++runs;
    };
  }
};

TEST(WaitLauncher, AShortTaskShowsNothingAndALongOneShowsTheWaitTaskOnce) {
  for (int round = 0; round < 5; ++round) {
    WaitRecord quick;
    WaitLauncher<> short_run(
        0.2, [] { std::this_thread::sleep_for(5ms); }, quick.task());
    short_run.run();
    EXPECT_EQ(quick.runs.load(), 0);

    WaitRecord slow;
    bool main_ran = false;
    // The main task outlasts the delay: it runs until the wait task has run.
    WaitLauncher<> long_run(
        0.02,
        [&] {
          auto give_up = std::chrono::steady_clock::now() + 10s;
          while (slow.runs.load() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
          main_ran = true;
        },
        slow.task());
    long_run.run();
    EXPECT_TRUE(main_ran);
    // run() returned after the wait task it had begun.
    EXPECT_EQ(slow.runs.load(), 1);
    EXPECT_TRUE(slow.other_thread.load());
  }
}

TEST(WaitLauncher, AFailingMainTaskCancelsTheWaitAndReachesTheCaller) {
  WaitRecord wait;
  WaitLauncher<> launcher(
      0.5, [] { throw std::runtime_error("apply failed"); }, wait.task());
  EXPECT_THROW(launcher.run(), std::runtime_error);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(wait.runs.load(), 0);
}

TEST(WaitLauncher, AFailingWaitTaskStaysInItsThread) {
  WaitLauncher<> launcher(
      0.0, [] { std::this_thread::sleep_for(50ms); },
      [] { throw std::runtime_error("cannot draw"); });
  EXPECT_NO_THROW(launcher.run());
}

TEST(WaitLauncher, TasksGetTheArgumentsLastSet) {
  std::vector<std::string> seen;
  std::string wait_seen;
  WaitLauncher<void(std::string), void(int, std::string)> launcher(
      0.0,
      [&](std::string value) {
        seen.push_back(value);
        std::this_thread::sleep_for(30ms);
      },
      [&](int n, std::string text) { wait_seen = std::to_string(n) + text; });
  launcher.run();
  launcher.set_main_args("ru_RU");
  launcher.set_wait_args(7, "x");
  launcher.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"", "ru_RU"}));
  EXPECT_EQ(wait_seen, "7x");
}

}  // namespace
}  // namespace tevra_installer

namespace tevra_installer {
namespace {

// The launcher with the wait dialog over a form being edited, as a settings
// screen uses them.
class WaitPopupTest : public tevra_test::HeadlessTest {
 protected:
  bool popup_shown() {
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    return shows("Please wait");
  }
  // Edits a form whose button runs the launcher; `main` is the main task.
  void press_on_form(double delay, const std::function<void()>& main) {
    auto form = cursesui::make_form<tevra_test::TestForm>(
        cursesui::FormOptions{.name = "Settings"}, [&](tevra_test::TestForm& f) {
          f.add<cursesui::ButtonPress>(
              {.name = "Apply"}, cursesui::ButtonPressOptions{[&f, delay, main] {
                WaitLauncher<> launcher(delay, main, [&f] { WaitDialog(f).show(); });
                launcher.run();
                f.editing = false;
              }});
        });
    screen.push_key(cursesui::keys::Enter);
    form->edit();
  }
};

TEST_F(WaitPopupTest, APopupShownDuringALongTaskIsPaintedOverAfterIt) {
  bool seen = false;
  press_on_form(0.01, [&] {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!(seen = popup_shown()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
  });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(popup_shown());
  EXPECT_TRUE(shows("<Apply>"));
}

// Keys typed at the popup, which takes none, never act on what follows it:
// Tab Enter would press whatever button comes next. Typed during a task too
// short for the popup, they stay for the form.
TEST_F(WaitPopupTest, KeysTypedWhileThePopupIsShownAreDropped) {
  const auto type_ahead = [this] {
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    screen.push_keys({cursesui::keys::Tab, cursesui::keys::Enter});
  };
  press_on_form(0.01, [&] {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!popup_shown() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(popup_shown());
    type_ahead();
  });
  EXPECT_EQ(screen.pending_keys(), 0u);

  press_on_form(30.0, type_ahead);
  EXPECT_FALSE(popup_shown());
  EXPECT_EQ(screen.pending_keys(), 2u);
}

// The row at which the popup's title shows from column x on, or -1.
int popup_row(const cursesui::VirtualScreen& screen, int x) {
  for (int y = 0; y < screen.rows(); ++y)
    if (screen.cells(y, x, 13) == "┌ Please wait")
      return y;
  return -1;
}

// The main task reads no key: a terminal resized meanwhile gets the page, and
// the popup over it, centred again, drawn at its new size at once, and the
// page after the popup is gone.
TEST_F(WaitPopupTest, APageResizedDuringTheWaitIsDrawnWithThePopupAtTheNewSize) {
  const auto wait_until = [](const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      {
        cursesui::ScreenLock lock(cursesui::screen_mutex());
        if (done())
          return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  press_on_form(0.01, [&] {
    ASSERT_TRUE(wait_until([&] { return popup_row(screen, 30) >= 0; })) << screen.text();
    {
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      screen.set_size(30, 100);
    }
    // A quarter of the width, centred.
    EXPECT_TRUE(wait_until([&] { return popup_row(screen, 37) >= 0; })) << screen.text();
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    EXPECT_EQ(screen.cells(29, 98, 2), "─┘") << screen.text();
    EXPECT_TRUE(shows("<Apply>"));
  });
  EXPECT_FALSE(popup_shown());
  EXPECT_EQ(screen.cells(29, 98, 2), "─┘") << screen.text();
  EXPECT_TRUE(shows("<Apply>"));
}

TEST_F(WaitPopupTest, AShortTaskNeverShowsThePopup) {
  press_on_form(0.3, [] {});
  // run() has stopped the timer for good before it returned.
  EXPECT_FALSE(popup_shown());
}

}  // namespace
}  // namespace tevra_installer
