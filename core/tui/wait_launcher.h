#pragma once

#include <functional>
#include <optional>
#include <tuple>
#include <utility>

#include "cursesui/keys.h"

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

// A wait the person may stop: the task runs on a thread of its own, under a
// StopScope (core/termination.h), while the calling thread, the UI's, waits
// for it reading keys. Escape or F10 asks the task's commands to end, and the
// wait goes on until the task has, which takes as long as they take to end.
// After `time` seconds, and from then on at every turn of the wait (a tenth
// of a second or so), `wait_turn` draws the wait popup, told whether a stop
// has been asked for: it draws only what changed, and all of it at a
// terminal size it was not drawn at, since a resized terminal gets the forms
// being edited laid out and drawn at its size first, in the same turn. Every
// drawing is the calling thread's. Other keys are dropped, as the wait
// popup of WaitLauncher drops them, and so are the keys typed before the
// popup showed; the forms are drawn again over the popup when it goes (a
// task that ends before the popup shows leaves the keys typed meanwhile to
// the form). Returns the key that stopped the task, or none where
// the task ended before a stop was asked for; an error of the task reaches
// the caller, but not the StopRequested that the stop gave.
//   const auto stopped_by = run_stoppable_with_wait_task(1.0, check, draw_popup);
std::optional<cursesui::Key> run_stoppable_with_wait_task(
    double time, const std::function<void()>& task,
    const std::function<void(bool stopping)>& wait_turn);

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
