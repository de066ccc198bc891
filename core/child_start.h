#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {

// How the command runner starts a child. Nothing of it may be allocated once
// the installer has forked, so every text is ready before.
struct ChildStart {
  std::vector<std::string> argv;
  // Look argv[0] up on PATH when it holds no slash.
  bool use_path = false;
  // The whole environment; none keeps the installer's.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::string> cwd;
  // Descriptors the child gets as 0, 1 and 2; -1 for 0 keeps the installer's
  // standard input.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A descriptor the child gets as 3, for a program told of an input by its
  // number (bubblewrap's --seccomp 3); -1 for none.
  int fd3 = -1;
  // The child joins a new, empty session keyring: no key the installer's
  // session holds is in its reach.
  bool own_keyring = false;
};

// A started command. `pid` is its keeper, a small process of the installer
// that waits for the command and ends with the command's own status, so that
// waiting for `pid` is waiting for the command. `group` is the command's
// process group (and session), which it leads: signals meant for the command
// and everything it started go to -group.
//
// The keeper is why the command cannot outlive the installer: when the
// installer dies, even by SIGKILL and with its whole process group (the keeper
// leads a group of its own), the kernel tells the keeper (a parent-death
// signal), and the keeper kills the command's whole process group. A keeper
// whose installer died before it could be told finds so itself.
struct StartedChild {
  pid_t pid = -1;
  pid_t group = -1;
};

// Starts the command with default signal handling, an empty signal mask, its
// own session and no descriptor above 2 (3 where fd3 is given). Throws std::system_error when it
// cannot be started (no such program, a working folder that cannot be
// entered), after the keeper has ended.
StartedChild start_guarded_child(const ChildStart& start);

}  // namespace tevra_installer
