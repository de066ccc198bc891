#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// Who owns a member of a tar archive, and its permissions, as its header (and
// a pax header before it) records them.
struct MemberOwner {
  unsigned mode = 0644;
  std::uint64_t uid = 0, gid = 0;
  // Empty where the archive records no name.
  std::string user, group;
};

// The apt set-up of the system a system archive unpacks to, read from its
// members as tar unpacks them (a later member of a path takes the place of an
// earlier one), so that apt itself can be run on a copy of it before any disk
// is written (write_to):
// - everything below etc/apt: configuration, sources, the keys it trusts;
// - the key files the entries of its sources name (Signed-By), wherever they
//   lie, and where the links among them lead;
// - the CA certificates its https method trusts
//   (etc/ssl/certs/ca-certificates.crt);
// - dpkg's foreign architectures (var/lib/dpkg/arch), for which apt fetches
//   package lists too.
// The walk is one pass, so what these may need is kept as it comes: every
// file below etc/apt and usr/share/keyrings, where key files lie by
// convention, and any other file an entry or a link read before it names. A
// file elsewhere that comes before what names it cannot be had; missing()
// names it.
//   AptSetup setup;
//   setup.add_member(path, type, link, owner);   // every member, type as in tar
//   if (setup.wants_data(path, size)) {
//     setup.start_data(path);
//     setup.add_data(piece); ...                // in order, in pieces of any size
//     setup.end_data();
//   }
//   setup.finish(unpacked);  // whether a path is a file of the archive
//   setup.write_to(root, {.readable_by = apt_uid});
// Paths are given relative to the archive's top, without "." parts.
class AptSetup {
 public:
  // The largest key file whose data is taken: keyrings are some kilobytes,
  // but one that merges many vendors' keys may take tens of megabytes.
  static constexpr std::uint64_t kLargestFile = 64ull << 20;
  // The largest of apt's other files (configuration, sources, preferences):
  // a few kilobytes each, and apt reads a large one slowly.
  static constexpr std::uint64_t kLargestSetting = 1ull << 20;
  // The most kept of all files together: etc/apt of a desktop system holds
  // some hundred kilobytes.
  static constexpr std::uint64_t kLargestKept = 128ull << 20;
  // The most members kept: etc/apt of a desktop system holds some dozens.
  static constexpr std::size_t kMostMembers = 20000;

  // The largest file at the path whose data is taken.
  std::uint64_t largest_file(const std::string& path) const;

  // `link` is a symbolic link's target as the archive stores it, or the path
  // of a hard link's file as the other paths are given; empty for any other
  // member.
  void add_member(const std::string& path, unsigned char type, const std::string& link = {},
                  const MemberOwner& owner = {});
  // Whether the data of a regular file at the path is wanted.
  bool wants_data(const std::string& path, std::uint64_t size);
  void start_data(const std::string& path);
  void add_data(std::string_view piece);
  void end_data();
  // Once every member is in: `unpacked` tells whether the archive holds a
  // file at a path, for the files entries name and nothing kept.
  void finish(const std::function<bool(const std::string&)>& unpacked);

  // Files apt would read that the archive holds where they could not be
  // kept: before what names them, or past the bounds above.
  const std::set<std::string>& missing() const { return missing_; }
  // Whether the archive holds more members to keep than kMostMembers: the
  // set-up is then not whole.
  bool too_many() const { return too_many_; }
  // Keeps the files (or what lies below the folders) at the paths wherever
  // they come: for a later pass over the archive, those missing() names, or
  // those the archive's configuration names outside the kept folders.
  void keep(const std::set<std::string>& paths);
  // Reads the files at the paths (or below the folders), wherever they lie,
  // as sources whose entries name key files: where the archive's
  // configuration puts its sources (Dir::Etc::sourceparts).
  void read_sources_in(const std::set<std::string>& paths);
  // Whether the file or folder at the path is kept, as far as the walk goes.
  bool keeps(const std::string& path) const { return is_kept(path); }
  // The places read as sources besides etc/apt's own.
  const std::set<std::string>& sources_places() const { return sources_places_; }
  // The key files the entries name (Signed-By), wherever they lie.
  const std::set<std::string>& key_files() const { return key_files_; }
  // dpkg's foreign architectures, in its order.
  std::vector<std::string> foreign_architectures() const;
  // Whether the archive holds the CA certificates apt's https method trusts.
  bool has_ca_certificates() const;
  // The files apt reads, by their paths, each with the bytes of the file it
  // leads to; for tests.
  std::map<std::string, std::string> files() const;

  struct WriteOptions {
    // The user apt runs as: the files and folders that only a program run as
    // root reads in the unpacked system (apt's configuration and sources, not
    // its keys, which its methods read as their own user) are made readable
    // for it. Where the process is not root, owners stay its own.
    std::optional<std::uint32_t> readable_by;
  };
  // Writes the kept members below `root` as tar would unpack them there, the
  // owners by their names as this machine knows them (else their numbers),
  // each link as the archive holds it, so that it leads where it leads in the
  // unpacked system once `root` is "/". Nothing is written through a link: a
  // member below a link, which tar would not unpack either where the link
  // leads out, is left out. Returns the paths written.
  std::vector<std::string> write_to(const std::filesystem::path& root,
                                    const WriteOptions& options) const;

 private:
  enum class Kind { File, Folder, Link };
  struct Member {
    Kind kind = Kind::File;
    // A file's bytes, or the path a link leads to (a hard link's as it is).
    std::string bytes_or_target;
    // A symbolic link's target as the archive holds it.
    std::string link_text;
    bool hard = false;
    MemberOwner owner;
  };
  bool is_kept(const std::string& path) const;
  // Whether apt reads the file as a list of sources.
  bool is_sources_file(const std::string& path) const;
  void name(const std::string& path);
  // The member a path leads to through links; none where it is not kept.
  const Member* resolved(const std::string& path) const;
  // Whether apt's methods, not apt itself, read the file at the path: its keys.
  bool is_key_file(const std::string& path) const;
  void add_named_keys(const std::string& path, std::string_view text);

  std::map<std::string, Member> members_;
  std::string current_;
  std::uint64_t kept_bytes_ = 0;
  bool too_many_ = false;
  // Files and folders outside the kept folders that entries and links read so
  // far name.
  std::set<std::string> named_;
  // Key files entries name, wherever they lie.
  std::set<std::string> key_files_;
  // Files the bounds left out.
  std::set<std::string> too_large_;
  std::set<std::string> missing_;
  std::set<std::string> sources_places_;
};

}  // namespace tevra_installer
