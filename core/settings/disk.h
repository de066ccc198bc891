#pragma once

#include <string>
#include <vector>

#include "core/settings/repository.h"

namespace tevra_installer {

// Where the target system is installed from and to. Built with named
// members: DiskSetting{.target_path = "/target", .sources = {...},
// .debootstrap = Repository("file:///media/cdrom")}.
struct DiskSetting {
  // The folder the target system's root is mounted on.
  std::string target_path;
  // The package sources of the installed system, in order.
  std::vector<Repository> sources;
  // The repository the base system is bootstrapped from.
  Repository debootstrap;
  // The state of the front ends' "reboot after installation" box.
  bool reboot_after_install = false;
};

}  // namespace tevra_installer
