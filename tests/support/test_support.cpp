/*
 * Helpers that give a test its own folder, log, PATH, environment or standard input, and put
 * things back when the object goes, along with functions that run children under controlled
 * conditions. Most of what they change belongs to the whole process, not to a thread. Objects that
 * replace the same thing must therefore end in the reverse order of their making, as scoped locals
 * do, or an older value is restored too early.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/logs/logger.h"
#include "core/oem_mode_state.h"
#include "core/settings/progress_manager.h"

namespace tevra_test {

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
  // afterwards.
  std::string tmpl = (parent / "tevra-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content,
                                     bool executable) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  if (executable) {
    std::filesystem::permissions(
        p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
               std::filesystem::perms::others_exec);
  }
  return p;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

LogSpy::LogSpy() {
  // The callback keeps a pointer to this object, so the destructor must clear it before the lines
  // and the mutex go.
  tevra_installer::Logger::set_log_callback([this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

LogSpy::~LogSpy() {
  tevra_installer::Logger::set_log_callback(nullptr);
}

std::vector<std::string> LogSpy::lines() const {
  // Lines may arrive from other threads, so the caller gets a copy made under the lock.
  std::lock_guard lock(mutex_);
  return lines_;
}

StubBin::StubBin() {
  const char* path = std::getenv("PATH");
  // Without a PATH the usual folders stand in, so that stub scripts still find the system's
  // programs.
  old_path_ = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

StubBin::~StubBin() {
  ::setenv("PATH", old_path_.c_str(), 1);
}

void StubBin::add(const std::string& name, const std::string& body) {
  dir_.write(name, "#!/bin/sh\n" + body + "\n", true);
}

void limit_address_space(std::size_t more) {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  // Reads the first word of each line and skips the rest until VmSize, whose number is in KiB.
  while (status >> key && key != "VmSize:")
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  if (!(status >> kib))
    throw std::runtime_error("/proc/self/status names no VmSize");
  // With VmSize at 20000 and `more` at 1048576 the limit is 21528576 bytes. The hard limit drops
  // too, so an unprivileged process can't raise it again.
  const rlimit limit{.rlim_cur = kib * 1024 + more, .rlim_max = kib * 1024 + more};
  if (::setrlimit(RLIMIT_AS, &limit) != 0)
    throw std::system_error(errno, std::generic_category(), "setrlimit");
}

bool is_root() {
  return ::geteuid() == 0;
}

void install_oem_unit_programs(const TempDir& root) {
  using tevra_installer::OemModeState;
  std::vector<std::string> programs{OemModeState::installer_program(),
                                    OemModeState::check_program()};
  for (const auto& program : OemModeState::unit_programs())
    programs.push_back(program.path);
  for (const auto& program : programs) {
    // Drops the leading slash: joining an absolute path to root would discard root.
    const auto relative = std::filesystem::path(program).relative_path();
    // Removed first because the entry may be a symbolic link, and writing through it would change
    // a file elsewhere.
    std::filesystem::remove_all(root / relative);
    root.write(relative.string(), "#!/bin/sh\n", true);
  }
}

tevra_installer::FileDescriptor null_input() {
  return tevra_installer::open_null();
}

// The write end stays open and unused, so a read of standard input blocks instead of seeing the
// end. Children inherit descriptor 0, but O_CLOEXEC keeps the pipe's own two ends from them.
InputReplaced::InputReplaced() : saved_(::dup(0)) {
  int ends[2];
  if (!saved_ || ::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  read_end_.reset(ends[0]);
  write_end_.reset(ends[1]);
  if (::dup2(read_end_.get(), 0) != 0)
    throw std::system_error(errno, std::generic_category(), "dup2");
}

InputReplaced::~InputReplaced() {
  ::dup2(saved_.get(), 0);
}

std::filesystem::path path_of_killed(
    const std::function<void(const std::function<void(const std::filesystem::path&)>& said)>&
        hold) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // This function never returns, so whatever `hold` has on its stack is still alive when SIGKILL
    // comes.
    hold([&](const std::filesystem::path& path) {
      const std::string line = path.string() + "\n";
      static_cast<void>(::write(ends[1], line.data(), line.size()));
      for (;;)
        ::pause();
    });
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string said;
  char c = 0;
  // Ends at the line feed, or at end of file when the child exits without telling a path; a failed
  // fork skips the loop.
  while (child > 0 && !said.ends_with('\n') && ::read(ends[0], &c, 1) == 1)
    said += c;
  ::close(ends[0]);
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return said.ends_with('\n') ? std::filesystem::path(said.substr(0, said.size() - 1))
                              : std::filesystem::path();
}

tevra_installer::CommandResult run_on_own_terminal(const std::string& command,
                                                   const std::vector<std::string>& environment) {
  // The caller's variables follow TERM, and env lets the later one win, so a test can set another
  // TERM.
  std::vector<std::string> argv = {"env", "TERM=xterm"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), {"timeout", "20", "script", "-qec", command, "/dev/null"});
  // Kept in a variable because run_command is only lent the descriptor, which must stay open
  // during the call.
  const auto input = null_input();
  return tevra_installer::run_command(argv, {.redirect_stderr = false,
                                             .enable_logging = false,
                                             .expect_success = false,
                                             .stdin_fd = input.get()});
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Only the pointer to the name is kept, so the name must outlive the object, as a literal does.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name))
    old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  // An empty old value is restored as empty; a variable that was not set is removed again.
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

}  // namespace tevra_test
