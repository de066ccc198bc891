#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tevra_test {

// Mount points at or below dir, from this process's mount table.
std::vector<std::string> mounts_below(const std::filesystem::path& dir);

// A small system root to run commands in through chroot: the running
// system's /usr mounted read-only (with the usr-merged links bin, lib, lib64
// and sbin) and writable folders of its own. Needs root.
class MiniRoot {
 public:
  MiniRoot();
  // Unmounts everything; removes the folder only when nothing stays mounted
  // below it.
  ~MiniRoot();
  MiniRoot(const MiniRoot&) = delete;
  MiniRoot& operator=(const MiniRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file inside the root (parents created) and returns its host path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  // Makes a folder of the running system visible, writable, at the same path
  // inside the root (a stub folder, so that PATH works inside and outside).
  void expose(const std::filesystem::path& host_dir);

 private:
  void bind(const std::filesystem::path& source, const std::filesystem::path& target,
            bool read_only);
  void unmount_all() noexcept;

  std::filesystem::path path_;
  std::vector<std::filesystem::path> mounts_;
};

// Collects the positions ProgressManager reports while alive.
class ProgressSpy {
 public:
  ProgressSpy();
  ~ProgressSpy();
  ProgressSpy(const ProgressSpy&) = delete;
  ProgressSpy& operator=(const ProgressSpy&) = delete;

  const std::vector<int>& positions() const { return positions_; }
  void clear() { positions_.clear(); }

 private:
  std::vector<int> positions_;
};

}  // namespace tevra_test
