#pragma once

namespace tevra_installer {

// OEM mode: the installer configures an already installed system and leaves
// the disks alone. Set before the settings or the main window are first built.
inline bool oem_mode = false;

}  // namespace tevra_installer
