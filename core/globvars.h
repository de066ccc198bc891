#pragma once

#include <optional>
#include <string>

namespace tevra_installer {

// OEM mode: the installer configures an already installed system and leaves
// the disks alone. Set before the settings or the main window are first built.
inline bool oem_mode = false;

// In OEM mode, the account that switched the mode on: it prepared the system,
// and at first boot, where nobody started the installer through sudo, it
// stands in for the invoking user.
inline std::optional<std::string> oem_account;

}  // namespace tevra_installer
