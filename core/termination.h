#pragma once

#include <string>

#include "core/translator.h"

namespace tevra_installer {

// "SIGTERM" for SIGTERM; "signal 64" for a number without a name.
std::string signal_name(int signal_number);

// A command, or a whole installation, stopped because the installer was
// asked to end by SIGTERM, SIGINT or SIGHUP.
class TerminationRequested : public TranslatableError {
 public:
  explicit TerminationRequested(int signal_number);
  int signal_number() const { return signal_number_; }

 private:
  int signal_number_;
};

// While one exists, SIGTERM, SIGINT and SIGHUP no longer end the installer at
// once, in the middle of a step with the target mounted. The signal is
// recorded; the command running then is stopped, and every later command
// throws TerminationRequested without starting, so that the installation fails
// through its ordinary path and undoes its mounts (see CleanupScope). When the
// guard goes, the former handlers come back and the recorded signal is raised
// again on the same thread, so the installer then ends as the signal asked. A
// signal the installer ignores stays ignored.
//   TerminationGuard guard;  // around one installation run
// Guards nest; only the outermost one acts.
class TerminationGuard {
 public:
  TerminationGuard();
  ~TerminationGuard();
  TerminationGuard(const TerminationGuard&) = delete;
  TerminationGuard& operator=(const TerminationGuard&) = delete;

  // The recorded signal, or 0.
  static int requested_signal();
  // Takes the recorded signal off the guards, which then raise nothing: for
  // a front end that must take its screen down and say why it ends before
  // it ends by the signal (raise it again then). 0 when none is recorded.
  static int take_signal();
  // For the command runner: throws TerminationRequested when a signal is
  // recorded and this thread is not cleaning up.
  static void throw_if_requested();
  // For the command runner: a descriptor that turns readable once a signal
  // is recorded; -1 when no recorded signal can stop this thread's commands
  // (no guard, or cleaning up).
  static int wakeup_fd();
};

// Lets the commands that undo a stopped run (unmounting) run on this thread
// although a termination is recorded.
class CleanupScope {
 public:
  CleanupScope();
  ~CleanupScope();
  CleanupScope(const CleanupScope&) = delete;
  CleanupScope& operator=(const CleanupScope&) = delete;
};

// A stop of some work asked for from another thread: the person pressed
// Cancel while a check waits for a server. Commands that a thread runs under
// a StopScope of the request end once it is asked for, and the thread's later
// commands throw StopRequested without starting.
//   StopRequest stop;                      // shared with the front end
//   worker: { StopScope scope(stop); ... } // catches StopRequested
//   front end: stop.request();
class StopRequest {
 public:
  // Throws std::system_error when its descriptor cannot be made.
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Safe from any thread, and more than once.
  void request();
  bool requested() const;
  // Turns readable once the stop is asked for.
  int wakeup_fd() const { return pipe_[0]; }

 private:
  int pipe_[2] = {-1, -1};
};

class StopRequested : public TranslatableError {
 public:
  StopRequested();
};

// Binds the thread's commands to a request while it lives; scopes nest, the
// innermost counts.
class StopScope {
 public:
  explicit StopScope(const StopRequest& request);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

  // For the command runner: throws StopRequested once the thread's request
  // is asked for.
  static void throw_if_requested();
  // For the command runner: the request's descriptor; -1 without a scope.
  static int wakeup_fd();

 private:
  const StopRequest* outer_;
};

}  // namespace tevra_installer
