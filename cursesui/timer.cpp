#include "cursesui/timer.h"

namespace cursesui {

OneShotTimer::OneShotTimer(std::chrono::duration<double> delay, std::function<void()> task)
    : delay_(delay), task_(std::move(task)) {}

OneShotTimer::~OneShotTimer() {
  cancel();
  wait();
}

void OneShotTimer::start() {
  thread_ = std::thread([this] {
    {
      std::unique_lock lock(mutex_);
      if (cancelled_cv_.wait_for(lock, delay_, [this] { return cancelled_; }))
        return;
      fired_ = true;
    }
    task_();
  });
}

void OneShotTimer::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cancelled_cv_.notify_all();
}

void OneShotTimer::wait() {
  if (thread_.joinable())
    thread_.join();
}

bool OneShotTimer::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace cursesui
