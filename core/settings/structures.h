#pragma once

namespace tevra_installer {

// How the console installs on the disk: a layout template applied to the
// chosen disk, an edited layout text, or no layout that applies.
enum class InstallingType { Auto, Empty, Manual };

}  // namespace tevra_installer
