#pragma once

#include <filesystem>
#include <string>

#include "core/file_io.h"

namespace tevra_installer {

// One installation per target folder. Two at once would take each other's
// mounts for leftovers of an earlier run and install into each other's
// disks. The lock is a write lock (fcntl) on a file of the runtime lock
// folder named after the target path, not on the folder itself, over which a
// root file system is mounted. The kernel drops it when its process ends,
// however it ends, and names that process to whoever finds it taken.
//   TargetLock lock("/target");  // held until the object goes
// fcntl locks belong to a process, not to a descriptor: within one process a
// second lock of the same target is refused here, since the kernel would
// grant it and its release would end the first.
class TargetLock {
 public:
  // The folder of the lock files.
  static constexpr const char* kFolder = "/run/lock";

  // Throws TranslatableError when another installation holds the target,
  // naming its process, or when the lock file cannot be used.
  explicit TargetLock(const std::string& target);
  // Removes the file while still holding it, so that no one locks a file
  // that is gone, then lets it go.
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

  // The lock file of a target folder: "/var/tmp/x" gives
  // "/run/lock/tevra-installer-var-tmp-x.lock"; a character other than a
  // letter, a digit, "_" or "." is written as %XX.
  static std::filesystem::path file_of(const std::string& target);

 private:
  std::filesystem::path file_;
  FileDescriptor fd_;
};

}  // namespace tevra_installer
