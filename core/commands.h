#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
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

#include "core/hidden_passwords.h"
#include "core/logs/logger.h"

namespace tevra_installer {

// --- Host file helpers: commands.cpp ------------------------------------------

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

// --- Command runner and shell quoting: commands.cpp ---------------------------

// A failed command run with expect_success. Its message is empty on purpose:
// the log holds the command line and its output. A caller that shows the
// failure to a person names the command, its status and its output from the
// members.
class CommandError : public std::runtime_error {
 public:
  // The command line and its output are kept without their passwords: a
  // person is shown them.
  CommandError(std::string_view command, int code, std::vector<std::string> output = {})
      : std::runtime_error(""), command_(without_passwords(command)), code_(code) {
    for (std::string& line : output)
      output_.push_back(without_passwords(line));
  }
  // The same failure with a message that says what it stopped, for a caller
  // that knows (run_command's own has none: the log tells it).
  CommandError(const CommandError& failure, const std::string& message)
      : std::runtime_error(message),
        command_(failure.command_),
        code_(failure.code_),
        output_(failure.output_) {}
  // The command line as the log shows it.
  const std::string& command() const { return command_; }
  // Exit status, or the negated number of the signal that ended the child.
  int code() const { return code_; }
  // The lines the command wrote, standard output first; none for a command
  // whose output is kept out of the log.
  const std::vector<std::string>& output() const { return output_; }

 private:
  std::string command_;
  int code_;
  std::vector<std::string> output_;
};

// What a person is told of a failure: for a failed command its status, its
// command line and the lines it wrote, one a line; otherwise the message.
std::string describe_failure(const std::exception& error);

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
  // The child's environment is `env` alone, nothing of the installer's.
  bool clean_env = false;
};

// The proxies the installer was started with (http_proxy, https_proxy,
// ftp_proxy, all_proxy, no_proxy, in either case), as they are: every fetch
// it makes goes through them, and none is written into the installed system.
std::vector<std::pair<std::string, std::string>> proxy_environment();

// The start of a command that runs inside a target (chroot, or debootstrap,
// which runs its own there): the environment a Debian system gives root
// there, as debootstrap and apt expect it, with the installer's proxies
// (proxy_environment) for what it fetches and nothing else of the
// installer's (its TMPDIR, locale), with `given`'s variables and folder.
StartSettings target_start(const std::optional<StartSettings>& given = std::nullopt);
// The same for debootstrap, with this machine's DEBOOTSTRAP_DIR, where its
// scripts lie.
StartSettings debootstrap_start(const std::optional<StartSettings>& given = std::nullopt);

struct RunOptions {
  std::optional<StartSettings> spargs;
  // Text given on standard input; empty means the child keeps the installer's
  // standard input. Never logged.
  std::string stdin;
  bool redirect_stderr = true;
  bool enable_logging = true;
  bool expect_success = true;
  std::function<void(const std::string&)> stdout_line_callback;
  // An open descriptor (above 2, kept by the caller) that receives the child's
  // standard output instead of the runner; the output lines then hold only
  // standard error, when it is merged.
  int stdout_fd = -1;
  // An open descriptor (above 2, kept by the caller) that the child reads as
  // its standard input; not together with stdin text.
  int stdin_fd = -1;
  // An open descriptor (above 2, kept by the caller) that the child gets as
  // descriptor 3.
  int fd3 = -1;
  // The child gets a session keyring of its own (ChildStart::own_keyring).
  bool own_keyring = false;
  // The command line as the log shows it, when the argument vector is better
  // read in another form (a command handed to a shell inside a wrapper).
  std::optional<std::string> logged_command;
  // A command stopped early (its line callback failed, the installer was
  // asked to end) gets this long to end on SIGTERM; SIGKILL ends what is left
  // of it then.
  std::chrono::milliseconds stop_grace = std::chrono::seconds(3);
  // Called about once a second while the command runs, on the runner's
  // thread: a watch over the command's progress, which stops the command by
  // throwing.
  std::function<void()> every_second;
  // Output lines lose their leading and trailing blanks; kept where a
  // program tells a line's part by its indentation.
  bool strip_lines = true;
  // The most a command not to be trusted may print, both streams together,
  // each line counted with what keeping it takes: past it the command is
  // stopped and OutputPastBound thrown. None: what it prints is its bound.
  std::optional<std::uint64_t> most_output;
};

// A command printed more than RunOptions::most_output let it.
class OutputPastBound : public std::runtime_error {
 public:
  OutputPastBound(const std::string& program, std::uint64_t bound)
      : std::runtime_error(program + " printed more than " + std::to_string(bound) + " bytes"),
        bound_(bound) {}
  std::uint64_t bound() const { return bound_; }

 private:
  std::uint64_t bound_;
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
// Always quotes, even a plain word: 'word'.
std::string single_quote(std::string_view word);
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

// --- Target-system operations: chroot.cpp (files), chroot_commands.cpp (commands)

// Options of a command run inside a target; every such command is logged.
struct ChrootRunOptions {
  std::optional<StartSettings> spargs;
  // Text given on standard input; never logged.
  std::string stdin;
  bool redirect_stderr = true;
  bool expect_success = true;
  std::function<void(const std::string&)> stdout_line_callback;
};

// How Chroot resolves a path inside its root.
enum class PathResolution {
  // openat2 with RESOLVE_IN_ROOT; the component walk where the kernel lacks
  // openat2 (before 5.6).
  kernel,
  // Always the component walk (tests of the walk on any kernel).
  walk,
};

// Commands and files of a target system mounted under a root folder.
class Chroot {
 public:
  // The apt-get prefix, one shell word per element.
  inline static const std::vector<std::string> APT_ARGS{
      "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y",
      "--no-install-recommends",        "-o",      "APT::Install-Recommends=no"};
  inline static const std::vector<std::string> APT_CONF_OPTS{"-o",
                                                             "Dpkg::Options::=--force-confnew"};

  explicit Chroot(std::string chroot, PathResolution resolution = PathResolution::kernel)
      : chroot_(std::move(chroot)), resolution_(resolution) {}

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

  // The kind of file at a path of the target, every component but the last
  // resolved inside the root and the last not followed when it is a link;
  // not_found when there is nothing.
  std::filesystem::file_type file_type(const std::string& path) const;
  // Whether the path leads to a file or folder inside the target.
  bool exists(const std::string& path) const;
  // The names in a folder of the target; empty when it cannot be read.
  std::vector<std::string> list_folder(const std::string& path) const;
  // Makes the folder and every missing folder above it inside the target.
  void create_directories(const std::string& path) const;
  // Removes a file or link of the target (never what a link names); false
  // when there was nothing.
  bool remove_file(const std::string& path) const;
  // What a link of the target says (the last component not followed); none
  // where the path is no link.
  std::optional<std::string> link_text(const std::string& path) const;
  // Lays a link of the target that says `text`, where nothing is.
  void create_link(const std::string& path, const std::string& text) const;
  // Sets the permission bits of a file of the target.
  void set_mode(const std::string& path, mode_t mode) const;
  // Opens a folder of the target as a place to mount onto (O_PATH): the
  // path is resolved inside the root, and a last component that is a link is
  // refused. Returns an owned descriptor; throws std::system_error.
  int open_mount_point(const std::string& path) const;

  // Writes a whole file of the target through a temporary file in the same
  // folder that is renamed over it; keeps the old file's mode.
  void replace_file(const std::string& path, const std::string& content) const;

  // Runs a bash command text inside the target: chroot <root> /bin/bash -c
  // <command>, started without an outer shell. Values put into the text must be
  // quoted with shell_quote.
  CommandResult run_command(const std::string& command, const ChrootRunOptions& options = {}) const;

  // apt-get inside the target with live progress; arguments are quoted word by
  // word. A non-empty confopts replaces APT_CONF_OPTS.
  void apt_get(const std::vector<std::string>& arguments,
               const std::vector<std::string>& confopts = {},
               const std::optional<StartSettings>& spargs = std::nullopt) const;
  void apt_get_update() const;
  void apt_get_dist_upgrade(bool report_progress = false) const;
  void apt_get_install(const std::vector<std::string>& packages,
                       bool report_progress = false) const;
  void apt_get_purge(const std::vector<std::string>& packages, bool report_progress = false) const;

  // True when dpkg records the package (an exact name, optionally with
  // ":arch") as installed in the target.
  bool is_installed(const std::string& package) const;
  // Gives the answers to debconf-set-selections on standard input, so that
  // secrets among them never reach a command line or the log.
  void set_selections(const std::vector<std::string>& answers) const;
  // The packages of the tasks, as tasksel lists them; throws
  // std::invalid_argument, running nothing, for a name that is no task name.
  std::vector<std::string> get_packages_from_tasks(const std::vector<std::string>& tasks) const;

 private:
  std::string chroot_;
  PathResolution resolution_;
};

// --- Base-system installation: base_system.cpp ---------------------------------

class Archive;

// The list of the members an archive installation unpacked:
// tevra-installer-untar.log beside the installer's log.
std::string untar_log_file();

// Unpacks a gzip-compressed tar archive into target, reporting the share of
// its bytes read inside the current progress step: of the unpacked size from
// the archive setting or its size file, else of the compressed bytes, and then
// at the step's end once it has unpacked. tar's list of members goes to
// untar_log. Throws FileNotFoundError when the archive does not exist.
void extract_archive(const Archive& archive, const std::string& target,
                     const std::string& untar_log = untar_log_file());
// Checks, without unpacking, that extract_archive can unpack the archive
// whole: the result of its one decompression on the thread that
// ArchiveVerification keeps for its path, waited for when it is not in yet.
// Returns the bytes it unpacks to; throws ArchiveRefused naming the archive
// and what is wrong, TerminationRequested when the installer is asked to end
// meanwhile.
std::int64_t check_archive(const Archive& archive);
// The unpacked size from "<archive>.size", or none.
std::optional<std::int64_t> read_archive_size(const std::string& archive);
// The unpacked size measured by decompressing the archive; none when the
// archive is missing or damaged.
std::optional<std::int64_t> calculate_archive_size(const std::string& archive);
// Runs debootstrap with the arguments, with progress measured against the
// number of packages it installs: `packages`, as a dry run before found it,
// else that of a dry run now. spargs apply to the installing run.
void run_debootstrap(const std::vector<std::string>& arguments,
                     const std::optional<StartSettings>& spargs = std::nullopt,
                     std::optional<std::size_t> packages = std::nullopt);

// --- Repository and package queries: repository.cpp ---------------------------

bool has_valid_repository();
// Line callback of the repository check: throws "Disk requested" when apt asks
// for another medium.
void check_media_change(const std::string& line);
// True for a plain task name: letters, digits and "+-._", starting with a
// letter or digit. Anything else, above all a word starting with "-", is never
// handed to tasksel, which would read it as an option.
bool is_task_name(std::string_view name);
// Whether tasksel lists the task's packages and dpkg records each as
// installed; a name that is no task name is not installed (logged).
bool is_task_installed(const std::string& task);
// Runs the control tool with "status"; exit code 0 means active.
bool is_security_feature_enabled(const std::string& feature);

}  // namespace tevra_installer
