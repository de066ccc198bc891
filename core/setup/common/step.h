#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/translator.h"

namespace tevra_installer {

// A machine whose installation needs a step this installer cannot make. The
// message names the step (a stage text, untranslated) and the machine, and
// says that no disk was written.
class StepNotAvailable : public TranslatableError {
 public:
  StepNotAvailable(const std::string& step, const std::string& machine);
};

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

  // Refuses, before any disk is written, each setting that the step would
  // refuse once it runs; throws what the step would throw.
  virtual void check_settings() {}
  // Whether the run, as the settings stand, fetches packages for the step
  // from the package sources (apt-get update and install in the target).
  virtual bool reads_package_sources() const { return false; }

  Chroot chroot;
  CommandRunner runner;

 protected:
  // Runs a program inside the target: chroot <root> <argv...>, through the
  // runner, without a shell.
  CommandResult run_in_target(const std::vector<std::string>& argv,
                              const RunOptions& options = {}) const;
  // apt-get update, then installs the packages in the target with progress;
  // nothing without packages. The kernel's package scripts leave the
  // initramfs to the end of the installation, which builds it once.
  void install_packages(const std::vector<std::string>& packages) const;
  // Throws a TranslatableError for a word that is no package name.
  static void check_package_names(const std::vector<std::string>& packages);
  // Names the work now under way (an untranslated text) at the position
  // where the running stage began: a stage whose bar stands still for
  // minutes, such as the last one while an initramfs is built, must not look
  // hung. Nothing is stored: the stage keeps its own description, by which a
  // failure is named, and apt-get's progress reports carry that one again.
  static void report_work(const std::string& text);

  // For work that a later version of the installer brings: the step fails,
  // so a run never reports an installation it did not make.
  [[noreturn]] static void not_available(const std::string& operation);
};

}  // namespace tevra_installer
