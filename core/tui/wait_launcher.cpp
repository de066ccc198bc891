#include "core/tui/wait_launcher.h"

#include <chrono>
#include <exception>

#include "core/logs/logger.h"
#include "cursesui/form.h"
#include "cursesui/timer.h"

namespace tevra_installer {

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
      cursesui::Form::repaint_edited_forms();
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
