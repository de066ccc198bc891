#pragma once

#include <optional>
#include <set>
#include <string>

namespace tevra_installer {

// The two editions of the operating system.
enum class TevraEdition { PE = 1, OE = 2 };

// The system being installed and the environment the installer runs in. A
// plain record: the registry fills it once, and only the OEM settings change
// is_kiosk_session, has_valid_repository and installedpkgs afterwards.
struct SystemInfo {
  // "PE" gives PE; every other text, the absent one included, gives OE. The
  // comparison is exact: no case folding, no trimming.
  static TevraEdition tevra_edition(const std::optional<std::string>& edition);

  std::string arch;
  std::string name;
  TevraEdition edition = TevraEdition::OE;
  std::string release;
  // Folder of the installer's scripts and data files (licences, security
  // control programs); relative to the data folder unless absolute.
  std::string scripts_path;
  // OEM mode, as the state read into oem_mode at start-up says; the
  // configuration's "oem" key does not switch it.
  bool oem = false;
  bool is_kiosk_session = false;
  bool has_valid_repository = true;
  // Packages installed on the running system.
  std::set<std::string> installedpkgs;
  // The configuration's test flag.
  bool test = false;
};

}  // namespace tevra_installer
