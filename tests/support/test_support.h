#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/translator.h"

namespace tevra_test {

// A reason kept for translation as a person reads it in the installer
// language of the call; none stays none.
inline std::optional<std::string> shown(const std::optional<tevra_installer::DeferredText>& text) {
  return text ? std::optional(tevra_installer::translate(*text)) : std::nullopt;
}

// The folder for target folders of installations: the installer refuses
// targets under /tmp.
inline const std::filesystem::path kTargetsParent = "/var/tmp";

// A target folder that does not exist, of this test program alone: a run
// locks its target, and test programs run side by side.
inline std::string unused_target() {
  return "/nonexistent-target-" + std::to_string(::getpid());
}

// A fresh folder under the temporary folder (or under `parent`), removed with
// everything in it.
class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (parents created) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content,
                              bool executable = false) const;

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& file);

// Collects every log line while alive; resets the logger around it.
class LogSpy {
 public:
  LogSpy();
  ~LogSpy();
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Stub programs put first on PATH while alive. Each stub is a shell script.
class StubBin {
 public:
  StubBin();
  ~StubBin();
  // Adds a program with the given shell script body.
  void add(const std::string& name, const std::string& body);
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_path_;
};

bool is_root();

// Lets this process's address space grow by `more` bytes at the most, as a
// machine short of memory would: an allocation past it fails with
// std::bad_alloc. For a death test's child, which ends with the test.
void limit_address_space(std::size_t more);

// Puts executable stand-ins for every program the OEM boot unit needs (the
// installer's own and the display programs) under root, in place of whatever
// was there, so that OEM mode can be switched on on that system.
void install_oem_unit_programs(const TempDir& root);

// /dev/null, open for reading: the standard input of a program a test starts
// that could read or set the modes of its input (a terminal program, script,
// tmux). ctest hands the tests its own standard input, which may be the
// terminal the tests were started from, and that terminal stays as it is.
tevra_installer::FileDescriptor null_input();

// Runs a shell command line (constant text) on a pseudo-terminal of its own
// through script, with `environment` ("NAME=value") added and TERM=xterm,
// standard input /dev/null, for 20 seconds at the most. What the program
// wrote on its terminal comes back as standard output.
tevra_installer::CommandResult run_on_own_terminal(const std::string& command,
                                                   const std::vector<std::string>& environment);

// The lines of a text file, without their terminators.
std::vector<std::string> lines_of(const std::filesystem::path& file);

// The process's standard input, while alive, is a pipe of its own, as a
// terminal's or another program's would be: a program that must read
// nothing of the installer's input can be told from one that does.
class InputReplaced {
 public:
  InputReplaced();
  ~InputReplaced();
  InputReplaced(const InputReplaced&) = delete;
  InputReplaced& operator=(const InputReplaced&) = delete;

 private:
  tevra_installer::FileDescriptor saved_, read_end_, write_end_;
};

// Runs `hold` in a child process, which tells a path through the function
// it is given and then waits; the child is killed with SIGKILL there, as
// the installer may be, with no destructor run. Returns the path, or an
// empty one where the child said none.
std::filesystem::path path_of_killed(
    const std::function<void(const std::function<void(const std::filesystem::path&)>& said)>& hold);

// Sets (or, with nullopt, removes) an environment variable while alive.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tevra_test
