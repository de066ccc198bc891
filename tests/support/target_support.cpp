/*
 * Builds a throwaway system root out of a temporary folder and bind mounts, and records progress
 * values. Each successful mount is appended to mounts_, which unmount_all() later walks. Whether
 * the folder may then be deleted is decided by the kernel's mount table through mounts_below(),
 * not by mounts_, so a mount that survived keeps the folder in place.
 */
#include "tests/support/target_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/settings/progress_manager.h"

namespace fs = std::filesystem;

namespace tevra_test {

std::vector<std::string> mounts_below(const fs::path& dir) {
  std::vector<std::string> found;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  const std::string prefix = dir.string();
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount_point;
    fields >> id >> parent >> dev >> root >> mount_point;
    // The added slash keeps a sibling out: for /tmp/a, /tmp/a/usr matches but /tmp/ab does not.
    if (mount_point == prefix || mount_point.starts_with(prefix + "/")) {
      found.push_back(mount_point);
    }
  }
  return found;
}

MiniRoot::MiniRoot() {
  std::string tmpl = (fs::temp_directory_path() / "tevra-root-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
  // mkdtemp creates the folder with mode 0700; 0755 lets programs that run as another user inside
  // the root pass through it.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // A constructor that throws gets no destructor call, so the mounts made so far are undone here.
  try {
    fs::create_directories(path_ / "usr");
    bind("/usr", path_ / "usr", true);
    for (const char* link : {"bin", "lib", "lib64", "sbin"}) {
      // The link target is relative, so it resolves to the root's own usr both inside the chroot
      // and from the host.
      fs::create_directory_symlink(fs::path("usr") / link, path_ / link);
    }
    for (const char* dir : {"etc", "tmp", "root", "var/lib/dpkg/info", "var/lib/dpkg/updates"}) {
      fs::create_directories(path_ / dir);
    }
  } catch (...) {
    unmount_all();
    if (mounts_below(path_).empty())
      fs::remove_all(path_);
    throw;
  }
}

MiniRoot::~MiniRoot() {
  unmount_all();
  // Never remove while something is still mounted: that would reach into the
  // running system's files.
  if (mounts_below(path_).empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

fs::path MiniRoot::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

void MiniRoot::expose(const fs::path& host_dir) {
  // Appending an absolute path would replace path_ altogether; without its leading slash, /tmp/x
  // lands at tmp/x below the root.
  auto target = path_ / host_dir.relative_path();
  fs::create_directories(target);
  bind(host_dir, target, false);
}

void MiniRoot::bind(const fs::path& source, const fs::path& target, bool read_only) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind mount " + source.string());
  }
  // Recorded before the remount, so that a failure there still leaves the mount to unmount_all().
  mounts_.push_back(target);
  // A first bind mount ignores MS_RDONLY; only a remount applies it.
  if (read_only &&
      ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "read-only " + target.string());
  }
}

void MiniRoot::unmount_all() noexcept {
  // Newest first, since a later mount may lie inside an earlier one.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
    if (::umount2(it->c_str(), 0) != 0)
      ::umount2(it->c_str(), MNT_DETACH);
  }
  mounts_.clear();
}

ProgressSpy::ProgressSpy() {
  tevra_installer::ProgressManager::reset();
  // The callback captures this, so it must not be called once the spy is gone.
  tevra_installer::ProgressManager::set_progress_callback(
      [this](int value, const std::string&) { positions_.push_back(value); });
}

ProgressSpy::~ProgressSpy() {
  tevra_installer::ProgressManager::reset();
}

}  // namespace tevra_test
