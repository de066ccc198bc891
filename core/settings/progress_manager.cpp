#include "core/settings/progress_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace tevra_installer {
namespace {

struct ProgressState {
  int max = 100;
  int value = 0;
  int next = 100;
  std::string description;
  std::optional<std::chrono::steady_clock::time_point> when_started;
};

ProgressState& state() {
  static ProgressState s;
  return s;
}

struct Callbacks {
  std::mutex mutex;
  ProgressManager::MaxCallback max;
  ProgressManager::ProgressCallback progress;
  ProgressManager::FinishedCallback finished;
};

Callbacks& callbacks() {
  static Callbacks c;
  return c;
}

// A copy of one callback, taken under the lock and called outside it, so
// that a callback may install another.
template <typename Callback>
Callback get(Callback Callbacks::*member) {
  auto& c = callbacks();
  std::lock_guard lock(c.mutex);
  return c.*member;
}

template <typename Callback>
void set(Callback Callbacks::*member, Callback callback) {
  auto& c = callbacks();
  std::lock_guard lock(c.mutex);
  c.*member = std::move(callback);
}

}  // namespace

ProgressManager::MaxCallback ProgressManager::max_callback() {
  return get(&Callbacks::max);
}
void ProgressManager::set_max_callback(MaxCallback callback) {
  set(&Callbacks::max, std::move(callback));
}
ProgressManager::ProgressCallback ProgressManager::progress_callback() {
  return get(&Callbacks::progress);
}
void ProgressManager::set_progress_callback(ProgressCallback callback) {
  set(&Callbacks::progress, std::move(callback));
}
ProgressManager::FinishedCallback ProgressManager::finished_callback() {
  return get(&Callbacks::finished);
}
void ProgressManager::set_finished_callback(FinishedCallback callback) {
  set(&Callbacks::finished, std::move(callback));
}

int ProgressManager::max() {
  return state().max;
}

void ProgressManager::set_max(int value) {
  state().max = value;
  if (auto callback = max_callback())
    callback(value);
}

int ProgressManager::value() {
  return state().value;
}
void ProgressManager::set_value(int value) {
  state().value = value;
}
int ProgressManager::next() {
  return state().next;
}
void ProgressManager::set_next(int value) {
  state().next = value;
}
std::string ProgressManager::description() {
  return state().description;
}
void ProgressManager::set_description(const std::string& value) {
  state().description = value;
}

void ProgressManager::increment(const std::string& description) {
  report(value() + 1, description);
}

void ProgressManager::change_progress(int value, int next, const std::string& description) {
  set_value(value);
  set_next(next);
  set_description(description);
  report(value, description);
}

void ProgressManager::report(int value, const std::string& description) {
  if (auto callback = progress_callback())
    callback(value, description);
}

double ProgressManager::percentage(long long part, long long whole) {
  if (whole == 0)
    throw std::domain_error("percentage: division by zero");
  return static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

double ProgressManager::percentage_value(long long percent, long long whole) {
  // Multiplied as doubles: the percent comes from a program's output and may
  // be far beyond what an integer product holds.
  return static_cast<double>(percent) * static_cast<double>(whole) / 100.0;
}

void ProgressManager::increment_by_percent_of_current_interval(long long percent) {
  long long interval = static_cast<long long>(next()) - value();
  double share = percentage_value(percent, interval);
  // A wrong archive size or a garbled progress line can ask for a position no
  // int holds; the report then stays at the end of the scale instead of
  // wrapping around.
  const double position = static_cast<double>(value()) + std::trunc(share);
  const double lowest = std::numeric_limits<int>::min();
  const double highest = std::numeric_limits<int>::max();
  report(static_cast<int>(std::clamp(position, lowest, highest)), description());
}

void ProgressManager::finished(InstallationStatus& status) {
  if (auto callback = finished_callback())
    callback(status);
}

void ProgressManager::start_timer() {
  state().when_started = std::chrono::steady_clock::now();
}

void ProgressManager::reset_timer() {
  state().when_started.reset();
}

std::optional<std::chrono::steady_clock::duration> ProgressManager::get_past_time() {
  const auto& started = state().when_started;
  if (!started)
    return std::nullopt;
  return std::chrono::steady_clock::now() - *started;
}

void ProgressManager::reset() {
  state() = ProgressState{};
  set_max_callback(nullptr);
  set_progress_callback(nullptr);
  set_finished_callback(nullptr);
}

}  // namespace tevra_installer
