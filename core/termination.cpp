#include "core/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

namespace tevra_installer {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> recorded{0};
std::atomic<int> guards{0};
// Written by the handler, polled by the command runner; never drained while
// a guard lives, so every runner that polls it sees it readable.
int wake_pipe[2] = {-1, -1};
struct sigaction former[std::size(kSignals)];
bool replaced[std::size(kSignals)];
thread_local int cleaning = 0;
thread_local const StopRequest* stop_request = nullptr;

extern "C" void record_termination(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  recorded.compare_exchange_strong(none, signal_number);
  const char byte = 1;
  static_cast<void>(::write(wake_pipe[1], &byte, 1));
  errno = saved_errno;
}

void make_wake_pipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
  });
}

bool ignored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

}  // namespace

std::string signal_name(int signal_number) {
  if (const char* abbreviation = ::sigabbrev_np(signal_number))
    return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal_number);
}

TerminationRequested::TerminationRequested(int signal_number)
    : TranslatableError({deferredtr("The installer was asked to end ({signal})"),
                         {{"signal", signal_name(signal_number)}}}),
      signal_number_(signal_number) {}

TerminationGuard::TerminationGuard() {
  make_wake_pipe();
  if (guards.fetch_add(1) != 0)
    return;
  struct sigaction action {};
  action.sa_handler = record_termination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &former[i]);
    replaced[i] = !ignored(former[i]);
    if (replaced[i])
      ::sigaction(kSignals[i], &action, nullptr);
  }
}

TerminationGuard::~TerminationGuard() {
  if (guards.fetch_sub(1) != 1)
    return;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (replaced[i])
      ::sigaction(kSignals[i], &former[i], nullptr);
  }
  char drained[64];
  while (::read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
  if (const int signal_number = recorded.exchange(0))
    ::raise(signal_number);
}

int TerminationGuard::requested_signal() {
  return recorded.load();
}

int TerminationGuard::take_signal() {
  return recorded.exchange(0);
}

void TerminationGuard::throw_if_requested() {
  if (cleaning)
    return;
  if (const int signal_number = recorded.load())
    throw TerminationRequested(signal_number);
}

int TerminationGuard::wakeup_fd() {
  return guards.load() > 0 && !cleaning ? wake_pipe[0] : -1;
}

CleanupScope::CleanupScope() {
  ++cleaning;
}

CleanupScope::~CleanupScope() {
  --cleaning;
}

StopRequest::StopRequest() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
}

StopRequest::~StopRequest() {
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void StopRequest::request() {
  if (requested())
    return;
  const char byte = 1;
  static_cast<void>(::write(pipe_[1], &byte, 1));
}

bool StopRequest::requested() const {
  pollfd ready{pipe_[0], POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

StopRequested::StopRequested() : TranslatableError({deferredtr("Stopped as asked"), {}}) {}

StopScope::StopScope(const StopRequest& request) : outer_(stop_request) {
  stop_request = &request;
}

StopScope::~StopScope() {
  stop_request = outer_;
}

void StopScope::throw_if_requested() {
  if (stop_request && stop_request->requested())
    throw StopRequested();
}

int StopScope::wakeup_fd() {
  return stop_request ? stop_request->wakeup_fd() : -1;
}

}  // namespace tevra_installer
