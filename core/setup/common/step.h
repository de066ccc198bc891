#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/commands.h"

namespace tevra_installer {

// Runs a program given as an argument vector. Steps take one so that tests
// can record what would run on a system they must not change.
using CommandRunner =
    std::function<CommandResult(const std::vector<std::string>&, const RunOptions&)>;

// run_command itself.
CommandRunner system_runner();

// What every installation step shares: the system it configures and the
// runner of its argument-vector commands. The target is the configured
// target folder; the OEM steps point it at the running system.
class InstallStep {
 public:
  InstallStep();
  virtual ~InstallStep() = default;

  Chroot chroot;
  CommandRunner runner;

 protected:
  // For work that a later version of the installer brings: the step fails,
  // so a run never reports an installation it did not make.
  [[noreturn]] static void not_available(const std::string& operation);
};

}  // namespace tevra_installer
