#include "core/tui/wait_launcher.h"

#include <chrono>
#include <exception>

#include "core/logs/logger.h"
#include "cursesui/form.h"
#include "cursesui/screen.h"
#include "cursesui/timer.h"

namespace tevra_installer {
namespace {

// Keys typed while the wait popup was shown were typed at a screen that took
// none; acted on now, they would answer whatever opens next (Tab Enter
// pressing Install on a confirmation nobody has read). They are dropped, and
// the forms under the popup are drawn again.
void after_the_wait_popup() {
  cursesui::ScreenLock lock(cursesui::screen_mutex());
  if (cursesui::Screen::is_active())
    cursesui::Screen::active().flush_input();
  cursesui::Form::repaint_edited_forms();
}

}  // namespace

void run_with_wait_task(double time, const std::function<void()>& main_task,
                        const std::function<void()>& wait_task) {
  // No exception may leave the timer thread: it would end the process.
  cursesui::OneShotTimer timer(std::chrono::duration<double>(time), [&wait_task] {
    try {
      wait_task();
    } catch (const std::exception& e) {
      Logger::log(std::string("The wait task failed: ") + e.what());
    } catch (...) {
      Logger::log("The wait task failed");
    }
  });
  auto finish = [&timer] {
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
