#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive/apt_config.h"

namespace tevra_installer {

// What the apt of the system a system archive unpacks to checks a package
// source's Release with, read from the archive's members as tar unpacks them
// (a later member of a path takes the place of an earlier one):
// - the keys it trusts for a source whose entries name none:
//   etc/apt/trusted.gpg and the files in etc/apt/trusted.gpg.d whose names
//   end in ".gpg" or ".asc";
// - the entries of etc/apt/sources.list.d for the source's address and suite,
//   whose Signed-By then gives the keys instead;
// - its configuration (etc/apt/apt.conf.d, etc/apt/apt.conf) for the dates.
// The walk is one pass, so what these may need is kept as it comes: every
// file below etc/apt and usr/share/keyrings, where key files lie by
// convention, and any other file an entry read before it names. A key file
// elsewhere that comes before the entry naming it cannot be had; the archive
// is told so (SourceKeys::Problem::NotKept).
//   AptKeys keys;
//   keys.add_member(path, type, link);   // every member, type as in tar
//   if (keys.wants_data(path, size)) {
//     keys.start_data(path);
//     keys.add_data(piece); ...                // in order, in pieces of any size
//     keys.end_data();
//   }
//   keys.finish(unpacked);  // whether a path is a file of the archive
//   keys.files();  // {{"etc/apt/trusted.gpg.d/debian.asc", "-----BEGIN PGP..."}}
//   keys.source_keys("http://deb.example/debian", "bookworm");
// Paths are given relative to the archive's top, without "." parts.
class AptKeys {
 public:
  // The largest file whose data is taken; a keyring is some kilobytes.
  static constexpr std::uint64_t kLargestKeyFile = 4 << 20;
  // The most kept of all files together: etc/apt of a desktop system holds
  // some hundred kilobytes.
  static constexpr std::uint64_t kLargestKept = 64 << 20;

  // `link` is a symbolic link's target as the archive stores it, or the path
  // of a hard link's file as the other paths are given; empty for any other
  // member.
  void add_member(const std::string& path, unsigned char type, const std::string& link = {});
  // Whether the data of a regular file at the path is wanted.
  bool wants_data(const std::string& path, std::uint64_t size) const;
  void start_data(const std::string& path);
  void add_data(std::string_view piece);
  void end_data();
  // Once every member is in: `unpacked` tells whether the archive holds a
  // file at a path, for the key files entries name and nothing kept.
  void finish(const std::function<bool(const std::string&)>& unpacked);

  // The key files apt reads of trusted.gpg and trusted.gpg.d, by their paths,
  // each with the bytes of the file it leads to, in the order of their paths.
  std::vector<std::pair<std::string, std::string>> files() const;

  // The keys apt checks a package source's Release with.
  struct SourceKeys {
    enum class Problem {
      None,
      // An entry's Signed-By is neither key files nor fingerprints: apt
      // reads no package source at all.
      InvalidSignedBy,
      // Two entries, or an entry and the installer's line, give the source
      // different Signed-By values: apt reads no package source at all.
      Conflicting,
      // A key file Signed-By names is not in the archive.
      Missing,
      // A key file Signed-By names is in the archive, where the walk could
      // not keep it.
      NotKept,
    };
    // The entry whose Signed-By gives the keys ("etc/apt/sources.list.d/
    // vendor.sources:1"); empty where apt takes those it trusts (files()).
    std::string entry;
    // Each keyring by a name and its bytes; a name that ends in ".asc" marks
    // ASCII armour.
    std::vector<std::pair<std::string, std::string>> keyrings;
    // Where Signed-By names fingerprints: only a signature by one of these
    // keys counts (a "!" at the end: that key itself, not a subkey of it).
    std::vector<std::string> fingerprints;
    Problem problem = Problem::None;
    // The key file a problem concerns, or the other entry of a conflict.
    std::string problem_file;
  };
  // For the repository at the address (as the installer writes it into the
  // sources list, which apt reads before sources.list.d) and the suite.
  SourceKeys source_keys(const std::string& address, const std::string& suite) const;

  // How the archive's apt judges the dates of a Release.
  AptDateChecks date_checks() const;

 private:
  // What a path holds: the bytes of a file, or where a link leads.
  struct Member {
    bool is_link = false;
    std::string bytes_or_target;
  };
  bool is_kept(const std::string& path) const;
  // The bytes of the file a path leads to, through links; none where it
  // is not kept.
  const std::string* bytes_at(const std::string& path) const;
  // The files apt reads of a folder, by their paths, in apt's order.
  std::vector<std::pair<std::string, const std::string*>> folder_files(
      std::string_view folder, bool (*reads)(std::string_view)) const;

  std::map<std::string, Member> members_;
  std::string current_;
  std::uint64_t kept_bytes_ = 0;
  // Files outside the kept folders that entries read so far name.
  std::set<std::string> named_;
  // Files entries name that the archive holds where they were not kept.
  std::set<std::string> not_kept_;
};

}  // namespace tevra_installer
