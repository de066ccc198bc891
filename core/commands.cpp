#include "core/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/child_start.h"
#include "core/file_io.h"
#include "core/termination.h"
#include "core/text_utils.h"
#include "core/utils.h"

extern char** environ;

namespace tevra_installer {

// --- Host file helpers -----------------------------------------------------

std::vector<std::string> readfile(const std::string& pathfile) {
  return split_lines_keepends(read_whole_file(pathfile));
}

void create_file(const std::string& pathfile, const std::string& text) {
  Logger::log(fmt::format("creating file \"{}\" with content \"{}\"", pathfile, text));
  FileDescriptor fd(::open(pathfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd)
    throw std::system_error(errno, std::generic_category(), pathfile);
  write_all(fd.get(), text, pathfile);
  write_all(fd.get(), "\n", pathfile);
}

void append_file(const std::string& pathfile, const std::string& text) {
  Logger::log(fmt::format("appending \"{}\" to file \"{}\"", text, pathfile));
  FileDescriptor fd(::open(pathfile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd)
    throw std::system_error(errno, std::generic_category(), pathfile);
  write_all(fd.get(), "\n" + text, pathfile);
  write_all(fd.get(), "\n", pathfile);
}

std::string describe_failure(const std::exception& error) {
  const auto* command = dynamic_cast<const CommandError*>(&error);
  if (!command)
    return error.what();
  std::string text =
      fmt::format("command failed with status {}: {}", command->code(), command->command());
  for (const std::string& line : command->output())
    text += "\n" + line;
  return text;
}

// --- Shell quoting -------------------------------------------------------------

std::string shell_quote(std::string_view word) {
  auto plain = [](unsigned char c) {
    return std::isalnum(c) || std::strchr("_@%+=:,./-", c) != nullptr;
  };
  if (!word.empty()) {
    bool all_plain = true;
    for (unsigned char c : word)
      all_plain = all_plain && c < 0x80 && plain(c);
    if (all_plain)
      return std::string(word);
  }
  return single_quote(word);
}

std::string single_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string shell_join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i)
      out += ' ';
    out += shell_quote(words[i]);
  }
  return out;
}

// --- Command runner ------------------------------------------------------------

namespace {

// How long the runner goes on reading after the child has ended while its
// output stays open: a background process the child started (a daemon from a
// maintainer script) may hold the output for as long as it lives.
constexpr std::chrono::milliseconds kOutputGrace{500};
// Output that keeps arriving after the child ended comes from such a process
// alone; past this the runner stops even if it is still talking.
constexpr std::chrono::seconds kOutputGraceLimit{10};
// While the child runs, how often the runner looks whether it has ended.
constexpr std::chrono::milliseconds kExitCheckInterval{100};
// While a child that is being stopped has time to end on SIGTERM, how often
// the runner looks whether it has.
constexpr std::chrono::milliseconds kExitPollInterval{20};

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;

  static Pipe make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    Pipe p;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return p;
  }
};

std::vector<std::string> build_environment(const StartSettings& settings) {
  std::vector<std::string> env;
  for (char** e = settings.clean_env ? nullptr : environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : settings.env)
      replaced = replaced || key == name;
    if (!replaced)
      env.emplace_back(entry);
  }
  for (const auto& [key, value] : settings.env)
    env.push_back(key + "=" + value);
  return env;
}

// Blocks SIGPIPE on this thread while the runner writes to the child, so that a
// child that stops reading gives EPIPE instead of killing the installer.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
};

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return -WTERMSIG(status);
  return -1;
}

// True once the child has ended; it stays unreaped until wait_child, so its
// process group id cannot be given to another process meanwhile.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == pid;
}

// A started child and the runner's ends of its pipes; an end is closed once
// its stream is over.
struct RunningChild {
  pid_t pid = -1;      // the keeper, which ends as the command ends
  pid_t group = -1;    // the command's process group
  FileDescriptor out;  // standard output, and standard error when merged
  FileDescriptor err;  // standard error kept apart
  FileDescriptor in;   // standard input, while text is left to give
};

// The child's standard streams from the pipes and the caller's descriptors.
ChildStart child_start(const std::vector<std::string>& argv, bool use_path,
                       const RunOptions& options, const Pipe& out, const Pipe& err,
                       const Pipe& in) {
  ChildStart start{.argv = argv, .use_path = use_path};
  if (options.spargs && (options.spargs->clean_env || !options.spargs->env.empty()))
    start.environment = build_environment(*options.spargs);
  if (options.spargs)
    start.cwd = options.spargs->cwd;
  start.stdin_fd = in.read ? in.read.get() : options.stdin_fd;
  start.stdout_fd = options.stdout_fd >= 0 ? options.stdout_fd : out.write.get();
  start.stderr_fd = options.redirect_stderr ? out.write.get() : err.write.get();
  start.fd3 = options.fd3;
  start.own_keyring = options.own_keyring;
  return start;
}

RunningChild start_child(const std::vector<std::string>& argv, bool use_path,
                         const RunOptions& options) {
  Pipe out = Pipe::make();
  Pipe err = options.redirect_stderr ? Pipe{} : Pipe::make();
  Pipe in = options.stdin.empty() ? Pipe{} : Pipe::make();
  const StartedChild started =
      start_guarded_child(child_start(argv, use_path, options, out, err, in));

  RunningChild child;
  child.pid = started.pid;
  child.group = started.group;
  // The write ends of output and the read end of input stay with the child
  // alone, so that its end closes them.
  child.out = std::move(out.read);
  child.err = std::move(err.read);
  child.in = std::move(in.write);
  if (child.in)
    ::fcntl(child.in.get(), F_SETFL, O_NONBLOCK);
  return child;
}

// What the pump gathered from the child.
struct ChildOutput {
  std::vector<std::string> out_lines;
  std::string err_bytes;
  // Input the child did not take: the write failed, or text was left when
  // the runner stopped.
  std::optional<std::system_error> write_error;
  // The child ended, but a process it left behind kept the output open.
  bool output_held = false;
};

// Gives the child its input and reads its output until every stream is over
// or, once the child has ended, until the output falls silent for the grace
// time.
class OutputPump {
 public:
  OutputPump(RunningChild& child, const RunOptions& options, const std::string& program)
      : child_(child), options_(options), program_(program), input_(options.stdin) {}

  ChildOutput run() {
    while (child_.out || child_.err || child_.in) {
      if (!wait_ready())
        break;
      write_input();
      read_error();
      read_output();
    }
    result_.output_held = child_.out || child_.err;
    if (!input_.empty() && !result_.write_error) {
      result_.write_error.emplace(std::make_error_code(std::errc::broken_pipe),
                                  "write to " + program_);
    }
    splitter_.finish([this](const std::string& raw) { on_line(raw); });
    return std::move(result_);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Polls the open streams; false when the runner should stop reading.
  bool wait_ready() {
    nfds_ = 0;
    out_i_ = add(child_.out, POLLIN);
    err_i_ = add(child_.err, POLLIN);
    in_i_ = add(child_.in, POLLOUT);
    // A termination of the installer stops the command at once.
    wake_i_ = add_fd(TerminationGuard::wakeup_fd(), POLLIN);
    // So does a stop the person asked for.
    stop_i_ = add_fd(StopScope::wakeup_fd(), POLLIN);
    for (;;) {
      tick();
      if (!exited_at_ && has_exited(child_.pid))
        exited_at_ = last_data_ = Clock::now();
      const int ready = ::poll(fds_, nfds_, timeout_ms());
      if (ready > 0 && this->ready(wake_i_))
        TerminationGuard::throw_if_requested();
      if (ready > 0 && this->ready(stop_i_))
        StopScope::throw_if_requested();
      if (ready > 0) {
        last_data_ = Clock::now();
        return true;
      }
      if (ready < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "poll");
      if (exited_at_ && timeout_ms() == 0)
        return false;
    }
  }

  void tick() {
    if (!options_.every_second || exited_at_)
      return;
    const auto now = Clock::now();
    if (!last_tick_) {
      last_tick_ = now;
    } else if (now - *last_tick_ >= std::chrono::seconds(1)) {
      last_tick_ = now;
      options_.every_second();
    }
  }

  int timeout_ms() const {
    if (!exited_at_)
      return static_cast<int>(kExitCheckInterval.count());
    const auto deadline = std::min(*last_data_ + kOutputGrace, *exited_at_ + kOutputGraceLimit);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }

  int add(const FileDescriptor& fd, short events) { return add_fd(fd.get(), events); }

  int add_fd(int fd, short events) {
    if (fd < 0)
      return -1;
    fds_[nfds_] = {fd, events, 0};
    return nfds_++;
  }

  bool ready(int index) const { return index >= 0 && fds_[index].revents != 0; }

  void write_input() {
    if (!ready(in_i_))
      return;
    ssize_t w = ::write(child_.in.get(), input_.data(), input_.size());
    if (w < 0 && errno != EAGAIN && errno != EINTR) {
      // The child stopped reading. Its output is still read to the end, so
      // that a child that failed is reported by its own exit status and
      // lines, whichever of the two the scheduler made come first.
      result_.write_error.emplace(errno, std::generic_category(), "write to " + program_);
      child_.in.reset();
      return;
    }
    if (w > 0)
      input_.remove_prefix(static_cast<size_t>(w));
    if (input_.empty())
      child_.in.reset();
  }

  void read_error() {
    if (!ready(err_i_))
      return;
    ssize_t r = ::read(child_.err.get(), buf_, sizeof buf_);
    if (r > 0) {
      printed(static_cast<std::uint64_t>(r));
      result_.err_bytes.append(buf_, static_cast<size_t>(r));
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN))
      child_.err.reset();
  }

  void read_output() {
    if (!ready(out_i_))
      return;
    ssize_t r = ::read(child_.out.get(), buf_, sizeof buf_);
    if (r > 0) {
      printed(static_cast<std::uint64_t>(r));
      splitter_.feed(std::string_view(buf_, static_cast<size_t>(r)),
                     [this](const std::string& raw) { on_line(raw); });
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      child_.out.reset();
    }
  }

  // A line kept takes its bytes and a string's own room: a stream of empty
  // lines must be bounded too.
  void printed(std::uint64_t bytes) {
    printed_ += bytes;
    if (options_.most_output && printed_ > *options_.most_output)
      throw OutputPastBound(program_, *options_.most_output);
  }

  void on_line(const std::string& raw) {
    printed(sizeof(std::string));
    std::string line = decode_utf8_escaped(raw);
    if (options_.strip_lines)
      line = strip(line);
    result_.out_lines.push_back(line);
    if (options_.enable_logging)
      Logger::log(line);
    if (options_.stdout_line_callback)
      options_.stdout_line_callback(line);
  }

  RunningChild& child_;
  const RunOptions& options_;
  const std::string& program_;
  std::string_view input_;
  ChildOutput result_;
  LineSplitter splitter_;
  std::optional<Clock::time_point> exited_at_, last_data_, last_tick_;
  pollfd fds_[5];
  std::uint64_t printed_ = 0;
  int nfds_ = 0, out_i_ = -1, err_i_ = -1, in_i_ = -1, wake_i_ = -1, stop_i_ = -1;
  char buf_[65536];
};

// Ends the child's whole process group, not only the shell, so that no worker
// survives in the background: SIGTERM first, SIGKILL for what is left after
// the grace time. Reaps the child.
void stop_child(RunningChild& child, std::chrono::milliseconds grace) {
  ::kill(-child.group, SIGTERM);
  child.out.reset();
  child.err.reset();
  child.in.reset();
  // A command that ignores SIGTERM must not hold the installer (or, after a
  // termination, the mounts) for good.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!has_exited(child.pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kExitPollInterval);
  ::kill(-child.group, SIGKILL);
  wait_child(child.pid);
}

using Lines = std::vector<std::string>;

Lines failure_output(const CommandResult& result) {
  Lines lines = result.stdout;
  lines.insert(lines.end(), result.stderr.begin(), result.stderr.end());
  return lines;
}

CommandResult finish_child(RunningChild& child, ChildOutput output, const RunOptions& options,
                           const std::string& shown) {
  child.out.reset();
  child.err.reset();
  child.in.reset();
  if (output.output_held && options.enable_logging) {
    Logger::log("stopped reading the output of \"" + shown +
                "\": the command has ended, but a background process it started still holds "
                "its output");
  }
  std::vector<std::string> err_lines;
  for (const auto& raw : split_lines(output.err_bytes)) {
    std::string line = decode_utf8_escaped(raw);
    if (options.strip_lines)
      line = strip(line);
    if (options.enable_logging)
      Logger::log(line);
    err_lines.push_back(std::move(line));
  }
  const int code = wait_child(child.pid);
  CommandResult result(code, std::move(output.out_lines), std::move(err_lines));
  if (result.is_fail() && options.expect_success)
    throw CommandError(shown, code, options.enable_logging ? failure_output(result) : Lines{});
  // A child that ended without taking all its input must not pass for one
  // that did.
  if (output.write_error)
    throw *output.write_error;
  return result;
}

CommandResult run_process(const std::vector<std::string>& argv, bool use_path,
                          const std::string& display, const RunOptions& options) {
  if (options.stdout_fd >= 0 && options.stdout_fd <= 2)
    throw std::invalid_argument("run_command: stdout_fd must be above 2");
  if (options.stdin_fd >= 0 && (options.stdin_fd <= 2 || !options.stdin.empty()))
    throw std::invalid_argument(
        "run_command: stdin_fd must be above 2 and comes without stdin text");
  // Once the installer has been asked to end, or the work to stop, no new
  // command starts.
  TerminationGuard::throw_if_requested();
  StopScope::throw_if_requested();
  const std::string shown = options.logged_command.value_or(display);
  if (options.enable_logging)
    Logger::log("command: " + shown);

  SigpipeGuard sigpipe_guard;
  RunningChild child = start_child(argv, use_path, options);
  ChildOutput output;
  try {
    output = OutputPump(child, options, argv[0]).run();
  } catch (...) {
    // The line callback (or the runner itself) failed, or the installer
    // was asked to end.
    stop_child(child, options.stop_grace);
    throw;
  }
  return finish_child(child, std::move(output), options, shown);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> proxy_environment() {
  std::vector<std::pair<std::string, std::string>> proxies;
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                           "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
    if (const char* value = std::getenv(name))
      proxies.emplace_back(name, value);
  }
  return proxies;
}

StartSettings target_start(const std::optional<StartSettings>& given) {
  // The test environment's stubs lie on the installer's PATH.
  const char* path = std::getenv("PATH");
  StartSettings start{
      .env = {{"PATH", Utils::is_test_environment() && path
                           ? path
                           : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
              {"HOME", "/root"},
              {"LANG", "C.UTF-8"}},
      .clean_env = true};
  const auto proxies = proxy_environment();
  start.env.insert(start.env.end(), proxies.begin(), proxies.end());
  if (given) {
    start.cwd = given->cwd;
    for (const auto& [name, value] : given->env) {
      std::erase_if(start.env, [&](const auto& set) { return set.first == name; });
      start.env.emplace_back(name, value);
    }
  }
  return start;
}

StartSettings debootstrap_start(const std::optional<StartSettings>& given) {
  StartSettings start = target_start(given);
  if (const char* dir = std::getenv("DEBOOTSTRAP_DIR"))
    start.env.emplace_back("DEBOOTSTRAP_DIR", dir);
  return start;
}

CommandResult run_command(const std::string& command, const RunOptions& options) {
  return run_process({"/bin/sh", "-c", command}, false, command, options);
}

CommandResult run_command(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty())
    throw std::invalid_argument("run_command: empty argument vector");
  return run_process(argv, true, shell_join(argv), options);
}

CommandResult run_command(std::initializer_list<std::string> argv, const RunOptions& options) {
  return run_command(std::vector<std::string>(argv), options);
}

}  // namespace tevra_installer
