// Threads for the task list generator's work.
#include "core/tasksel/workers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tevra_installer::tasksel {

struct Workers::State {
  std::mutex mutex;
  std::condition_variable work_came;
  // Work handed to threads that wait, each taken by one of them.
  std::deque<std::function<void()>> queue;
  // Threads waiting for work.
  std::size_t idle = 0;
  // Threads started.
  std::size_t threads = 0;
};

Workers::Workers() : state_(*new State) {}

Workers& Workers::shared() {
  static Workers* const workers = new Workers;
  return *workers;
}

bool Workers::start(std::function<void()> first) {
  try {
    std::thread(&Workers::serve, this, std::move(first)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::lock_guard lock(state_.mutex);
  ++state_.threads;
  return true;
}

void Workers::serve(std::function<void()> first) {
  if (first) {
    first();
    first = nullptr;
  }
  std::unique_lock lock(state_.mutex);
  while (true) {
    ++state_.idle;
    state_.work_came.wait(lock, [&] { return !state_.queue.empty(); });
    --state_.idle;
    std::function<void()> work = std::move(state_.queue.front());
    state_.queue.pop_front();
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
}

void Workers::prepare(std::size_t n) {
  std::size_t more;
  {
    std::lock_guard lock(state_.mutex);
    more = n > state_.threads ? n - state_.threads : 0;
  }
  if (more == 0)
    return;
  // One thread starts the others, so the caller goes on at once.
  start([this, more] {
    for (std::size_t i = 1; i < more && start(nullptr); ++i) {
    }
  });
}

bool Workers::run(std::function<void()> work) {
  {
    std::lock_guard lock(state_.mutex);
    // Each piece of work waiting has a thread of its own to take it.
    if (state_.idle > state_.queue.size()) {
      state_.queue.push_back(std::move(work));
      state_.work_came.notify_one();
      return true;
    }
  }
  return start(std::move(work));
}

}  // namespace tevra_installer::tasksel
