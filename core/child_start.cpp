#include "core/child_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/keyctl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/file_io.h"

extern char** environ;

namespace tevra_installer {
namespace {

// The keeper learns of the installer's death by this signal.
constexpr int kInstallerGone = SIGUSR1;

// What the keeper and the command tell the runner through the report pipe:
// one record each, small enough to be written at once.
enum Tag : int { kCommandPid = 1, kStartError = 2 };
struct Record {
  int tag;
  int value;
};

// Everything the two forked processes use, made before the fork.
struct Plan {
  const char* program = nullptr;
  std::vector<char*> argv;
  char** envp = nullptr;
  const char* cwd = nullptr;
  int fds[3] = {-1, -1, -1};
  int fd3 = -1;
  bool own_keyring = false;
  int report = -1;
  pid_t installer = -1;
  int open_max = 1024;
};

// --- After the fork: only calls that are safe in a forked copy of a
// --- multi-threaded process (no allocation, no locks).

void write_record(int fd, Tag tag, int value) {
  const Record record{tag, value};
  static_cast<void>(::write(fd, &record, sizeof record));
}

[[noreturn]] void fail_start(const Plan& plan, int error) {
  write_record(plan.report, kStartError, error);
  ::_exit(127);
}

// dup2 onto its own number would keep FD_CLOEXEC.
bool give(int from, int to) {
  if (from < 0)
    return true;
  if (from == to)
    return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Leaves the report pipe open until exec, which closes it and so tells the
// runner that the command started.
void close_on_exec_from(const Plan& plan, unsigned first) {
  if (::syscall(SYS_close_range, first, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  for (int fd = static_cast<int>(first); fd < plan.open_max; ++fd)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void close_all(const Plan& plan) {
  if (::syscall(SYS_close_range, 0u, ~0u, 0) == 0)
    return;
  for (int fd = 0; fd < plan.open_max; ++fd)
    ::close(fd);
}

void default_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

[[noreturn]] void exec_command(const Plan& plan) {
  if (::setsid() < 0)
    fail_start(plan, errno);
  for (int i = 0; i < 3; ++i) {
    if (!give(plan.fds[i], i))
      fail_start(plan, errno);
  }
  if (plan.fd3 >= 0 && !give(plan.fd3, 3))
    fail_start(plan, errno);
  // A kernel without keys has none to reach.
  if (plan.own_keyring && ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 &&
      errno != ENOSYS)
    fail_start(plan, errno);
  if (plan.cwd && ::chdir(plan.cwd) != 0)
    fail_start(plan, errno);
  close_on_exec_from(plan, plan.fd3 >= 0 ? 4 : 3);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    default_signal(signal_number);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv.data(), plan.envp);
  fail_start(plan, errno);
}

// The keeper ends as the command ended: with its exit status, or killed by
// the same signal (without a core file of its own).
[[noreturn]] void end_like(const siginfo_t& status) {
  if (status.si_code == CLD_EXITED)
    ::_exit(status.si_status);
  const int signal_number = status.si_status;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0);
  default_signal(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal_number);
  ::_exit(128 + signal_number);
}

// Until the command has started its own session, its group is not yet there;
// the command itself is killed then.
void kill_command(pid_t command) {
  ::kill(-command, SIGKILL);
  ::kill(command, SIGKILL);
}

// Every signal stays blocked here (the runner blocked them around the fork);
// the keeper takes only the two it waits for.
[[noreturn]] void run_keeper(const Plan& plan) {
  ::prctl(PR_SET_NAME, "tevra-keeper");
  // Out of the installer's process group: a SIGKILL to that group (a session
  // that ends, `timeout -k`) must leave the keeper alive to end the command,
  // which leads a session of its own that such a signal never reaches.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, kInstallerGone);
  // An installer that ignores SIGCHLD would have the kernel reap the command
  // before its status could be read.
  default_signal(SIGCHLD);
  const pid_t command = ::fork();
  if (command == 0)
    exec_command(plan);
  if (command < 0)
    fail_start(plan, errno);
  write_record(plan.report, kCommandPid, command);
  close_all(plan);
  if (::getppid() != plan.installer)
    kill_command(command);
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, kInstallerGone);
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&waited, &info) == kInstallerGone)
      kill_command(command);
    // The command is not reaped here: while it is a zombie its process
    // group id cannot be given to another process.
    siginfo_t status{};
    if (::waitid(P_PID, static_cast<id_t>(command), &status, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        status.si_pid == command)
      end_like(status);
  }
}

// --- Before the fork and after it, in the runner.

// As execvp looks a program up.
std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    std::string dir(dirs.substr(start, colon - start));
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = colon + 1;
  }
  throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), name);
}

int open_max() {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  return limit > 0 ? static_cast<int>(std::min(limit, 1L << 20)) : 1024;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the records until the pipe ends, which is when the command has
// started (exec closed its end) or failed to.
StartedChild read_report(int fd, pid_t keeper, const std::string& program) {
  std::string bytes;
  try {
    bytes = read_all(fd, program);
  } catch (...) {
    reap(keeper);
    throw;
  }
  StartedChild started{.pid = keeper};
  int error = ECHILD;
  for (size_t at = 0; at + sizeof(Record) <= bytes.size(); at += sizeof(Record)) {
    Record record{};
    std::copy_n(bytes.data() + at, sizeof record, reinterpret_cast<char*>(&record));
    if (record.tag == kCommandPid)
      started.group = record.value;
    else
      error = record.value;
  }
  if (started.group > 0 && error == ECHILD)
    return started;
  reap(keeper);
  throw std::system_error(error, std::generic_category(), program);
}

}  // namespace

StartedChild start_guarded_child(const ChildStart& start) {
  const std::string program = start.use_path ? find_on_path(start.argv.at(0)) : start.argv.at(0);
  Plan plan;
  plan.program = program.c_str();
  for (const auto& word : start.argv)
    plan.argv.push_back(const_cast<char*>(word.c_str()));
  plan.argv.push_back(nullptr);
  std::vector<char*> envp;
  if (start.environment) {
    for (const auto& entry : *start.environment)
      envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  plan.envp = start.environment ? envp.data() : environ;
  plan.cwd = start.cwd ? start.cwd->c_str() : nullptr;
  plan.fds[0] = start.stdin_fd;
  plan.fds[1] = start.stdout_fd;
  plan.fds[2] = start.stderr_fd;
  plan.fd3 = start.fd3;
  plan.own_keyring = start.own_keyring;
  plan.installer = ::getpid();
  plan.open_max = open_max();

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  FileDescriptor report_in(ends[0]);
  // Above the descriptors the command is given, which it takes before exec
  // closes this one.
  FileDescriptor report_out(::fcntl(ends[1], F_DUPFD_CLOEXEC, 4));
  ::close(ends[1]);
  if (!report_out)
    throw std::system_error(errno, std::generic_category(), "pipe");
  plan.report = report_out.get();

  // No handler of the installer may run in the keeper before it has set
  // itself up; it keeps them all blocked.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  const pid_t keeper = ::fork();
  const int fork_error = errno;
  if (keeper == 0)
    run_keeper(plan);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (keeper < 0)
    throw std::system_error(fork_error, std::generic_category(), "fork");
  report_out.reset();
  return read_report(report_in.get(), keeper, start.argv.at(0));
}

}  // namespace tevra_installer
