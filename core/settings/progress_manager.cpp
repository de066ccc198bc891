#include "core/settings/progress_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

}  // namespace

ProgressManager::MaxCallback ProgressManager::max_callback;
ProgressManager::ProgressCallback ProgressManager::progress_callback;
ProgressManager::FinishedCallback ProgressManager::finished_callback;

int ProgressManager::max() {
  return state().max;
}

void ProgressManager::set_max(int value) {
  state().max = value;
  if (max_callback)
    max_callback(value);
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
  if (progress_callback)
    progress_callback(value, description);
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
  if (finished_callback)
    finished_callback(status);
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
  max_callback = nullptr;
  progress_callback = nullptr;
  finished_callback = nullptr;
}

}  // namespace tevra_installer
