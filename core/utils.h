#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands.h"

namespace tevra_installer {

// An entry of a system's account database.
struct SystemAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

class Utils {
 public:
  Utils() = delete;

  // The installer data file named by the parts, e.g. {"help", "main_help.txt"}.
  // An absolute first part replaces the data folder.
  static std::filesystem::path file_path(std::initializer_list<std::string_view> parts);
  static std::filesystem::path file_path(const std::vector<std::string>& parts);
  // TEVRA_INSTALLER_DATA_DIR, else the installed data folder, or the source
  // tree's data folder when the library runs from the build tree.
  static std::filesystem::path data_dir();
  // True when this library is the one in the build tree, not an installed copy.
  static bool runs_from_build_tree();

  // The configured value, or the detector's result when the value is "auto" or empty.
  static std::string value_or_auto(const std::string& value,
                                   const std::function<std::string()>& detector);
  static std::string get_arch_from_environment();
  static std::string get_name_from_environment();
  // VARIANT_ID of the system's release file, read only when root alone could
  // have written it; "" otherwise.
  static std::string get_edition_from_environment();
  static std::vector<std::string> get_command_output(const std::string& command);
  // The user who started the installer through sudo or pkexec; in OEM mode
  // without either, the account that switched the mode on (oem_account).
  static std::optional<std::string> get_current_user();
  // The language the environment names (LC_ALL, LC_MESSAGES, LANG); nothing
  // when it names none, so that the configured language holds.
  static std::optional<std::string> get_lang();
  // The packages installed on the running system (system_root()).
  static std::set<std::string> installedpkgs();

  // The root of the running system, which OEM mode configures and whose
  // state says whether it is on: "/", or in the test environment the folder
  // named by TEVRA_INSTALLER_SYSTEM_ROOT.
  static std::filesystem::path system_root();
  // An account of the running system: through the name service on "/",
  // directory accounts included, else from the root's passwd file.
  static std::optional<SystemAccount> account_by_name(const std::string& name);
  static std::optional<SystemAccount> account_by_uid(uid_t uid);
  // An account of the machine the installer runs on, through its name
  // service, whatever root the test environment names: the owner a program
  // run here takes.
  static std::optional<SystemAccount> machine_account(const std::string& name);

  static bool is_console_session();
  static bool is_kiosk_session();
  // TEVRA_INSTALLER_TEST=1: power actions only log, and only the loop devices
  // named in TEVRA_INSTALLER_DEVICES are offered as disks.
  static bool is_test_environment();
  // Whether the machine started through UEFI: its firmware folder exists. In
  // the test environment TEVRA_INSTALLER_TEST_FIRMWARE=bios|uefi names it.
  static bool booted_by_uefi(const std::filesystem::path& efi_firmware = "/sys/firmware/efi");

  // Keyboard interrupts and the stop key must not end an installation half way;
  // a child that stops reading gives the installer an error, not SIGPIPE.
  static void override_system_signals();
  // Through PowerControl::active() (core/power_control.h).
  static void poweroff();
  static void reboot();

  // In the test environment TEVRA_INSTALLER_TEST_MEMORY (a byte count)
  // stands for the machine's memory.
  static std::uint64_t system_ram_size();
  // Tests fix the memory size; nullopt measures again.
  static void set_system_ram_size_override(std::optional<std::uint64_t> bytes);
  // A byte count as a size expression pair: whole MiB and "MiB".
  static std::pair<std::int64_t, std::string> size_with_dimension(std::uint64_t bytes);
};

class User {
 public:
  User() = delete;
  static std::vector<std::string> exising_usernames();
};

class Group {
 public:
  Group() = delete;
  static std::vector<std::string> exising_groupnames();
};

// An absolute path of a file in the target system.
class FilePath {
 public:
  explicit FilePath(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Edits one text file of a target system line by line:
//   ConfigWriter(FilePath("/etc/hosts"), chroot).read().modify(f, "x").write();
// The file is replaced atomically (temporary file renamed over it).
class ConfigWriter {
 public:
  // Returns a replacement for a line, or nothing to keep the line.
  using LineFunction = std::function<std::optional<std::string>(const std::string&)>;

  ConfigWriter(FilePath file, Chroot chroot);

  // Loads the lines (without terminators); a missing file gives no lines.
  ConfigWriter& read();
  // Replaces lines; when no line was replaced, appends default_line.
  ConfigWriter& modify(const LineFunction& function, const std::string& default_line);
  ConfigWriter& write();

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  FilePath file_;
  Chroot chroot_;
  std::vector<std::string> lines_;
};

}  // namespace tevra_installer
