#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A one-shot timer: start() waits `delay` on a thread of its own and then
// runs the task once, unless cancel() came first. cancel() does not wait for
// a task that has begun; wait() does. The destructor cancels and waits, so
// the task never outlives the timer.
namespace cursesui {

class OneShotTimer {
 public:
  OneShotTimer(std::chrono::duration<double> delay, std::function<void()> task);
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void start();
  void cancel();
  // Waits until the timer's thread has finished (the task ran or was
  // cancelled).
  void wait();
  // True once the task has begun.
  bool fired() const;

 private:
  std::chrono::duration<double> delay_;
  std::function<void()> task_;
  mutable std::mutex mutex_;
  std::condition_variable cancelled_cv_;
  bool cancelled_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace cursesui
