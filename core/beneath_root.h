#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_io.h"

namespace tevra_installer {

// A folder that files are written into, and read from, without ever following
// a symbolic link: each component of a path is opened beneath the folder on
// its own, and one that is a link (or no folder) stops the walk. What is laid
// there from a hostile source (links to "/", links in place of a folder) can
// then lead nowhere outside it, whatever order it comes in.
//   const BeneathRoot root(folder);
//   FileDescriptor out = root.create_file("etc/apt/sources.list", 0644);
//   root.create_link("etc/apt/trusted.gpg.d/k.gpg", "/usr/share/keyrings/k.gpg");
// Paths are relative to the folder; "." and ".." parts, and an empty path,
// are refused as no path.
class BeneathRoot {
 public:
  // Throws std::system_error where the folder cannot be opened (or is a link).
  explicit BeneathRoot(const std::filesystem::path& root);

  const std::filesystem::path& path() const { return path_; }

  // The folder at the path; `make` makes it and the missing folders above it
  // (mode 0755, whatever the umask). None where a component is a link or no
  // folder. Throws std::system_error on another failure.
  std::optional<FileDescriptor> folder(std::string_view path, bool make) const;
  // The same, made where a link or a file stands in the way of a component:
  // that is removed first (never what it leads to).
  FileDescriptor own_folder(std::string_view path) const;

  // A new file at the path in place of any file or link there, open for
  // writing; none where a folder above it is a link or no folder, or a
  // folder stands at the path.
  std::optional<FileDescriptor> create_file(std::string_view path, mode_t mode) const;
  // A symbolic link at the path, in place of any file or link there; false
  // where it cannot be made for the same reasons.
  bool create_link(std::string_view path, const std::string& target) const;
  // A regular file at the path, open for reading, every component a folder
  // and the file no link; none otherwise.
  std::optional<FileDescriptor> open_file(std::string_view path) const;
  // What stands at the path, a link not followed: none where nothing does,
  // or a folder above it is a link or no folder.
  std::optional<std::filesystem::file_type> kind(std::string_view path) const;
  // The text of the link at the path; none where no link stands there.
  std::optional<std::string> link_target(std::string_view path) const;

 private:
  // The parent folder of the path and the path's last name.
  std::optional<std::pair<FileDescriptor, std::string>> parent(std::string_view path,
                                                               bool make) const;

  std::filesystem::path path_;
  FileDescriptor root_;
};

}  // namespace tevra_installer
