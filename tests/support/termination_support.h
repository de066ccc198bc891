#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "core/file_io.h"

namespace tevra_test {

// While alive, SIGTERM, SIGINT and SIGHUP are recorded instead of ending the
// test program: it stands in for their default action, which a
// TerminationGuard restores and raises again when it goes.
class SignalRecorder {
 public:
  SignalRecorder() {
    count_ = 0;
    struct sigaction action {};
    action.sa_handler = record;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i)
      ::sigaction(kSignals[i], &action, &saved_[i]);
  }
  ~SignalRecorder() {
    for (size_t i = 0; i < kSignals.size(); ++i)
      ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;

  std::vector<int> received() const {
    return std::vector<int>(received_.begin(), received_.begin() + std::min(count_.load(), 8));
  }

 private:
  static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
  static void record(int signal_number) {
    const int at = count_++;
    if (at < 8)
      received_[at] = signal_number;
  }
  inline static std::atomic<int> count_{0};
  inline static std::array<int, 8> received_{};
  struct sigaction saved_[kSignals.size()];
};

// Shell text that asks this test program, the installer here, to end.
inline std::string ask_installer_to_end(int signal_number) {
  return "kill -" + std::to_string(signal_number) + " " + std::to_string(::getpid());
}

// Processes (not zombies) whose process group is pgid.
inline std::vector<pid_t> live_members_of_group(pid_t pgid) {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0)
      continue;
    // A process may end while it is read: its file then fails to read.
    std::string content;
    try {
      content = tevra_installer::read_whole_file("/proc/" + std::string(e->d_name) + "/stat");
    } catch (const std::system_error&) {
      continue;
    }
    auto close = content.rfind(')');
    if (close != std::string::npos && content.size() < close + 3)
      continue;
    if (close == std::string::npos)
      continue;
    std::istringstream rest(content.substr(close + 2));
    char state;
    pid_t ppid, group;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z' && state != 'X')
      members.push_back(pid);
  }
  closedir(proc);
  return members;
}

// Whether the group is left without live members within a generous bound;
// the bound only keeps a failing test from hanging.
inline bool group_ends(pid_t pgid) {
  for (int i = 0; i < 300 && !live_members_of_group(pgid).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return live_members_of_group(pgid).empty();
}

// Whether the process (not a child of the test) ends within a generous bound.
inline bool process_ends(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 30000) == 1;
  ::close(fd);
  return gone;
}

}  // namespace tevra_test
