#include "core/tui/wait_launcher.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/logs/logger.h"
#include "core/termination.h"
#include "cursesui/form.h"
#include "cursesui/resize_watch.h"
#include "cursesui/screen.h"
#include "cursesui/timer.h"

namespace tevra_installer {
namespace {

// Keys typed while the wait popup was shown were typed at a screen that took
// none; acted on now, they would answer whatever opens next (Tab Enter
// pressing Install on a confirmation nobody has read). They are dropped, and
// the forms under the popup are drawn again, at the terminal's size of now.
void after_the_wait_popup() {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  if (cursesui::Screen::is_active())
    cursesui::Screen::active().flush_input();
  if (!cursesui::Form::fit_edited_forms_to_screen())
    cursesui::Form::repaint_edited_forms();
}

// How long a turn of a stoppable wait waits for the task's end when no key
// came: a terminal's read has waited its tenth of a second by then.
constexpr std::chrono::milliseconds kTurnWait{20};

// The task of a stoppable wait, on a thread of its own under its stop
// request. Going before the task has been waited for (the UI thread failed),
// it stops the task and waits for it: the task never outlives its caller.
class StoppableTask {
 public:
  explicit StoppableTask(const std::function<void()>& task)
      : thread_([this, task] { run(task); }) {}
  ~StoppableTask() {
    if (!thread_.joinable())
      return;
    stop_.request();
    thread_.join();
  }
  StoppableTask(const StoppableTask&) = delete;
  StoppableTask& operator=(const StoppableTask&) = delete;

  // Whether the task has ended, waiting up to `time` for it.
  bool ended_within(std::chrono::duration<double> time) {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, time, [this] { return ended_; });
  }
  void stop() { stop_.request(); }
  // Waits for the task and throws its error.
  void finish() {
    thread_.join();
    if (error_)
      std::rethrow_exception(error_);
  }

 private:
  void run(const std::function<void()>& task) {
    try {
      const StopScope scope(stop_);
      task();
    } catch (...) {
      error_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
  }

  StopRequest stop_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::exception_ptr error_;
  // Last: the thread starts once the rest is there.
  std::thread thread_;
};

// A key typed during the turn, if any. Nothing else draws while a stoppable
// wait reads keys, so the read holds the screen lock.
std::optional<cursesui::Key> key_of_the_turn() {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  if (!cursesui::Screen::is_active())
    return std::nullopt;
  cursesui::Screen& screen = cursesui::Screen::active();
  screen.set_halfdelay(1);
  return screen.read_key();
}

// Draws the popup of a turn. A terminal resized since the last turn gets
// the forms laid out and drawn at its size first, in the same hold of the
// screen, so that the popup, which draws itself anew at a new size, is
// always drawn after them.
void draw_turn(const std::function<void(bool)>& wait_turn, bool stopping) {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  cursesui::Form::fit_edited_forms_to_screen();
  wait_turn(stopping);
}

// The turns of the wait once the popup is shown, until the task has ended:
// the key that stopped it, if one did.
std::optional<cursesui::Key> wait_with_popup(StoppableTask& task,
                                             const std::function<void(bool)>& wait_turn) {
  std::optional<cursesui::Key> stopped_by;
  {
    // Keys typed before the popup showed were typed at a screen that offered
    // no stop: an F10 typed ahead at the page is not taken for one.
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    if (cursesui::Screen::is_active())
      cursesui::Screen::active().flush_input();
    draw_turn(wait_turn, false);
  }
  while (!task.ended_within(std::chrono::seconds(0))) {
    const std::optional<cursesui::Key> key = key_of_the_turn();
    if (!key) {
      task.ended_within(kTurnWait);
    } else if (!stopped_by && (*key == cursesui::keys::Escape || *key == cursesui::keys::F10)) {
      stopped_by = *key;
      task.stop();
    }
    draw_turn(wait_turn, stopped_by.has_value());
  }
  return stopped_by;
}

}  // namespace

std::optional<cursesui::Key> run_stoppable_with_wait_task(
    double time, const std::function<void()>& task,
    const std::function<void(bool stopping)>& wait_turn) {
  StoppableTask running(task);
  std::optional<cursesui::Key> stopped_by;
  if (!running.ended_within(std::chrono::duration<double>(time))) {
    stopped_by = wait_with_popup(running, wait_turn);
    after_the_wait_popup();
  }
  try {
    running.finish();
  } catch (const StopRequested&) {
    if (!stopped_by)
      throw;
  }
  return stopped_by;
}

void run_with_wait_task(double time, const std::function<void()>& main_task,
                        const std::function<void()>& wait_task) {
  // No exception may leave the timer's thread or the watch's: it would end
  // the process.
  const auto show = [&wait_task] {
    try {
      wait_task();
    } catch (const std::exception& e) {
      Logger::log(std::string("The wait task failed: ") + e.what());
    } catch (...) {
      Logger::log("The wait task failed");
    }
  };
  // Written and read under the screen lock.
  bool shown = false;
  cursesui::OneShotTimer timer(std::chrono::duration<double>(time), [&show, &shown] {
    // Shown and marked in one step: a resize the watch follows meanwhile
    // draws the popup again over the forms.
    cursesui::ScreenLock lock(cursesui::screen_mutex());
    show();
    shown = true;
  });
  // The main task reads no key, so nothing else sees a resized terminal
  // before it ends: the forms, and the popup over them, are drawn again at
  // the new size meanwhile.
  cursesui::ResizeWatch watch([&show, &shown] {
    if (shown)
      show();
  });
  auto finish = [&timer, &watch] {
    watch.stop();
    timer.cancel();
    timer.wait();
    if (timer.fired())
      after_the_wait_popup();
  };
  timer.start();
  try {
    main_task();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace tevra_installer
