#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/file_io.h"

namespace tevra_installer {

// One installation per target folder, and none in a folder inside or above
// another's: two at once would take each other's mounts for leftovers of an
// earlier run, and one would mount, write or unmount in the other's tree.
// The lock is a write lock (fcntl) on a file of the lock folder named after
// the target path, not on the folder itself, over which a root file system is
// mounted. The kernel drops it when its process ends, however it ends, and
// names that process to whoever finds it taken.
//   TargetLock lock("/target");  // held until the object goes
// A new holder looks for held targets that nest with its own and takes its
// lock under a short lock of the whole lock folder, so that two nested
// installations that start at the same instant cannot both pass.
// fcntl locks belong to a process, not to a descriptor: within one process a
// second lock of the same or a nested target is refused here, since the
// kernel would grant it and its release would end the first.
class TargetLock {
 public:
  // Throws TranslatableError when another installation holds the target or
  // a folder inside or above it, naming its process, or when the lock folder
  // or the lock file cannot be used. The target is an absolute path in its
  // plain form (target_path_problem accepts it). Tests name a lock folder of
  // their own, and may have `checked` called while the folder's lock is held,
  // after the nested targets were checked and before the target's own lock
  // is taken: the instant a nested installation must not slip through.
  explicit TargetLock(const std::string& target,
                      const std::filesystem::path& lock_folder = folder(),
                      const std::function<void()>& checked = {});
  // Removes the file while still holding it, so that no one locks a file
  // that is gone, then lets it go.
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

  // The folder of the lock files: "/run/tevra-installer" for root, made when
  // missing; it must be a folder of the installer's user that no one else
  // can write, since whoever can make a lock file there can keep every
  // installation out. A user other than root, who cannot install but runs
  // the tests, has a folder of its own in /tmp.
  static std::filesystem::path folder();

  // The file of the lock folder whose lock keeps it to one holder that comes
  // or goes.
  static constexpr const char* kGuard = "guard";

  // The lock file's name for a target folder: "/var/tmp/x" gives
  // "target-var-tmp-x.lock"; a character other than a letter, a digit, "_"
  // or "." is written as %XX, so that the target can be read back.
  static std::string file_name(const std::string& target);

 private:
  std::string target_;
  std::filesystem::path folder_;
  std::string name_;
  FileDescriptor folder_fd_;
  FileDescriptor fd_;
};

}  // namespace tevra_installer
