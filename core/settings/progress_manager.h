#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {

// The outcome of one installation run.
class InstallationStatus {
 public:
  InstallationStatus& success() {
    error = false;
    return *this;
  }
  InstallationStatus& fail() {
    error = true;
    return *this;
  }
  // Tests true when the run FAILED.
  explicit operator bool() const { return error; }

  bool error = false;
  std::vector<std::string> successful_steps;
  std::vector<std::string> failed_steps;
  // What a person is told of a failed run, in the installer language: the
  // step it stopped at and why; then what a failed command left to look into
  // (its command line, its status, the last lines it wrote). Empty where not
  // known.
  std::string failed_step;
  std::string failure;
  std::vector<std::string> failure_details;
  // The disks the run began to write; they are left partly written when it
  // fails. Empty while no disk is written.
  std::vector<std::string> written_disks;
  // The signal (SIGTERM, SIGINT or SIGHUP) that stopped the run, or 0: the
  // installer ends by it once the run is reported.
  int ending_signal = 0;
};

// The process-wide progress of an installation: a scale from 0 to max(),
// divided into steps, each a range [value(), next()) with a description.
// Reports go to the callbacks the front end installs; with no callback
// installed a report does nothing.
class ProgressManager {
 public:
  using MaxCallback = std::function<void(int)>;
  using ProgressCallback = std::function<void(int, const std::string&)>;
  using FinishedCallback = std::function<void(InstallationStatus&)>;

  ProgressManager() = delete;

  static int max();
  static void set_max(int value);
  static int value();
  static void set_value(int value);
  static int next();
  static void set_next(int value);
  static std::string description();
  static void set_description(const std::string& value);

  static void increment(const std::string& description);
  static void change_progress(int value, int next, const std::string& description);
  static void report(int value, const std::string& description);
  // part * 100 / whole; throws std::domain_error when whole is zero.
  static double percentage(long long part, long long whole);
  static double percentage_value(long long percent, long long whole);
  static void increment_by_percent_of_current_interval(long long percent);
  static void finished(InstallationStatus& status);

  // The elapsed time is measured on a monotonic clock: the installation
  // itself may set the wall clock.
  static void start_timer();
  static void reset_timer();
  static std::optional<std::chrono::steady_clock::duration> get_past_time();

  // The front end's callbacks, installed from its own thread while a setup
  // may report from another; each runs on the thread that reported.
  static MaxCallback max_callback();
  static void set_max_callback(MaxCallback callback);
  static ProgressCallback progress_callback();
  static void set_progress_callback(ProgressCallback callback);
  static FinishedCallback finished_callback();
  static void set_finished_callback(FinishedCallback callback);

  // Back to the state of a fresh process (test fixtures).
  static void reset();
};

}  // namespace tevra_installer
