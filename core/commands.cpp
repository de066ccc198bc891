#include "core/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "core/file_io.h"
#include "core/text_utils.h"

extern char** environ;

namespace tevra_installer {

// --- Host file helpers -----------------------------------------------------

std::vector<std::string> readfile(const std::string& pathfile) {
  FileDescriptor fd(::open(pathfile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT)
      throw FileNotFoundError(pathfile);
    throw std::system_error(errno, std::generic_category(), pathfile);
  }
  return split_lines_keepends(read_all(fd.get(), pathfile));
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

// Splits a byte stream into lines ending at LF, CR or CR LF.
class LineSplitter {
 public:
  template <typename OnLine>
  void feed(std::string_view data, OnLine&& on_line) {
    for (char c : data) {
      if (after_cr_ && c == '\n') {
        after_cr_ = false;
        continue;
      }
      after_cr_ = false;
      if (c == '\n' || c == '\r') {
        after_cr_ = c == '\r';
        std::string line;
        line.swap(pending_);
        on_line(line);
      } else {
        pending_ += c;
      }
    }
  }

  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty()) {
      std::string line;
      line.swap(pending_);
      on_line(line);
    }
  }

 private:
  std::string pending_;
  bool after_cr_ = false;
};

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

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

void check_spawn(int rc, const char* what) {
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), what);
}

std::vector<std::string> build_environment(const StartSettings& settings) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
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

CommandResult run_process(const std::vector<std::string>& argv, bool use_path,
                          const std::string& display, const RunOptions& options) {
  if (options.stdout_fd >= 0 && options.stdout_fd <= 2) {
    throw std::invalid_argument("run_command: stdout_fd must be above 2");
  }
  if (options.enable_logging)
    Logger::log("command: " + options.logged_command.value_or(display));

  std::vector<std::string> out_lines, err_lines;
  const bool with_input = !options.stdin.empty();

  Pipe out = Pipe::make();
  Pipe err;
  if (!options.redirect_stderr)
    err = Pipe::make();
  Pipe in;
  if (with_input)
    in = Pipe::make();

  SpawnAttributes spawn;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  check_spawn(posix_spawnattr_setflags(spawn.attr(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                         POSIX_SPAWN_SETSIGMASK),
              "posix_spawnattr_setflags");
  check_spawn(posix_spawnattr_setsigdefault(spawn.attr(), &all), "posix_spawnattr_setsigdefault");
  check_spawn(posix_spawnattr_setsigmask(spawn.attr(), &none), "posix_spawnattr_setsigmask");

  auto* actions = spawn.actions();
  if (with_input)
    check_spawn(posix_spawn_file_actions_adddup2(actions, in.read.get(), 0), "dup2");
  check_spawn(posix_spawn_file_actions_adddup2(
                  actions, options.stdout_fd >= 0 ? options.stdout_fd : out.write.get(), 1),
              "dup2");
  check_spawn(posix_spawn_file_actions_adddup2(
                  actions, options.redirect_stderr ? out.write.get() : err.write.get(), 2),
              "dup2");
  check_spawn(posix_spawn_file_actions_addclosefrom_np(actions, 3), "closefrom");

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** child_env = environ;
  if (options.spargs) {
    if (options.spargs->cwd) {
      check_spawn(posix_spawn_file_actions_addchdir_np(actions, options.spargs->cwd->c_str()),
                  "chdir");
    }
    if (!options.spargs->env.empty()) {
      env_storage = build_environment(*options.spargs);
      for (auto& e : env_storage)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      child_env = envp.data();
    }
  }

  std::vector<char*> cargv;
  for (const auto& a : argv)
    cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  SigpipeGuard sigpipe_guard;
  pid_t pid = -1;
  int rc = use_path ? posix_spawnp(&pid, cargv[0], actions, spawn.attr(), cargv.data(), child_env)
                    : posix_spawn(&pid, cargv[0], actions, spawn.attr(), cargv.data(), child_env);
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), argv[0]);

  // The child holds its own copies now.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  auto handle_out_line = [&](const std::string& raw) {
    std::string line = strip(decode_utf8_escaped(raw));
    out_lines.push_back(line);
    if (options.enable_logging)
      Logger::log(line);
    if (options.stdout_line_callback)
      options.stdout_line_callback(line);
  };

  LineSplitter out_splitter;
  std::string err_bytes;
  std::string_view input = options.stdin;
  if (with_input)
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  std::optional<std::system_error> write_error;

  try {
    char buf[65536];
    while (out.read || err.read || in.write) {
      pollfd fds[3];
      int n = 0;
      int out_i = -1, err_i = -1, in_i = -1;
      if (out.read) {
        out_i = n;
        fds[n++] = {out.read.get(), POLLIN, 0};
      }
      if (err.read) {
        err_i = n;
        fds[n++] = {err.read.get(), POLLIN, 0};
      }
      if (in.write) {
        in_i = n;
        fds[n++] = {in.write.get(), POLLOUT, 0};
      }
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR)
          continue;
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      if (in_i >= 0 && fds[in_i].revents) {
        ssize_t w = ::write(in.write.get(), input.data(), input.size());
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          // The child stopped reading. Its output is still read to the end,
          // so that a child that failed is reported by its own exit status
          // and lines, whichever of the two the scheduler made come first.
          write_error.emplace(errno, std::generic_category(), "write to " + argv[0]);
          in.write.reset();
          continue;
        }
        if (w > 0)
          input.remove_prefix(static_cast<size_t>(w));
        if (input.empty())
          in.write.reset();
      }
      if (err_i >= 0 && fds[err_i].revents) {
        ssize_t r = ::read(err.read.get(), buf, sizeof buf);
        if (r > 0)
          err_bytes.append(buf, static_cast<size_t>(r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN))
          err.read.reset();
      }
      if (out_i >= 0 && fds[out_i].revents) {
        ssize_t r = ::read(out.read.get(), buf, sizeof buf);
        if (r > 0) {
          out_splitter.feed(std::string_view(buf, static_cast<size_t>(r)), handle_out_line);
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          out.read.reset();
          out_splitter.finish(handle_out_line);
        }
      }
    }
  } catch (...) {
    // The line callback (or the runner itself) failed: end the child's whole
    // process group, not only the shell, so no worker survives in the background.
    ::kill(-pid, SIGTERM);
    out.read.reset();
    err.read.reset();
    in.write.reset();
    wait_child(pid);
    throw;
  }

  LineSplitter err_splitter;
  auto handle_err_line = [&](const std::string& raw) {
    std::string line = strip(decode_utf8_escaped(raw));
    err_lines.push_back(line);
    if (options.enable_logging)
      Logger::log(line);
  };
  err_splitter.feed(err_bytes, handle_err_line);
  err_splitter.finish(handle_err_line);

  int code = wait_child(pid);
  CommandResult result(code, std::move(out_lines), std::move(err_lines));
  if (result.is_fail() && options.expect_success)
    throw CommandError(code);
  // A child that ended without taking all its input must not pass for one
  // that did.
  if (write_error)
    throw *write_error;
  return result;
}

}  // namespace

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
