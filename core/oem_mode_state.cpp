#include "core/oem_mode_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr std::string_view kStateOn = "1\n";
constexpr const char* kUnitName = "tevra-installer-oem.service";

bool root_owned_and_private(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Temporary file in the same folder, renamed over the old one, so that a
// crash leaves either the old state or the new one.
void replace_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  auto tmp = file;
  tmp += ".new";
  FileDescriptor fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd)
    throw std::runtime_error("cannot write " + tmp.string() + ": " +
                             std::error_code(errno, std::generic_category()).message());
  try {
    write_all(fd.get(), text, tmp.string());
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0)
      throw std::runtime_error("cannot write " + tmp.string());
    fd.reset();
    std::filesystem::rename(tmp, file);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw;
  }
}

void remove_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec)
    throw std::runtime_error("cannot remove " + file.string() + ": " + ec.message());
}

}  // namespace

OemModeState::OemModeState(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path OemModeState::state_file() const {
  return root_ / "var/lib/tevra-installer/oem-mode";
}

std::filesystem::path OemModeState::unit_file() const {
  return root_ / "etc/systemd/system" / kUnitName;
}

std::filesystem::path OemModeState::unit_link() const {
  return root_ / "etc/systemd/system/multi-user.target.wants" / kUnitName;
}

std::string OemModeState::unit_text() {
  return std::string(
      "[Unit]\n"
      "Description=TevraLinux OEM installation\n"
      "After=systemd-user-sessions.service\n"
      "Conflicts=getty@tty1.service\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart=" TEVRA_BIN_INSTALL_DIR
      "/tevra-installer-console\n"
      "StandardInput=tty\n"
      "StandardOutput=tty\n"
      "TTYPath=/dev/tty1\n"
      "TTYReset=yes\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n");
}

bool OemModeState::enabled() const {
  if (!root_owned_and_private(state_file()))
    return false;
  try {
    FileDescriptor fd(::open(state_file().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd && read_all(fd.get(), state_file().string()) == kStateOn;
  } catch (const std::exception&) {
    return false;
  }
}

void OemModeState::set_enabled(bool on) const {
  if (!on) {
    // The state goes first: a half-done switch-off must not leave the mode on.
    remove_file(state_file());
    remove_file(unit_link());
    remove_file(unit_file());
    return;
  }
  replace_file(unit_file(), unit_text());
  std::filesystem::create_directories(unit_link().parent_path());
  std::error_code ec;
  std::filesystem::remove(unit_link(), ec);
  std::filesystem::create_symlink(std::filesystem::path("..") / kUnitName, unit_link());
  // The state comes last, so the mode never reads on without its unit.
  replace_file(state_file(), kStateOn);
}

void load_oem_mode(const std::filesystem::path& root) {
  oem_mode = OemModeState(root).enabled();
}

}  // namespace tevra_installer
