#include "core/tui/wait_launcher.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/termination.h"
#include "core/tui/activity_popup.h"
#include "core/tui/wait_dialog.h"
#include "cursesui/button.h"
#include "tests/support/headless_screen.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_support.h"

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
  press_on_form(0.01, [&] {
    ASSERT_TRUE(tevra_test::wait_on_screen([&] { return popup_row(screen, 30) >= 0; }))
        << screen.text();
    {
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      screen.set_size(30, 100);
    }
    // A quarter of the width, centred.
    EXPECT_TRUE(tevra_test::wait_on_screen([&] { return popup_row(screen, 37) >= 0; }))
        << screen.text();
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

// A stoppable wait run by a button of a form being edited, as the settings
// page runs the check of the repositories; its popup says on its last row
// whether a stop was asked for.
class StoppableWaitTest : public tevra_test::HeadlessTest {
 protected:
  // `ahead` is typed as the button is pressed, before the wait begins.
  std::optional<cursesui::Key> press_on_form(double delay, const std::function<void()>& task,
                                             std::initializer_list<cursesui::Key> ahead = {}) {
    std::optional<cursesui::Key> stopped_by;
    auto form = cursesui::make_form<tevra_test::TestForm>(
        cursesui::FormOptions{.name = "Settings"}, [&](tevra_test::TestForm& f) {
          f.add<cursesui::ButtonPress>(
              {.name = "Apply"},
              cursesui::ButtonPressOptions{[&f, &stopped_by, delay, task, ahead, this] {
                screen.push_keys(ahead);
                ActivityPopup popup(f, "Please wait", "Applying...");
                stopped_by = run_stoppable_with_wait_task(delay, task, [&](bool stopping) {
                  ++turns;
                  popup.show("", stopping ? "stopping" : "running");
                });
                f.editing = false;
              }});
        });
    screen.push_key(cursesui::keys::Enter);
    form->edit();
    return stopped_by;
  }
  // A task whose command runs until it is stopped, having written its
  // process group to `group` once it runs.
  static std::function<void()> endless_command(const std::filesystem::path& group) {
    return [group] {
      run_command("echo $$ > " + shell_quote(group.string()) + ".new; mv " +
                  shell_quote(group.string()) + ".new " + shell_quote(group.string()) +
                  "; exec sleep 300");
    };
  }
  static pid_t group_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t group = 0;
    in >> group;
    return group;
  }

  std::atomic<int> turns{0};
  tevra_test::TempDir dir;
};

// Escape or F10 typed at the popup ends the command the task runs, with all
// it started, and the wait returns that key once the task has ended: the
// StopRequested the stop gave the task goes no further. Until then the popup
// says that the task stops; after it the form is drawn over the popup.
TEST_F(StoppableWaitTest, EscapeOrF10EndsTheTasksCommandAndIsReturned) {
  for (const cursesui::Key key : {cursesui::keys::Escape, cursesui::keys::F10}) {
    const auto group = dir / ("group" + std::to_string(key.code));
    std::thread user([&] {
      ASSERT_TRUE(tevra_test::wait_on_screen([&] {
        return shows("running") && std::filesystem::exists(group);
      })) << screen.text();
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      screen.push_key(key);
    });
    bool seen_stopping = false;
    const auto task = [&] {
      try {
        endless_command(group)();
      } catch (const StopRequested&) {
        seen_stopping = tevra_test::wait_on_screen([&] { return shows("stopping"); });
        throw;
      }
    };
    const std::optional<cursesui::Key> stopped_by = press_on_form(0.01, task);
    user.join();
    EXPECT_EQ(stopped_by, std::optional(key));
    EXPECT_TRUE(seen_stopping) << screen.text();
    EXPECT_TRUE(tevra_test::group_ends(group_of(group)));
    EXPECT_FALSE(shows("Please wait"));
    EXPECT_TRUE(shows("<Apply>"));
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
}

// Keys other than those two, typed at the popup, stop nothing and are
// dropped, and so are Escape and F10 typed before it showed, at a screen
// that offered no stop: the task ends on its own and its commands run.
TEST_F(StoppableWaitTest, OtherKeysAndKeysTypedAheadAreDroppedAndStopNothing) {
  std::atomic<bool> released{false};
  std::thread user([&] {
    EXPECT_TRUE(tevra_test::wait_on_screen([&] { return shows("running"); })) << screen.text();
    {
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      screen.push_keys({cursesui::keys::Tab, cursesui::keys::Enter, cursesui::Key::character('q'),
                        cursesui::keys::Down, cursesui::keys::F1});
    }
    EXPECT_TRUE(tevra_test::wait_on_screen([&] { return screen.pending_keys() == 0; }));
    released = true;
  });
  bool ran = false;
  const auto stopped_by = press_on_form(0.01,
                                        [&] {
                                          while (!released)
                                            std::this_thread::sleep_for(1ms);
                                          ran = run_command("true").is_success();
                                        },
                                        {cursesui::keys::Escape, cursesui::keys::F10});
  user.join();
  EXPECT_EQ(stopped_by, std::nullopt);
  EXPECT_TRUE(ran);
  EXPECT_EQ(screen.pending_keys(), 0u);
  EXPECT_FALSE(shows("Please wait"));
}

// A task that ends before the delay shows no popup, reads no key and leaves
// the keys typed meanwhile to the form.
TEST_F(StoppableWaitTest, ATaskEndedBeforeTheDelayShowsNothingAndLeavesTheKeys) {
  const auto stopped_by = press_on_form(60.0, [this] {
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    screen.push_keys({cursesui::keys::Escape, cursesui::keys::Tab});
  });
  EXPECT_EQ(stopped_by, std::nullopt);
  EXPECT_EQ(turns.load(), 0);
  EXPECT_EQ(screen.pending_keys(), 2u);
}

// The task's errors reach the caller: a stop hides only the StopRequested
// it gave, never another error, nor a StopRequested no key asked for.
TEST_F(StoppableWaitTest, TheTasksErrorsReachTheCaller) {
  struct Case {
    const char* name;
    bool escape;  // typed once the popup shows
    std::function<void()> task;
  };
  const auto after_the_stop = [this] {
    try {
      endless_command(dir / "group")();
    } catch (const StopRequested&) {
      throw std::runtime_error("cannot clean up");
    }
  };
  const Case cases[] = {
      {"a failure", false, [] { throw std::runtime_error("cannot clean up"); }},
      {"a failure after the stop", true, after_the_stop},
      {"a stop asked for elsewhere", false, [] { throw StopRequested(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "group");
    std::thread user([&] {
      if (!c.escape)
        return;
      // Escape typed before the popup shows is a key typed ahead, which stops
      // nothing.
      ASSERT_TRUE(tevra_test::wait_on_screen([&] {
        return shows("running") && std::filesystem::exists(dir / "group");
      })) << screen.text();
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      screen.push_key(cursesui::keys::Escape);
    });
    const bool stop_given = std::string(c.name) == "a stop asked for elsewhere";
    try {
      press_on_form(0.01, c.task);
      ADD_FAILURE() << "nothing reached the caller";
    } catch (const StopRequested&) {
      EXPECT_TRUE(stop_given);
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(stop_given);
      EXPECT_STREQ(error.what(), "cannot clean up");
    }
    user.join();
  }
}

// A terminal resized during the wait gets the form, and the popup over it,
// drawn again at its new size at once.
TEST_F(StoppableWaitTest, AFormResizedDuringTheWaitGetsThePopupAtTheNewSize) {
  const auto popup_at = [this](int y, int x) { return screen.cells(y, x, 13) == "┌ Please wait"; };
  std::atomic<bool> released{false};
  std::thread user([&] {
    // 76 columns, 8 rows: centred on 80 x 24, then on 100 x 30.
    EXPECT_TRUE(tevra_test::wait_on_screen([&] { return popup_at(8, 2); })) << screen.text();
    {
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      screen.set_size(30, 100);
    }
    EXPECT_TRUE(tevra_test::wait_on_screen([&] {
      return popup_at(11, 12) && screen.cells(29, 98, 2) == "─┘";
    })) << screen.text();
    released = true;
  });
  press_on_form(0.01, [&] {
    while (!released)
      std::this_thread::sleep_for(1ms);
  });
  user.join();
  EXPECT_EQ(screen.cells(29, 98, 2), "─┘") << screen.text();
  EXPECT_TRUE(shows("<Apply>"));
}

// A wait that cannot draw fails at once, and first stops its task and waits
// for it: nothing the task started is left running.
TEST_F(StoppableWaitTest, AWaitThatCannotDrawStopsItsTaskFirst) {
  const auto group = dir / "group";
  EXPECT_THROW(run_stoppable_with_wait_task(0.0, endless_command(group),
                                            [&](bool) {
                                              // Once the command runs.
                                              while (!std::filesystem::exists(group))
                                                std::this_thread::sleep_for(1ms);
                                              throw cursesui::ScreenError("cannot draw");
                                            }),
               cursesui::ScreenError);
  EXPECT_TRUE(tevra_test::group_ends(group_of(group)));
}

}  // namespace
}  // namespace tevra_installer
