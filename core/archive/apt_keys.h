#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevra_installer {

// The keys apt trusts on the system a system archive unpacks to, for a
// package source that names no keys of its own: those of etc/apt/trusted.gpg
// and of the files in etc/apt/trusted.gpg.d whose names end in ".gpg" or
// ".asc", as apt reads them. A key file there that is a link counts the file
// it leads to where the archive holds it in etc/apt or usr/share/keyrings.
// As tar makes it, a later member of a path takes the place of an earlier one.
//   AptKeys keys;
//   keys.add_member(path, type, size, link);   // every member, type as in tar
//   if (keys.wants_data(path, size)) {
//     keys.start_data(path);
//     keys.add_data(piece); ...                // in order, in pieces of any size
//     keys.end_data();
//   }
//   keys.files();  // {{"etc/apt/trusted.gpg.d/debian.asc", "-----BEGIN PGP..."}}
// Paths are given relative to the archive's top, without "." parts.
class AptKeys {
 public:
  // The largest key file whose data is taken; a keyring is some kilobytes.
  static constexpr std::uint64_t kLargestKeyFile = 4 << 20;

  // `link` is a symbolic link's target as the archive stores it, or the path
  // of a hard link's file as the other paths are given; empty for any other
  // member.
  void add_member(const std::string& path, unsigned char type, const std::string& link = {});
  // Whether the data of a regular file at the path is wanted.
  bool wants_data(const std::string& path, std::uint64_t size) const;
  void start_data(const std::string& path);
  void add_data(std::string_view piece);
  void end_data();

  // The key files apt reads, by their paths, each with the bytes of the file
  // it leads to, in the order of their paths.
  std::vector<std::pair<std::string, std::string>> files() const;

 private:
  // What a path holds: the bytes of a file, or where a link leads.
  struct Member {
    bool is_link = false;
    std::string bytes_or_target;
  };
  std::map<std::string, Member> members_;
  std::string current_;
};

}  // namespace tevra_installer
