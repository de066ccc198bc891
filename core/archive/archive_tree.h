#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// The paths a system archive makes, as few bytes each as can tell them
// apart: enough to follow a path of the installed system through its
// symbolic and hard links to the file it leads to, as a program that opens
// it there would, without keeping the archive's names.
//   ArchiveTree tree;
//   tree.add("usr/lib/firmware/a.fw", '2', 0, "/usr/share/blobs/a.bin");  // every member
//   tree.add("usr/share/blobs/a.bin", '0', 4096);
//   tree.resolve("lib/firmware/a.fw");  // {"usr/share/blobs/a.bin", 4096} with "lib" -> "usr/lib"
// Paths are given as the walk gives them: relative to the archive's top,
// without "." parts. A later member of a path takes the place of an earlier
// one, as tar makes it, and a member below a link the archive made at its
// top lands where the link leads, as tar opens it: "lib/firmware/a.fw" in
// usr/lib/firmware where "lib" links to "usr/lib", as on a system whose /usr
// is merged.
class ArchiveTree {
 public:
  // `type` as tar's ('0' a file, '1' a hard link, '2' a symbolic link, '5' a
  // folder); `link` is a symbolic link's target as stored, or the path of a
  // hard link's file as the other paths are given.
  void add(std::string_view path, unsigned char type, std::int64_t bytes,
           std::string_view link = {});

  struct File {
    std::string path;  // where it is reached, its links followed
    std::int64_t bytes = 0;
    // The member whose data it is: for a hard link, its file's.
    std::string stored;
  };
  // The file the path leads to, following the symbolic links of its parts
  // and of itself (40 at the most, as the kernel) and a hard link to its
  // file; none where it leads to no file. A hard link is a file of its own
  // at its own path, with its file's bytes.
  std::optional<File> resolve(std::string_view path) const;
  // The path with every symbolic link on it followed, as the kernel walks it
  // from the root of the installed system: a relative target from the link's
  // folder, an absolute one from the root, ".." from where the walk stands.
  // None for a loop.
  std::optional<std::string> follow_symbolic(std::string_view path) const;
  // Where a member of the path lands, as the links at the top lead it.
  std::string landing(std::string_view path) const;
  // The place of the last member that lands at the path, counted from 0 in
  // the order they were added; none where none does.
  std::optional<std::uint32_t> place(std::string_view landed) const;

 private:
  struct Entry {
    std::size_t hash = 0;
    std::int64_t bytes = 0;
    std::uint32_t order = 0;  // the member's place, for the later of two
    std::uint32_t link = 0;   // links_ index of a link's target
    unsigned char type = '0';
  };
  const Entry* find(std::string_view path) const;
  const Entry* find_hash(std::size_t hash) const;
  void sort() const;

  mutable std::vector<Entry> entries_;
  mutable bool sorted_ = true;
  std::vector<std::string> links_;
  // The links at the top to folders within it, by name, with their targets.
  std::map<std::string, std::string, std::less<>> top_links_;
};

}  // namespace tevra_installer
