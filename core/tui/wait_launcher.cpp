#include "core/tui/wait_launcher.h"

#include <chrono>
#include <exception>

#include "core/logs/logger.h"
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

}  // namespace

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
