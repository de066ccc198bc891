#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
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
  // Each folder holding a listed path that a shell pattern matches.
  void each_folder_matching(std::string_view pattern, const Each& each) const;
  // Each folder, and where `wanted` says so, each name in it.
  void each_name(const std::function<bool(const std::string& folder)>& wanted,
                 const std::function<void(std::string_view name)>& each) const;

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

// Many paths sought in one walk of a listing, whatever their number: the
// paths below a folder that end as an ending says or that a test takes,
// those a shell pattern matches, and those below a folder a pattern matches. Each path found is
// handed over once, with the tags of what found it. The work is that of the listing's folders, each
// as deep as it lies, and of its names, each as long as it is and as many times as sought folders
// and tests lie above it.
//   ListingSearch search;
//   search.add_below("opt/blobs", "/x.bin", 1);
//   search.add_pattern("usr/lib/x86_64-linux-gnu/libnss_files*", 2);
//   search.add_tree("usr/share/plymouth/themes/*", 4);
//   if (search.run(listing, most, each) > most) ...  // ran out
class ListingSearch {
 public:
  using Each = std::function<void(const std::string& path, unsigned tags)>;

  // Each path below the folder ("" for the top) that ends with `ending`
  // ("/ossl-modules/legacy.so", "" for any).
  void add_below(const std::string& folder, const std::string& ending, unsigned tag);
  // Each path below the folder that `takes` takes, given the path below it
  // ("x86_64-linux-gnu/libgcc_s.so.1").
  using Below = std::function<bool(std::string_view below)>;
  void add_below_if(const std::string& folder, Below takes, unsigned tag);
  // Each path the pattern matches, as ArchiveListing::each_matching.
  void add_pattern(std::string_view pattern, unsigned tag);
  // Each path the pattern matches, and each path below a folder it matches
  // (the paths `cp -r PATTERN` copies).
  void add_tree(std::string_view pattern, unsigned tag);
  // How many folders and names it tried; past `most` it stops.
  std::size_t run(const ArchiveListing& listing, std::size_t most, const Each& each) const;

 private:
  struct Sought {
    unsigned any = 0;  // the tags of those that take every path
    // The endings by their last name, with their tags.
    std::unordered_map<std::string, std::vector<std::pair<std::string, unsigned>>> endings;
    std::vector<std::pair<Below, unsigned>> taken_if;
  };
  struct Names {
    // The patterns by their plain start, with their tags.
    std::unordered_map<std::string, std::vector<std::pair<std::string, unsigned>>> by_start;
  };
  std::unordered_map<std::string, Sought> below_;
  std::unordered_map<std::string, Names> names_;
  // Patterns whose folder is a pattern too: the folder's and the name's.
  std::vector<std::tuple<std::string, std::string, unsigned>> folder_patterns_;
  // The patterns of folders whose paths are all sought, with the number of
  // parts of the folders they match.
  std::vector<std::tuple<std::string, std::size_t, unsigned>> tree_patterns_;
};

}  // namespace tevra_installer
