#pragma once

#include <filesystem>
#include <string>

namespace tevra_installer {

// The OEM integration mode of an installed system: one state file that the
// installers read at start-up (load_oem_mode) and a service unit that starts
// the OEM installation at the next boot. Both live under `root`, "/" on a
// real system; tests point it at a folder of their own.
//
// Only a root-owned state file that neither group nor others may write counts:
// anyone else could otherwise switch a root installer into OEM mode.
class OemModeState {
 public:
  explicit OemModeState(std::filesystem::path root = "/");

  bool enabled() const;
  // Writes or removes the state file and the unit with its boot link. Throws
  // std::runtime_error, with the path, when a file cannot be written.
  void set_enabled(bool on) const;

  std::filesystem::path state_file() const;
  std::filesystem::path unit_file() const;
  std::filesystem::path unit_link() const;
  // The unit that is written, naming the installed OEM installer.
  static std::string unit_text();

 private:
  std::filesystem::path root_;
};

// Sets the process-wide oem_mode from the running system's state file; the
// installers call it first thing, before any setting or window is built.
void load_oem_mode(const std::filesystem::path& root = "/");

}  // namespace tevra_installer
