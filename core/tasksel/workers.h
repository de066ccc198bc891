#pragma once

// Threads for the task list generator's work, started once and kept: a run
// hands out work about thirty times (reading, checking and parsing an index
// in parts, the provides, the closure, reading back), and starting a thread
// for each costs more than some of that work.

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tevra_installer::tasksel {

class Workers {
 public:
  // The threads of the process; never destroyed, so a thread that ends its
  // work while the program exits finds them still there.
  static Workers& shared();

  // Starts threads in the background until about n are there, for work that
  // is soon to come; returns at once.
  void prepare(std::size_t n);

  // Starts work at once on a thread that has none, or on a new one: work never
  // waits for other work to end, so work may wait for other work. Work must
  // not throw. False when no thread could be had.
  bool run(std::function<void()> work);

 private:
  Workers();
  // Starts a thread that does first, if any, then waits for work.
  bool start(std::function<void()> first);
  void serve(std::function<void()> first);

  struct State;
  State& state_;
};

// The result of work that runs alongside the caller. Work done on a thread
// is waited for when the result goes, asked for or not: the work may use what
// the caller holds.
template <typename R>
class Alongside {
 public:
  Alongside(std::future<R> result, bool started) : result_(std::move(result)), started_(started) {}
  Alongside(Alongside&&) noexcept = default;
  Alongside& operator=(Alongside&&) = delete;
  ~Alongside() {
    if (started_ && result_.valid())
      result_.wait();
  }

  // The work's result, or what it raised.
  R get() { return result_.get(); }

 private:
  std::future<R> result_;
  bool started_;
};

// Runs work on a thread of the workers or, where no thread can be had, when
// its result is asked for; its errors come with the result.
template <typename F>
auto alongside(F&& work) -> Alongside<std::invoke_result_t<std::decay_t<F>>> {
  using Result = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
  auto result = task->get_future();
  if (Workers::shared().run([task] { (*task)(); }))
    return {std::move(result), true};
  return {std::async(std::launch::deferred,
                     [task, result = std::move(result)]() mutable {
                       (*task)();
                       return result.get();
                     }),
          false};
}

// Calls work(i) for every i below n, each on a thread of its own where one can
// be had (work(0) on the caller's), and returns when all have ended; the first
// error of any of them is raised then.
template <typename F>
void in_parallel(std::size_t n, F&& work) {
  if (n == 0)
    return;
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::latch ended(static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 1; i < n; ++i) {
    auto one = [&, i] {
      guarded(i);
      ended.count_down();
    };
    if (!Workers::shared().run(one))
      one();
  }
  guarded(0);
  ended.arrive_and_wait();
  for (const auto& error : errors) {
    if (error)
      std::rethrow_exception(error);
  }
}

}  // namespace tevra_installer::tasksel
