#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/commands.h"

namespace tevra_installer {

// The block devices a target's own /dev holds: its disks and their partitions.
// Device nodes are copied with `cp -a` through run (so a test records it);
// the links are made here: /dev/disk/by-uuid/<uuid> for each device that
// holds a file system with a UUID, pointing at the copy of its node, as udev
// would make it. Also the character devices and /proc links programs
// expect. dev is the empty folder to fill (a fresh tmpfs).
void fill_private_dev(const std::filesystem::path& dev, const std::vector<std::string>& devices,
                      const std::function<void(const std::vector<std::string>&)>& run);

// Throws a TranslatableError unless the file-system table mounts the root by
// UUID=<uuid> and the kernel line of every entry that starts an installed
// kernel (a vmlinuz image) passes root=UUID=<that uuid>, which finds the disk
// on any machine, with or without udev: a device path such as /dev/loop11p1 or
// /dev/sda1 names another disk, or none, once the disk starts elsewhere. The
// error names the entry by its title. Lines as read, line ends kept or not.
void check_root_by_uuid(const std::vector<std::string>& fstab,
                        const std::vector<std::string>& boot_menu);

// Copies the installer's log and the archive extraction log, where they
// exist, into /var/log/installer of the target (folder 0700, files 0600),
// so that the installed system keeps how it was made.
void keep_logs_in_target(const Chroot& chroot, const std::vector<std::filesystem::path>& logs);

}  // namespace tevra_installer
