#pragma once

#include <functional>
#include <tuple>
#include <utility>

// Runs a main task in the calling thread and, when it is still running after
// a delay, a wait task (the wait popup) once on a timer thread:
//   WaitLauncher<void(std::string)> launcher(1.0, apply_layout, show_wait_popup);
//   launcher.set_main_args(new_value);
//   launcher.run();
// run() returns only after a wait task that has begun has ended, so the two
// never draw at the same time once run() is back; then it drops the keys
// typed meanwhile (they never act on what follows the wait popup) and
// repaints the forms being edited over the popup. After a main task that
// ended before the delay, typed keys stay for the form. A terminal resized
// while the main task runs gets the forms being edited, and the wait popup
// over them once it is shown, drawn again at its new size (ResizeWatch). An
// error of the wait task is logged and stays in its thread; an error of the
// main task reaches the caller of run().
namespace tevra_installer {

// The non-template part of WaitLauncher::run.
void run_with_wait_task(double time, const std::function<void()>& main_task,
                        const std::function<void()>& wait_task);

template <typename MainSignature = void(), typename WaitSignature = void()>
class WaitLauncher;

template <typename... MainArgs, typename... WaitArgs>
class WaitLauncher<void(MainArgs...), void(WaitArgs...)> {
 public:
  WaitLauncher(double time, std::function<void(MainArgs...)> main_task,
               std::function<void(WaitArgs...)> wait_task)
      : time_(time), main_task_(std::move(main_task)), wait_task_(std::move(wait_task)) {}

  // The main task's arguments; until the first call they are default values.
  void set_main_args(MainArgs... args) { m_args_ = std::tuple<MainArgs...>(std::move(args)...); }
  void set_wait_args(WaitArgs... args) { w_args_ = std::tuple<WaitArgs...>(std::move(args)...); }

  // The main task's result is dropped.
  void run() {
    run_with_wait_task(
        time_, [this] { std::apply(main_task_, m_args_); },
        [this] { std::apply(wait_task_, w_args_); });
  }

 private:
  double time_;
  std::function<void(MainArgs...)> main_task_;
  std::function<void(WaitArgs...)> wait_task_;
  std::tuple<MainArgs...> m_args_;
  std::tuple<WaitArgs...> w_args_;
};

}  // namespace tevra_installer
