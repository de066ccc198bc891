#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tevra_installer {

// The paths of a system archive's members but its folders, so that what a
// shell word of a hook may name can be found: each folder once, and each
// name in it. Paths are given as ArchiveTree lands them, relative to the
// archive's top ("usr/lib/x86_64-linux-gnu/libc.so.6"); a path given twice
// is listed twice. What a damaged archive's names take is bounded: past
// kMostKept no more are listed, and the listing has overflowed.
//   ArchiveListing listing;
//   listing.add(path);  // every member but a folder
//   listing.each_matching("usr/lib/x86_64-linux-gnu/libnss_files*", each);
//   listing.each_below("opt/blobs", "/x.bin", each);
class ArchiveListing {
 public:
  using Each = std::function<void(const std::string& path)>;
  // A system of a million files takes about 70 MB.
  static constexpr std::size_t kMostKept = 128 << 20;

  void add(std::string_view path);
  bool overflowed() const { return overflowed_; }
  // Each path a shell pattern matches, as the shell expands it: a part of
  // the pattern matches a name in one folder, and a name starting with "."
  // only where the part starts with one. Returns how many folders and names
  // it tried.
  std::size_t each_matching(std::string_view pattern, const Each& each) const;
  // Each path below the folder ("" for the top) that ends with `ending`
  // ("/ossl-modules/legacy.so", "" for any).
  void each_below(std::string_view folder, std::string_view ending, const Each& each) const;
  // Each folder holding a listed path that a shell pattern matches.
  void each_folder_matching(std::string_view pattern, const Each& each) const;

 private:
  struct Name {
    std::uint32_t folder;
    std::uint32_t at;
    std::uint32_t size;
  };
  void sort() const;
  void each_in(std::uint32_t folder, const std::function<void(std::string_view name)>& each) const;

  std::unordered_map<std::string, std::uint32_t> folder_index_;
  std::vector<const std::string*> folders_;
  std::string names_;
  mutable std::vector<Name> entries_;
  mutable bool sorted_ = true;
  std::size_t kept_ = 0;
  bool overflowed_ = false;
};

}  // namespace tevra_installer
