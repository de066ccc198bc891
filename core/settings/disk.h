#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings/repository.h"
#include "core/translator.h"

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

// Why the text cannot be the target folder, as a whole refusal ("The target
// folder cannot be used: ..."), or nothing when it can. Every step mounts,
// unmounts and writes below it, so it must be an absolute path in its plain
// form (no ".", "..", doubled or final "/"), not "/" itself, not in a top
// folder of the running system's own tree (/dev, /usr, /home, /media, /mnt,
// /tmp...), and neither it nor a folder above it may be a symbolic link or a
// file. It need not exist yet.
std::optional<DeferredText> target_path_problem(const std::string& path);

}  // namespace tevra_installer
