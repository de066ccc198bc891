#pragma once

#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "logs/logger.h"

namespace tevra_installer {

// --- Host file helpers -----------------------------------------------------

// Thrown by readfile when the path does not exist, so that callers can tell a
// missing file from other failures.
class FileNotFoundError : public std::system_error {
 public:
  explicit FileNotFoundError(const std::string& path)
      : std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), path),
        path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file's lines in order, each with its terminator; CR and CR LF come back
// as LF.
std::vector<std::string> readfile(const std::string& pathfile);
// Replaces the file's content with text and one line feed.
void create_file(const std::string& pathfile, const std::string& text);
// Adds a line feed, the text and a line feed at the end of the file.
void append_file(const std::string& pathfile, const std::string& text);

// --- Command runner ----------------------------------------------------------

// A failed command run with expect_success. Its message is empty on purpose:
// the log holds the command line and its output.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(int code) : std::runtime_error(""), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class CommandResult {
 public:
  CommandResult(int code, std::vector<std::string> stdout, std::vector<std::string> stderr)
      : code(code), stdout(std::move(stdout)), stderr(std::move(stderr)) {}

  bool is_success() const { return code == 0; }
  bool is_fail() const { return code != 0; }

  int code;  // exit status, or the negated number of the signal that ended the child
  std::vector<std::string> stdout;
  std::vector<std::string> stderr;
};

// Extra start settings for the child; each replaces the base setting.
struct StartSettings {
  std::optional<std::string> cwd;
  // Variables set (or replaced) in the child's environment.
  std::vector<std::pair<std::string, std::string>> env;
};

struct RunOptions {
  std::optional<StartSettings> spargs;
  // Text given on standard input; empty means the child keeps the installer's
  // standard input. Never logged.
  std::string stdin;
  bool redirect_stderr = true;
  bool enable_logging = true;
  bool expect_success = true;
  std::function<void(const std::string&)> stdout_line_callback;
};

// Runs a shell command line through /bin/sh -c. Only for command texts made of
// constants and quoted values (see shell_quote).
CommandResult run_command(const std::string& command, const RunOptions& options = {});
// Runs a program directly with an argument vector; no shell is involved.
CommandResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});
CommandResult run_command(std::initializer_list<std::string> argv, const RunOptions& options = {});

// Quotes one word for the POSIX shell. Words made only of characters the shell
// never interprets stay as they are, so ordinary command lines read naturally.
std::string shell_quote(std::string_view word);
// Quotes each word and joins them with blanks.
std::string shell_join(const std::vector<std::string>& words);

// Runs an optional step: any error is logged as one line and goes no further.
template <typename F, typename... Args>
void safe_exec(F&& f, Args&&... args) {
  try {
    static_cast<void>(std::invoke(std::forward<F>(f), std::forward<Args>(args)...));
  } catch (const std::exception& e) {
    Logger::log(e.what());
  } catch (...) {
    Logger::log("");
  }
}

// --- Target-system operations --------------------------------------------------

// Commands and files of a target system mounted under a root folder.
class Chroot {
 public:
  explicit Chroot(std::string chroot) : chroot_(std::move(chroot)) {}

  const std::string& chroot() const { return chroot_; }

  // The path of a target file as seen from the running system: the root,
  // one "/", and the path without its leading slashes. Text only; file
  // operations resolve inside the root instead (see open_in_root).
  std::string path(std::string_view path) const;

  bool isfile(const std::string& path) const;
  std::vector<std::string> readfile(const std::string& path) const;
  void create_file(const std::string& path, const std::string& text) const;
  void append_file(const std::string& path, const std::string& text) const;

  // Opens a file of the target with every path component, symbolic links
  // included, resolved inside the root: nothing can reach the running system.
  // Returns an owned descriptor; throws std::system_error.
  int open_in_root(const std::string& path, int flags, mode_t mode = 0644) const;

  // Writes a whole file of the target through a temporary file in the same
  // folder that is renamed over it; keeps the old file's mode.
  void replace_file(const std::string& path, const std::string& content) const;

 private:
  std::string chroot_;
};

}  // namespace tevra_installer
