#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/file_io.h"

namespace tevra_test {

// Another installation into a target folder: the program target_locker
// (TARGET_LOCKER_PROGRAM), started on the folder, tries to take its lock at
// once, says "locked" when it holds it or its refusal when it is refused,
// and keeps the lock until its input ends or kill() ends it.
class LockerProcess {
 public:
  explicit LockerProcess(const std::string& target) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    to_child_.reset(input[1]);
    tevra_installer::FileDescriptor child_input(input[0]);
    from_child_.reset(output[0]);
    tevra_installer::FileDescriptor child_output(output[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_output.get(), STDERR_FILENO);
    const std::string program = TARGET_LOCKER_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
      throw std::system_error(spawned, std::generic_category(), program);
  }
  // Its input ends: it lets the lock go and removes the lock file, as an
  // installation that ends does.
  ~LockerProcess() {
    to_child_.reset();
    wait();
  }
  LockerProcess(const LockerProcess&) = delete;
  LockerProcess& operator=(const LockerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // What it says, on standard output or standard error.
  int output() const { return from_child_.get(); }
  // The next line it says, waited for; what it said of one when it ended.
  std::string line() {
    std::string said;
    char byte;
    while (said.find('\n') == std::string::npos && ::read(from_child_.get(), &byte, 1) == 1)
      said += byte;
    return said;
  }
  // Ends it as a crash would, without its cleanup.
  void kill() {
    if (pid_ > 0)
      ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  void wait() {
    if (pid_ <= 0)
      return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  tevra_installer::FileDescriptor to_child_;
  tevra_installer::FileDescriptor from_child_;
};

// Another installation's hold on a target folder, from the constructor until
// the object goes or kill() ends it. Throws when target_locker cannot take
// the lock, with what it said.
class LockHolder {
 public:
  explicit LockHolder(const std::string& target) : process_(target) {
    const std::string said = process_.line();
    if (said != "locked\n") {
      process_.kill();
      throw std::runtime_error("target_locker did not take the lock of " + target + ": " + said);
    }
  }

  pid_t pid() const { return process_.pid(); }
  // Ends the holder as a crash would, without its cleanup.
  void kill() { process_.kill(); }

 private:
  LockerProcess process_;
};

}  // namespace tevra_test
