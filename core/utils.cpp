/*
 * Answers the installer's questions about its surroundings: where its data lies, which system,
 * user, firmware and memory it has, and which packages and accounts exist. Most answers try an
 * environment variable or override first, then the system's own files or calls, then a fixed
 * fallback. In a test environment system_root() may point elsewhere, and the package and account
 * lookups built on it follow. ConfigWriter, at the end, edits a text file in memory: read(), then
 * modify(), then write().
 */
#include "core/utils.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/globvars.h"
#include "core/power_control.h"
#include "core/text_utils.h"

#ifndef TEVRA_DATA_INSTALL_DIR
#define TEVRA_DATA_INSTALL_DIR "/usr/share/tevra-installer"
#endif
#ifndef TEVRA_SOURCE_DATA_DIR
#define TEVRA_SOURCE_DATA_DIR ""
#endif
#ifndef TEVRA_BUILD_DIR
#define TEVRA_BUILD_DIR ""
#endif

namespace tevra_installer {
namespace {

// A variable set to an empty string counts as unset, so callers go on to their next source.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v)
    return std::nullopt;
  return std::string(v);
}

// Whether only root can have written the file (links followed).
bool written_by_root_only(const char* file) {
  struct stat st {};
  // Mode 0644 passes and 0664 does not; a file that cannot be examined is refused as well.
  return ::stat(file, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Value of KEY=value in an os-release style file, quotes removed. With
// `root_only`, a file anyone but root could have written is passed over.
std::optional<std::string> os_release_value(const std::string& key, bool root_only = false) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (root_only && !written_by_root_only(file))
      continue;
    std::ifstream in(file);
    std::string line;
    bool found_file = static_cast<bool>(in);
    while (std::getline(in, line)) {
      // The key must start the line and be followed at once by the equals sign, so NAME does not
      // match a PRETTY_NAME line.
      if (line.rfind(key + "=", 0) != 0)
        continue;
      std::string v = line.substr(key.size() + 1);
      // Only one matching pair of quotes is removed; the length check keeps a lone quote from
      // counting as both ends.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      return v;
    }
    // The first file that opens decides. If it lacks the key, the second is not asked; the second
    // serves only when the first is absent or passed over.
    if (found_file)
      return std::nullopt;
  }
  return std::nullopt;
}

SystemAccount account_of(const passwd& entry) {
  return {entry.pw_name, entry.pw_uid, entry.pw_gid};
}

// The first entry of the passwd file under `root` that the test accepts.
std::optional<SystemAccount> find_in_passwd_file(const std::filesystem::path& root,
                                                 const std::function<bool(const passwd&)>& wanted) {
  // The "e" closes the file on exec, so a command started meanwhile does not inherit it.
  FILE* file = std::fopen((root / "etc/passwd").c_str(), "re");
  if (!file)
    return std::nullopt;
  std::optional<SystemAccount> found;
  while (const passwd* entry = ::fgetpwent(file)) {
    if (wanted(*entry)) {
      // Converted before the next read, because fgetpwent reuses the same entry.
      found = account_of(*entry);
      break;
    }
  }
  std::fclose(file);
  return found;
}

// getpwnam_r or getpwuid_r, given as a call that fills the entry.
template <typename Lookup>
std::optional<SystemAccount> name_service_account(Lookup lookup) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A lookup error and a name or uid without an entry both give nullopt. The entry's strings lie
  // in the buffer, so the account is made while the buffer still exists.
  if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return account_of(*found);
}

// Guards ram_override, which may be set and read on different threads.
std::mutex ram_mutex;
std::optional<std::uint64_t> ram_override;

using CPath = std::unique_ptr<char, decltype(&std::free)>;

// Every program asks this at start, so it is answered with realpath alone:
// std::filesystem's canonical forms cost a program that reads a disk or two
// a measurable part of its run.
bool library_in_build_tree() {
  // Finds the file of the loaded object that contains this code, whether that is a shared library
  // or the program itself.
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&Utils::runs_from_build_tree), &info) || !info.dli_fname) {
    return false;
  }
  const CPath lib(::realpath(info.dli_fname, nullptr), &std::free);
  const CPath build(::realpath(TEVRA_BUILD_DIR, nullptr), &std::free);
  if (!lib || !build)
    return false;
  const std::string_view lib_path = lib.get();
  std::string_view build_path = build.get();
  // The test below expects a slash right after the prefix; with the root directory as build path
  // that slash is already the prefix, so it is dropped.
  if (build_path == "/")
    build_path = "";
  // With build path /b/out, /b/out/lib.so is inside, while /b/output/lib.so is not, since a "p"
  // follows the prefix. The length check comes first and keeps the index in range.
  return lib_path.size() > build_path.size() + 1 && lib_path.starts_with(build_path) &&
         lib_path[build_path.size()] == '/';
}

}  // namespace

// The library stays where it was loaded from: every data file's path asks
// this, and the answer is found once.
bool Utils::runs_from_build_tree() {
  static const bool in_build_tree = library_in_build_tree();
  return in_build_tree;
}

std::filesystem::path Utils::data_dir() {
  // The variable wins over both built-in places and is read again on each call, unlike the build
  // tree answer, which is kept.
  if (auto dir = env("TEVRA_INSTALLER_DATA_DIR"))
    return *dir;
  if (runs_from_build_tree())
    return TEVRA_SOURCE_DATA_DIR;
  return TEVRA_DATA_INSTALL_DIR;
}

// Parts must be relative: appending an absolute path discards what was collected before it, the
// data directory included.
std::filesystem::path Utils::file_path(std::initializer_list<std::string_view> parts) {
  std::filesystem::path p = data_dir();
  for (auto part : parts)
    p /= std::filesystem::path(part);
  return p;
}

std::filesystem::path Utils::file_path(const std::vector<std::string>& parts) {
  std::filesystem::path p = data_dir();
  for (const auto& part : parts)
    p /= std::filesystem::path(part);
  return p;
}

std::string Utils::value_or_auto(const std::string& value,
                                 const std::function<std::string()>& detector) {
  // The detector runs only for an empty value or "auto", so a given value costs no detection.
  if (value.empty() || value == "auto")
    return detector();
  return value;
}

std::string Utils::get_arch_from_environment() {
  utsname u{};
  ::uname(&u);
  std::string machine = u.machine;
  // Variants such as mips64el are all reported as plain "mips".
  if (machine.rfind("mips", 0) == 0)
    return "mips";
  if (machine.rfind("e2k", 0) == 0) {
    // The kernel's machine name does not settle the 8C case, so the processor's model name is
    // searched for E8C; if cpuinfo cannot be read, the answer is plain "e2k".
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
      if (line.rfind("model name", 0) == 0 && line.find("E8C") != std::string::npos) {
        return "e2k-8c";
      }
    }
    return "e2k";
  }
  return machine;
}

std::string Utils::get_name_from_environment() {
  return os_release_value("NAME").value_or("TevraLinux");
}

std::string Utils::get_edition_from_environment() {
  // The edition decides which integrity level counts as the highest, so it
  // never comes from anything a user could have written.
  return os_release_value("VARIANT_ID", true).value_or("");
}

std::vector<std::string> Utils::get_command_output(const std::string& command) {
  return run_command(command).stdout;
}

std::optional<std::string> Utils::get_current_user() {
  // Trust the name only when it names an existing account with that uid.
  auto uid_text = env("SUDO_UID");
  // PKEXEC_UID is asked only when SUDO_UID is unset or empty, not when SUDO_UID holds something
  // unusable.
  if (!uid_text)
    uid_text = env("PKEXEC_UID");
  if (uid_text) {
    char* end = nullptr;
    unsigned long uid = std::strtoul(uid_text->c_str(), &end, 10);
    // The whole text must be a number: "1000x" is refused because parsing stops at the x. Uid 0 is
    // refused too, as root is not the user who started the installer.
    if (end && *end == '\0' && uid != 0) {
      if (auto account = account_by_uid(static_cast<uid_t>(uid)))
        return account->name;
    }
  }
  // At first boot the OEM configuration is started by its boot unit, not by
  // a user: the account that prepared the system takes that place.
  if (oem_mode)
    return oem_account;
  return std::nullopt;
}

std::optional<std::string> Utils::get_lang() {
  // The order matters: LC_ALL overrides the other two, and LANG is the general default.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(name))
      return *v;
  }
  return std::nullopt;
}

std::set<std::string> Utils::installedpkgs() {
  std::vector<std::string> argv{"dpkg-query"};
  // For another root, dpkg-query must read that root's package database instead of the running
  // system's.
  if (const auto root = system_root(); root != "/")
    argv.push_back("--admindir=" + (root / "var/lib/dpkg").string());
  // The backslash and the n reach dpkg-query as two characters, and it turns them into the line
  // break after each package.
  argv.insert(argv.end(), {"-W", "-f=${db:Status-Status} ${Package}\\n"});
  auto result = run_command(
      argv, {.redirect_stderr = false, .enable_logging = false, .expect_success = false});
  std::set<std::string> names;
  for (const auto& line : result.stdout) {
    auto words = split_whitespace(line);
    // Packages that were removed but left their configuration have another status and are skipped.
    // A package installed for two architectures appears once in the set.
    if (words.size() == 2 && words[0] == "installed")
      names.insert(words[1]);
  }
  return names;
}

std::filesystem::path Utils::system_root() {
  // The variable is obeyed only in a test environment; otherwise the root is "/" whatever it says.
  if (is_test_environment()) {
    if (auto root = env("TEVRA_INSTALLER_SYSTEM_ROOT"))
      return *root;
  }
  return "/";
}

std::optional<SystemAccount> Utils::account_by_name(const std::string& name) {
  const auto root = system_root();
  // The name service answers for the running machine, so for another root its passwd file is read
  // directly.
  if (root != "/")
    return find_in_passwd_file(root, [&](const passwd& entry) { return entry.pw_name == name; });
  return machine_account(name);
}

// Asks the running machine even when system_root() points elsewhere, which is how it differs from
// account_by_name().
std::optional<SystemAccount> Utils::machine_account(const std::string& name) {
  if (name.empty())
    return std::nullopt;
  return name_service_account([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::optional<SystemAccount> Utils::account_by_uid(uid_t uid) {
  const auto root = system_root();
  if (root != "/")
    return find_in_passwd_file(root, [&](const passwd& entry) { return entry.pw_uid == uid; });
  return name_service_account([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, entry, buffer, size, found);
  });
}

bool Utils::is_console_session() {
  return !env("DISPLAY") && !env("WAYLAND_DISPLAY");
}

bool Utils::is_kiosk_session() {
  for (const char* name : {"XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"}) {
    // Matches anywhere in the value, so a longer session name containing "kiosk" counts too; the
    // case must match.
    if (auto v = env(name); v && v->find("kiosk") != std::string::npos)
      return true;
  }
  return false;
}

bool Utils::is_test_environment() {
  return env("TEVRA_INSTALLER_TEST") == "1";
}

bool Utils::booted_by_uefi(const std::filesystem::path& efi_firmware) {
  // The test machines start through BIOS; their UEFI installations are asked
  // for by name.
  if (is_test_environment()) {
    // Any other non-empty value means BIOS; unset or empty leaves the decision to the directory
    // test below.
    if (const auto firmware = env("TEVRA_INSTALLER_TEST_FIRMWARE"))
      return *firmware == "uefi";
  }
  // With an error code the test returns false for a missing or unreadable directory instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_directory(efi_firmware, ec);
}

void Utils::override_system_signals() {
  // With SIGPIPE ignored, writing to a closed pipe fails with an error instead of ending the
  // process. Ignored signals stay ignored in a program started by exec unless the child resets
  // them.
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE})
    ::signal(sig, SIG_IGN);
}

void Utils::poweroff() {
  PowerControl::active().poweroff();
}

void Utils::reboot() {
  PowerControl::active().reboot();
}

std::uint64_t Utils::system_ram_size() {
  {
    // The lock ends with this block, so it is not held while files are read.
    std::lock_guard lock(ram_mutex);
    if (ram_override)
      return *ram_override;
  }
  // A script trying the installer on an image gives the machine it has in
  // mind, whatever this one has.
  if (const auto memory = env("TEVRA_INSTALLER_TEST_MEMORY"); memory && is_test_environment()) {
    std::uint64_t bytes = 0;
    const auto [end, error] =
        std::from_chars(memory->data(), memory->data() + memory->size(), bytes);
    // The whole text must be a byte count: "4294967296" is taken, while "4G" is ignored and the
    // real memory is read.
    if (error == std::errc() && end == memory->data() + memory->size())
      return bytes;
  }
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  std::uint64_t value = 0;
  while (meminfo >> key >> value >> unit) {
    // The file counts in units of 1024 bytes: 8000000 becomes 8192000000 bytes.
    if (key == "MemTotal:")
      return value * 1024;
  }
  // Used when meminfo gave no total; a result of 0 means the size is unknown.
  long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * page : 0;
}

void Utils::set_system_ram_size_override(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(ram_mutex);
  // Passing nullopt removes the override, and the next query measures again.
  ram_override = bytes;
}

std::pair<std::int64_t, std::string> Utils::size_with_dimension(std::uint64_t bytes) {
  // Rounds down: 1572864 bytes, one and a half MiB, gives 1.
  return {static_cast<std::int64_t>(bytes / (1024 * 1024)), "MiB"};
}

std::vector<std::string> User::exising_usernames() {
  std::vector<std::string> names;
  ::setpwent();
  // The walk uses one position shared by the whole process, so two walks must not overlap. Each
  // name is copied because the next call reuses the entry.
  while (passwd* pw = ::getpwent())
    names.emplace_back(pw->pw_name);
  ::endpwent();
  return names;
}

std::vector<std::string> Group::exising_groupnames() {
  std::vector<std::string> names;
  ::setgrent();
  while (group* gr = ::getgrent())
    names.emplace_back(gr->gr_name);
  ::endgrent();
  return names;
}

ConfigWriter::ConfigWriter(FilePath file, Chroot chroot)
    : file_(std::move(file)), chroot_(std::move(chroot)) {}

ConfigWriter& ConfigWriter::read() {
  // Reading again discards changes that were not written.
  lines_.clear();
  // A missing file counts as empty, so modify() and write() can create it; other errors reach the
  // caller.
  try {
    for (auto& line : chroot_.readfile(file_.path())) {
      // Lines are kept without their line break because write() adds one to each.
      if (!line.empty() && line.back() == '\n')
        line.pop_back();
      lines_.push_back(std::move(line));
    }
  } catch (const FileNotFoundError&) {
  }
  return *this;
}

ConfigWriter& ConfigWriter::modify(const LineFunction& function, const std::string& default_line) {
  bool replaced = false;
  for (auto& line : lines_) {
    // Every line is offered, and each one the function answers is replaced, not just the first.
    // The default line is appended only when none was answered, so a setting is changed where it
    // exists and added where it does not.
    if (auto changed = function(line)) {
      line = *changed;
      replaced = true;
    }
  }
  if (!replaced)
    lines_.push_back(default_line);
  return *this;
}

ConfigWriter& ConfigWriter::write() {
  std::string content;
  for (const auto& line : lines_)
    content += line + "\n";
  Logger::log("writing " + chroot_.path(file_.path()));
  // The collected lines become the whole content, so without a read() beforehand the file's
  // earlier lines are lost.
  chroot_.replace_file(file_.path(), content);
  return *this;
}

}  // namespace tevra_installer
