#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/archive/apt_setup.h"
#include "core/archive/initramfs_sources.h"
#include "core/translator.h"

namespace tevra_installer {

// What the members of a tar stream take on a file system, kept per folder
// that holds them, so that what lands on each file system of any layout can
// be told once the layout is chosen.
class FolderBytes {
 public:
  // Adds bytes to a folder given relative to the top of the stream
  // ("usr/bin"; "" is the top).
  void add(const std::string& folder, std::int64_t bytes);
  // The bytes landing on the file system mounted at each of the mount points
  // ("/", "/var/"): those of the folders at or below it and not below a
  // deeper one of them. Folders below none of them count nowhere.
  std::map<std::string, std::int64_t> on_mountpoints(
      const std::vector<std::string>& mountpoints) const;
  std::int64_t total() const;

 private:
  std::unordered_map<std::string, std::int64_t> bytes_;
};

// A tar stream that GNU tar would not unpack whole, said for a person.
class TarDamage : public TranslatableError {
 public:
  using TranslatableError::TranslatableError;
};

// Reads a tar stream as GNU tar's extraction reads it from a pipe (tar -x -f -)
// without unpacking anything, and finds what would make that extraction fail
// or stop short: a header whose checksum or numbers are wrong, an extended
// header that is not well formed, a member name with "..", a member cut
// short, a hard link to no file unpacked before it, and a stream that stops
// without the two zero blocks that end every tar archive: tar unpacks such a
// stream without a word, though it may be the first part of one cut at a
// member's start. Formats: ustar, GNU (long names and links, old sparse
// members) and pax (extended and global headers). As tar does, it reads
// nothing after the end blocks and ignores an incomplete block at the very end.
//   TarWalk walk(archive_path);   // the path only names the archive
//   walk.feed(bytes, count);      // as the stream comes, in pieces of any size
//   walk.finish();                // at its end
//   walk.folders();               // what lands where
// feed and finish throw TarDamage.
class TarWalk {
 public:
  explicit TarWalk(std::string archive);
  // A walk for the apt set-up alone (the folders too, which cost nothing),
  // which keeps the files at the paths given as they come, besides those it
  // keeps anyway: a later pass over an archive whose first one met files
  // before what named them (AptSetup::missing), or whose configuration names
  // places outside the kept folders; `apt_sources` are read as sources there.
  TarWalk(std::string archive, const std::set<std::string>& apt_files,
          const std::set<std::string>& apt_sources = {});
  // A walk for the initramfs sources of an earlier one alone, which want
  // the data of some files once more (InitramfsSources::want_texts): they
  // are handed that data, and their members are counted, not added again.
  // Its reading may stop once it has ended, without finish().
  TarWalk(std::string archive, InitramfsSources initramfs);

  void feed(const unsigned char* data, std::size_t size);
  void finish();
  // Whether a walk for initramfs sources alone has all the data they want.
  bool ended() {
    ended_ = ended_ || (initramfs_only_ && !initramfs_.wants_more());
    return ended_;
  }

  const FolderBytes& folders() const { return folders_; }
  // What the initramfs the installation builds is made of.
  const InitramfsSources& initramfs() const { return initramfs_; }
  InitramfsSources take_initramfs() { return std::move(initramfs_); }
  // The packages the unpacked system's dpkg records as installed, from the
  // last var/lib/dpkg/status of the stream; none without one.
  const std::set<std::string>& installed_packages() const { return installed_packages_; }
  // The unpacked system's apt set-up.
  const AptSetup& apt_setup() const { return apt_setup_; }

 private:
  enum class Extended { None, LongName, LongLink, Pax, GlobalPax };

  void on_block(const unsigned char* block, std::uint64_t offset);
  void on_second_zero_block(const unsigned char* block);
  void on_header(const unsigned char* block, std::uint64_t offset);
  void on_member(const unsigned char* block, std::uint64_t offset, std::uint64_t size);
  void check_numbers(const unsigned char* block, std::uint64_t offset) const;
  void on_sparse_extension(const unsigned char* block);
  // Takes the data of the current member when the initramfs sources or the
  // list of installed packages want it.
  void collect_data(const std::string& path, unsigned char type, std::uint64_t size);
  // The next bytes of what is collected: an extended header or a member's data.
  void collect(const unsigned char* data, std::size_t count);
  void expect_extended(Extended kind, const unsigned char* block, std::uint64_t size,
                       std::uint64_t offset);
  void end_extended();
  // The values a pax header gives: size, path and link path.
  void read_pax_records(std::uint64_t offset, bool global);
  std::string member_name(const unsigned char* block) const;
  std::string link_name(const unsigned char* block) const;
  void check_hard_link(const std::string& target) const;
  // `link` is the link name of a hard or symbolic link, empty for another.
  void unpack(const std::string& name, unsigned char type, std::uint64_t size,
              const std::string& link, const MemberOwner& owner);
  // Who owns the member, as its header and the extended headers before it say.
  MemberOwner member_owner(const unsigned char* block) const;

  [[noreturn]] void refuse_header(std::uint64_t offset) const;
  [[noreturn]] void refuse_unended() const;
  [[noreturn]] void refuse(std::string text,
                           std::vector<std::pair<std::string, std::string>> values = {}) const;

  std::string archive_;
  bool apt_setup_only_ = false;
  bool initramfs_only_ = false;
  bool ended_ = false;
  FolderBytes folders_;
  InitramfsSources initramfs_;
  std::set<std::string> installed_packages_;
  AptSetup apt_setup_;
  // Whose data the member's is: dpkg's status alone, or the initramfs
  // sources and apt's set-up, each or both (a key file may be a file the
  // room rule reads too).
  bool wanted_status_ = false;
  bool wanted_initramfs_ = false;
  bool wanted_apt_key_ = false;
  std::int64_t members_ = 0;
  // Bytes of the stream taken so far.
  std::uint64_t offset_ = 0;
  // Zero blocks met where a header was due. tar stops at the first, and
  // reads one more block only to warn when that one is not zero; every tar
  // archive ends with two.
  int zero_blocks_ = 0;
  // A block met in pieces, and its length so far.
  std::array<unsigned char, 512> block_{};
  std::size_t filled_ = 0;
  // Bytes of the current member or extended header still to come, padding
  // included; the name of the last member begun, for a message.
  std::uint64_t to_skip_ = 0;
  std::string current_;
  // An old GNU sparse member whose map goes on in extension blocks; its data
  // comes after them.
  bool sparse_extensions_ = false;
  std::uint64_t sparse_data_ = 0;
  // The extended header being read, its name and content so far and what is
  // left of it.
  Extended extended_ = Extended::None;
  std::string extended_name_;
  std::string collected_;
  std::uint64_t to_collect_ = 0;
  std::uint64_t extended_offset_ = 0;
  // What extended headers say of the next member, and pax global headers of
  // every later one.
  std::optional<std::string> long_name_, long_link_;
  std::optional<std::string> pax_path_, pax_link_;
  std::optional<std::uint64_t> pax_size_;
  std::optional<std::uint64_t> global_size_;
  // Owners pax headers give: the next member's, and every later one's.
  std::map<std::string, std::string> pax_owner_, global_owner_;
  // Whether each path unpacked so far is a folder, by a 64-bit hash of the
  // path: a hard link needs one of them that is not. The hashes keep a system
  // of a hundred thousand files in a few megabytes, a fraction of what its
  // paths would take; a link to nothing passes only where its target's hash
  // is one of theirs, one chance in 10^14.
  std::unordered_map<std::size_t, bool> unpacked_;
};

}  // namespace tevra_installer
