#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {

// A regular file of root's that no one else may write. The name itself is
// looked at: a link is refused whatever it leads to.
bool is_root_owned_private_file(const std::filesystem::path& file);

// The OEM integration mode of an installed system. Its one source of truth is
// the state file: the installers read it at start-up (load_oem_mode), and the
// boot unit that starts the OEM configuration runs only while it exists. All
// paths live under `root`, "/" on a real system (Utils::system_root()).
//
// Only a root-owned state file that neither group nor others may write counts:
// anyone else could otherwise switch a root installer into OEM mode. The file
// holds "1" and the account that switched the mode on, which prepared the
// system and is locked once the buyer's configuration is done; a state
// without it does not count.
class OemModeState {
 public:
  inline static const std::string UNIT_NAME = "tevra-installer-oem.service";
  inline static const std::string STATE_FILE = "/var/lib/tevra-installer/oem-mode";

  explicit OemModeState(std::filesystem::path root = "/");

  bool enabled() const;
  // Why a state file that is there does not count (one that names no
  // account, for instance); nothing without a state file or for one that
  // counts.
  std::optional<std::string> state_problem() const;
  // The account named in a state that counts.
  std::optional<std::string> account() const;

  // Writes and enables the unit, checks it, and then the state: the mode is
  // on only once the state file is in place. Throws std::runtime_error, with
  // the path, when something cannot be written or the check fails; what was
  // written is taken back and the mode stays off.
  void enable(const std::string& account) const;
  // Removes the state first: from then on the mode is off, whatever happens
  // to the unit (it starts only while the state exists). Then the unit's boot
  // link and the unit. Each step is synced, so a power cut leaves the old
  // state or the new one. Switching off twice is no error.
  void disable() const;

  // What keeps the OEM configuration from starting at the next boot: a unit
  // that is missing, foreign or not enabled, or an installer or a display
  // program of the unit that is not installed. Nothing when the unit is ready.
  std::optional<std::string> unit_problem() const;

  std::filesystem::path state_file() const;
  std::filesystem::path unit_file() const;
  std::filesystem::path unit_link() const;
  // The installed graphical installer that the unit starts.
  static std::string installer_program();
  // The installed program the unit runs as its condition, before the
  // installer: it ends at once, with a status that makes systemd skip the
  // unit, unless the state counts. The unit's own condition only asks whether
  // a state file is there, and one that names no account would otherwise start
  // the full installer on the first console at every boot.
  static std::string check_program();
  // The display programs the unit starts the installer with, each with the
  // package that installs it.
  struct Program {
    std::string path;
    std::string package;
  };
  static std::vector<Program> unit_programs();
  // The unit: while the state counts, the graphical installer alone on the
  // system's X server, as a kiosk session, before the display manager.
  static std::string unit_text();

 private:
  struct State {
    std::optional<std::string> account;
  };
  std::optional<State> read_state() const;

  std::filesystem::path root_;
};

// Sets the process-wide oem_mode and oem_account from the running system's
// state; the installers call it first thing, before any setting or window is
// built.
void load_oem_mode(const std::filesystem::path& root);

}  // namespace tevra_installer
