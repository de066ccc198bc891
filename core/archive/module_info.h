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
  // without a .modinfo section names none; of several, modinfo reads the
  // first.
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

// The firmware the drivers built into a kernel name, as mkinitramfs's
// add_builtin_firmware reads modules.builtin.modinfo: the file's entries
// ("r8169.firmware=rtl_nic/rtl8168h-2.fw"), each ended by a zero byte or a
// line's end, whose key, up to the first "=", is a module's "firmware"; the
// name is the rest without the blanks around it. The file is read as it
// streams past, whatever its size; a name longer than a path can be names no
// file and is left out.
//   BuiltinFirmwareReader reader;
//   reader.feed(piece);  // the file's bytes in order, in pieces of any size
//   std::optional<std::vector<std::string>> names = reader.names();
class BuiltinFirmwareReader {
 public:
  // What the names may take: a kernel's built-in drivers name a few dozen.
  static constexpr std::size_t kMostKept = ModuleFirmwareReader::kMostKept;

  void feed(std::string_view piece);
  // None where the names take more than kMostKept.
  std::optional<std::vector<std::string>> names() const;

 private:
  enum class Part { Key, Name, Rest };
  void take(std::string_view part);
  void take_key(std::string_view part);
  void take_name(std::string_view part);
  void end_entry();
  bool has_name() const;

  Part part_ = Part::Key;
  // The key's length so far and its last bytes, enough to tell ".firmware".
  std::size_t key_size_ = 0;
  std::string key_end_;
  std::string name_;
  // Blanks after the name's last other byte, kept until another comes.
  std::string blanks_;
  bool overflowed_ = false;
  std::vector<std::string> names_;
  std::size_t kept_ = 0;
};

// What ldd lists for a program or a shared library, as far as the object
// itself says it: the libraries its dynamic section needs (DT_NEEDED,
// "libc.so.6"), the folders it names to look for them (DT_RUNPATH, or
// DT_RPATH without one: "$ORIGIN/../lib") and its program interpreter
// ("/lib64/ld-linux-x86-64.so.2").
struct ProgramLibraries {
  // Whether the names could be read: false for a dynamic object whose names
  // lie outside what was kept or past its end, or take more than that.
  bool readable = true;
  std::vector<std::string> needed;
  std::vector<std::string> folders;
  std::string interpreter;
};

// Reads ProgramLibraries from an object's data as it streams past. What is
// kept is the object's start, where a linker writes the program headers and,
// before the code, the names of the dynamic section: up to the end of the
// segment loaded first, at most kMostKept; and the dynamic section itself.
// 32- and 64-bit objects of either byte order are read, whatever machine this
// is.
//   ProgramLibrariesReader reader;
//   reader.feed(piece);  // the object's bytes in order, in pieces of any size
//   std::optional<ProgramLibraries> libraries = reader.libraries();
//   reader.reset();      // for the next object, its buffer kept
class ProgramLibrariesReader {
 public:
  // The largest programs and libraries of a desktop system end their names
  // within 8 MB (node's at 7.3 MB, libLLVM's at 4.2 MB).
  static constexpr std::size_t kMostKept = 8 << 20;
  // The largest dynamic section read: a program's has a few dozen entries.
  static constexpr std::size_t kLargestDynamic = 1 << 20;

  void feed(std::string_view piece);
  void reset();
  // None for data ldd lists nothing for: no ELF program or shared object,
  // or one without a dynamic section (a static program).
  std::optional<ProgramLibraries> libraries() const;

 private:
  struct Segment {
    std::uint64_t offset = 0, address = 0, size = 0;
  };
  void read_headers();
  std::optional<std::string> text_at(std::uint64_t offset) const;

  std::uint64_t size_ = 0;  // bytes fed
  enum class State { Head, Headers, Reading, None, Unreadable };
  State state_ = State::Head;
  std::string front_;
  std::uint64_t front_end_ = kMostKept;
  std::vector<Segment> loads_;
  Segment dynamic_segment_;
  Segment interpreter_;
  std::string dynamic_;
  std::uint64_t dynamic_at_ = 0;
};

// The same of a module's whole data.
std::optional<std::vector<std::string>> module_firmware(std::string_view module);

}  // namespace tevra_installer
