#include "core/oem_mode_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/file_io.h"
#include "core/globvars.h"

#ifndef TEVRA_BIN_INSTALL_DIR
#define TEVRA_BIN_INSTALL_DIR "/usr/bin"
#endif

namespace tevra_installer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStateOn = "1\n";
constexpr std::string_view kAccountKey = "account=";

// The system's refusal, in the C library's words: the last page of a run
// that ends on it calls it unexpected and leaves the words to the log.
std::system_error failure(const std::string& what, const fs::path& path, int error) {
  return std::system_error(error, std::generic_category(), "cannot " + what + " " + path.string());
}

// An account name as the system's tools take it: it ends up on the command
// line that locks the account.
bool is_account_name(std::string_view name) {
  if (name.empty() || name.size() > 32 || !((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_'))
    return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// A rename or unlink lasts only once the folder that holds the name is synced.
void sync_folder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    throw failure("sync", folder, errno);
}

// Temporary file in the same folder, renamed over the old one, so that a
// crash leaves either the old file or the new one.
void replace_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  auto tmp = file;
  tmp += ".new";
  FileDescriptor fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd)
    throw failure("write", tmp, errno);
  try {
    write_all(fd.get(), text, tmp.string());
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0)
      throw failure("write", tmp, errno);
    fd.reset();
    fs::rename(tmp, file);
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
  sync_folder(file.parent_path());
}

void replace_link(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  auto tmp = link;
  tmp += ".new";
  std::error_code ignored;
  fs::remove(tmp, ignored);
  fs::create_symlink(target, tmp);
  fs::rename(tmp, link);
  sync_folder(link.parent_path());
}

// Why the unit could not start a program: nothing for a file that can be
// executed. A folder passes access()'s test, so the kind is looked at too.
std::optional<std::string> program_problem(const fs::path& program) {
  std::error_code ec;
  const auto status = fs::status(program, ec);
  if (!fs::exists(status))
    return program.string() + " is missing";
  if (!fs::is_regular_file(status) || ::access(program.c_str(), X_OK) != 0)
    return program.string() + " is not executable";
  return std::nullopt;
}

void remove_file(const fs::path& file) {
  if (::unlink(file.c_str()) != 0) {
    if (errno == ENOENT)
      return;
    throw failure("remove", file, errno);
  }
  sync_folder(file.parent_path());
}

}  // namespace

bool is_root_owned_private_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

OemModeState::OemModeState(fs::path root) : root_(std::move(root)) {}

fs::path OemModeState::state_file() const {
  return root_ / fs::path(STATE_FILE).relative_path();
}

fs::path OemModeState::unit_file() const {
  return root_ / "etc/systemd/system" / UNIT_NAME;
}

fs::path OemModeState::unit_link() const {
  return root_ / "etc/systemd/system/multi-user.target.wants" / UNIT_NAME;
}

std::string OemModeState::installer_program() {
  return TEVRA_BIN_INSTALL_DIR "/tevra-installer-qt";
}

std::string OemModeState::check_program() {
  return TEVRA_BIN_INSTALL_DIR "/tevra-installer-oem-check";
}

std::vector<OemModeState::Program> OemModeState::unit_programs() {
  return {{"/usr/bin/xinit", "xinit"}, {"/usr/bin/Xorg", "xserver-xorg"}};
}

std::string OemModeState::unit_text() {
  return "[Unit]\n"
         "Description=TevraLinux OEM configuration\n"
         "ConditionPathExists=" +
         STATE_FILE +
         "\n"
         "After=systemd-user-sessions.service getty@tty1.service\n"
         "Conflicts=getty@tty1.service\n"
         "Before=display-manager.service\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "Environment=XDG_SESSION_DESKTOP=tevra-oem-kiosk\n"
         "Environment=HOME=/root\n"
         "ExecCondition=" +
         check_program() +
         "\n"
         "ExecStart=/usr/bin/xinit " +
         installer_program() +
         " -- :0 vt1 -nolisten tcp\n"
         "TimeoutStartSec=infinity\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::optional<OemModeState::State> OemModeState::read_state() const {
  if (!is_root_owned_private_file(state_file()))
    return std::nullopt;
  std::string text;
  try {
    FileDescriptor fd(::open(state_file().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
      return std::nullopt;
    text = read_all(fd.get(), state_file().string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text.rfind(kStateOn, 0) != 0)
    return std::nullopt;
  std::string_view rest(text);
  rest.remove_prefix(kStateOn.size());
  // Without the account the buyer's configuration cannot run: it locks that
  // account once it is done.
  if (rest.rfind(kAccountKey, 0) != 0 || rest.back() != '\n')
    return std::nullopt;
  rest = rest.substr(kAccountKey.size(), rest.size() - kAccountKey.size() - 1);
  if (!is_account_name(rest))
    return std::nullopt;
  return State{std::string(rest)};
}

bool OemModeState::enabled() const {
  return read_state().has_value();
}

std::optional<std::string> OemModeState::state_problem() const {
  struct stat st {};
  if (::lstat(state_file().c_str(), &st) != 0 || read_state())
    return std::nullopt;
  const std::string shown = state_file().string();
  if (is_root_owned_private_file(state_file())) {
    try {
      if (read_whole_file(shown) == kStateOn)
        return "the state " + shown + " names no account";
    } catch (const std::exception&) {
    }
  }
  return "the state " + shown + " is not one this system writes";
}

std::optional<std::string> OemModeState::account() const {
  const auto state = read_state();
  return state ? state->account : std::nullopt;
}

std::optional<std::string> OemModeState::unit_problem() const {
  try {
    if (!fs::is_regular_file(unit_file()))
      return "the unit " + unit_file().string() + " is missing";
    if (read_whole_file(unit_file().string()) != unit_text())
      return "the unit " + unit_file().string() + " is not the one this system writes";
    std::error_code ec;
    if (!fs::is_symlink(unit_link()) || !fs::equivalent(unit_link(), unit_file(), ec))
      return "the unit is not enabled: " + unit_link().string() + " does not lead to it";
    for (const auto& own : {installer_program(), check_program()}) {
      const fs::path program = root_ / fs::path(own).relative_path();
      if (program_problem(program))
        return "the installer " + program.string() + " is not installed";
    }
    for (const auto& needed : unit_programs()) {
      if (const auto problem = program_problem(root_ / fs::path(needed.path).relative_path()))
        return "the package " + needed.package + " is not installed: " + *problem;
    }
  } catch (const std::exception& e) {
    return std::string("the unit cannot be checked: ") + e.what();
  }
  return std::nullopt;
}

void OemModeState::enable(const std::string& account) const {
  if (!is_account_name(account))
    throw std::runtime_error("\"" + account + "\" is not an account name");
  try {
    replace_file(unit_file(), unit_text());
    replace_link(unit_link(), fs::path("..") / UNIT_NAME);
    if (const auto problem = unit_problem())
      throw std::runtime_error(*problem);
    // The state comes last: the mode never reads on without its unit.
    replace_file(state_file(), std::string(kStateOn) + std::string(kAccountKey) + account + "\n");
  } catch (...) {
    std::error_code ignored;
    fs::remove(state_file(), ignored);
    fs::remove(unit_link(), ignored);
    fs::remove(unit_file(), ignored);
    throw;
  }
}

void OemModeState::disable() const {
  remove_file(state_file());
  remove_file(unit_link());
  remove_file(unit_file());
}

void load_oem_mode(const fs::path& root) {
  const OemModeState state(root);
  oem_mode = state.enabled();
  oem_account = oem_mode ? state.account() : std::nullopt;
}

}  // namespace tevra_installer
