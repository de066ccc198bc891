#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// The firmware files a kernel module names ("amdgpu/navi10_sos.bin"), as
// `modinfo -F firmware` prints them: the "firmware=" entries of its .modinfo
// section, in their order. The module's data is read as it streams past,
// without being kept: the modules are most of a system archive's bytes. What
// is kept is the ELF header, the section headers, which a linker writes at
// the end with the sections' names right before them, and each "firmware="
// met on the way with its place and what follows it, up to a zero byte or one
// byte past the longest name; the entries that lie in .modinfo are the names.
// 32- and 64-bit objects of either byte order are read, whatever machine this
// is. What a damaged module makes the reader keep is bounded: past the bounds
// it is read as unreadable.
//   ModuleFirmwareReader reader;
//   reader.feed(piece);  // the module's bytes in order, in pieces of any size
//   std::optional<std::vector<std::string>> names = reader.names();
class ModuleFirmwareReader {
 public:
  // What the "firmware=" met may keep, their texts and their places: a module
  // names a few hundred firmware files at the most (amdgpu 553, in 18 KB of
  // entries).
  static constexpr std::size_t kMostKept = 4 << 20;

  void feed(std::string_view piece);
  // None when the data is no ELF object whose sections can be read (a
  // compressed module, one cut short, one whose section names lie far from
  // its section headers), and for damage no module shows: an entry of
  // .modinfo longer than a path can be, which mkinitramfs's shell would split
  // into any number of names, or "firmware=" met past kMostKept. An object
  // without a .modinfo section names none.
  std::optional<std::vector<std::string>> names() const;

 private:
  // A "firmware=" in the data: where it starts, the byte before it, and the
  // text after it up to a zero byte, as far as it has come.
  struct Found {
    std::uint64_t at = 0;
    char before = 0;
    std::string value;
    bool ended = false;
  };
  void read_header();
  void keep_tail(std::string_view piece);
  void find_across(std::string_view piece);
  void find_in(std::string_view piece);
  void add(Found found, std::string_view piece);
  void extend(Found& found, std::string_view piece);
  void give_up();

  std::uint64_t size_ = 0;  // bytes fed
  bool unreadable_ = false;
  std::string head_;
  // The data from tail_from_ to tail_to_: the section headers and what lies
  // before them.
  std::optional<std::uint64_t> tail_from_;
  std::uint64_t tail_to_ = 0;
  std::string tail_;
  // The last bytes fed, where a "firmware=" may begin that the next piece
  // ends.
  std::string carry_;
  // In the order of their places; those before open_ have ended: a zero byte
  // ends every one still open, and the cap of length the earlier first.
  std::vector<Found> found_;
  std::size_t open_ = 0;
  std::size_t kept_ = 0;  // what found_ holds, about
};

// The same of a module's whole data.
std::optional<std::vector<std::string>> module_firmware(std::string_view module);

}  // namespace tevra_installer
