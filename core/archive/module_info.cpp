#include "core/archive/module_info.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tevra_installer {
namespace {

constexpr std::uint32_t kNoBits = 8;               // SHT_NOBITS: a section without data
constexpr std::uint16_t kIndexElsewhere = 0xffff;  // SHN_XINDEX
constexpr std::string_view kFirmware = "firmware=";
// The key of a built-in driver's firmware, after the driver's name.
constexpr std::string_view kBuiltinKey = ".firmware";
// The ELF header of either word size.
constexpr std::size_t kHead = 64;
// How far before the section headers their names are looked for: a linker
// writes them right before, a few hundred bytes of them.
constexpr std::uint64_t kNamesWindow = 4096;
// What is kept of the end at the most: the section headers of a module are a
// few kilobytes; an object of more sections is read as unreadable.
constexpr std::uint64_t kLargestTail = 1 << 20;
// No path is longer (PATH_MAX): a longer name cannot name a file.
constexpr std::size_t kLongestName = 4096;

// Fields of an ELF object read bounds-checked, in its byte order, from the
// parts of it that were kept; a field outside them reads as none.
class ElfReader {
 public:
  struct Part {
    std::uint64_t offset;
    std::string_view bytes;
  };
  ElfReader(std::array<Part, 2> parts, bool big_endian) : parts_(parts), big_(big_endian) {}

  std::optional<std::uint64_t> number(std::uint64_t offset, unsigned bytes) const {
    const auto field = range(offset, bytes);
    if (!field)
      return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      const auto byte = static_cast<unsigned char>((*field)[big_ ? i : bytes - 1 - i]);
      value = (value << 8) | byte;
    }
    return value;
  }

  std::optional<std::string_view> range(std::uint64_t offset, std::uint64_t size) const {
    for (const Part& part : parts_) {
      if (offset >= part.offset && offset - part.offset <= part.bytes.size() &&
          part.bytes.size() - (offset - part.offset) >= size)
        return part.bytes.substr(offset - part.offset, size);
    }
    return std::nullopt;
  }

 private:
  std::array<Part, 2> parts_;
  bool big_;
};

// Where the header and each section header keep what is read here.
struct Layout {
  unsigned word;  // 4 or 8: addresses, offsets and sizes
  std::uint64_t shoff, shentsize, shnum, shstrndx;
  std::uint64_t sh_type, sh_offset, sh_size, sh_link;
};
constexpr Layout kElf32{4, 32, 46, 48, 50, 4, 16, 20, 24};
constexpr Layout kElf64{8, 40, 58, 60, 62, 4, 24, 32, 40};

struct Section {
  std::uint32_t name = 0, type = 0, link = 0;
  std::uint64_t offset = 0, size = 0;
};

// The layout of an ELF header, none for data that is none.
const Layout* layout_of(std::string_view head) {
  if (head.size() < 16 || !head.starts_with("\x7f"
                                            "ELF"))
    return nullptr;
  const char elf_class = head[4], byte_order = head[5];
  if ((elf_class != 1 && elf_class != 2) || (byte_order != 1 && byte_order != 2))
    return nullptr;
  return elf_class == 1 ? &kElf32 : &kElf64;
}

// The places of "firmware=" in the text, found by its "=", the rarest of its
// bytes in a module's code and data, which memchr finds many bytes at a time.
template <typename Each>
void find_firmware_keys(std::string_view text, Each each) {
  constexpr std::size_t kEquals = kFirmware.size() - 1;
  const char* const start = text.data();
  const char* const end = start + text.size();
  for (const char* at = start + std::min(kEquals, text.size()); at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, '=', static_cast<std::size_t>(end - at)));
    if (!at)
      return;
    if (std::memcmp(at - kEquals, kFirmware.data(), kEquals) == 0)
      each(static_cast<std::size_t>(at - kEquals - start));
  }
}

}  // namespace

void ModuleFirmwareReader::feed(std::string_view piece) {
  if (unreadable_ || piece.empty()) {
    size_ += piece.size();
    return;
  }
  if (head_.size() < kHead) {
    head_.append(piece.substr(0, kHead - head_.size()));
    if (head_.size() == kHead)
      read_header();
  }
  keep_tail(piece);
  for (std::size_t index = open_; index < found_.size(); ++index)
    extend(found_[index], piece);
  find_across(piece);
  find_in(piece);
  while (open_ < found_.size() && found_[open_].ended)
    ++open_;
  carry_.append(piece.substr(piece.size() - std::min(piece.size(), kFirmware.size())));
  if (carry_.size() > kFirmware.size())
    carry_.erase(0, carry_.size() - kFirmware.size());
  size_ += piece.size();
  if (kept_ > kMostKept)
    give_up();
}

// Where the tail kept begins: before the section headers, by the window of
// their names.
void ModuleFirmwareReader::read_header() {
  const Layout* at = layout_of(head_);
  if (!at) {
    unreadable_ = true;
    return;
  }
  const ElfReader elf({ElfReader::Part{0, head_}, ElfReader::Part{0, {}}}, head_[5] == 2);
  const auto shoff = elf.number(at->shoff, at->word);
  if (!shoff) {
    unreadable_ = true;
    return;
  }
  tail_from_ = *shoff - std::min(*shoff, kNamesWindow);
  // An object of many sections keeps their number in the first section
  // header: the room for a large number is kept then. Section headers that
  // take more are not read, whatever the header says.
  const auto shentsize = elf.number(at->shentsize, 2);
  const auto shnum = elf.number(at->shnum, 2);
  const std::uint64_t headers =
      shnum && shentsize && *shnum > 0 ? *shnum * *shentsize : kLargestTail;
  tail_to_ = *shoff + std::min(headers, kLargestTail);
  // The pieces before this one lie in the header.
  if (*tail_from_ < size_)
    tail_.assign(head_, static_cast<std::size_t>(*tail_from_),
                 static_cast<std::size_t>(size_ - *tail_from_));
}

void ModuleFirmwareReader::keep_tail(std::string_view piece) {
  if (!tail_from_ || size_ + piece.size() <= *tail_from_ || size_ >= tail_to_)
    return;
  const std::uint64_t skip = *tail_from_ > size_ ? *tail_from_ - size_ : 0;
  tail_.append(piece.substr(static_cast<std::size_t>(skip),
                            static_cast<std::size_t>(tail_to_ - size_ - skip)));
}

// A "firmware=" that the last piece began and this one ends.
void ModuleFirmwareReader::find_across(std::string_view piece) {
  if (carry_.empty())
    return;
  const std::string joined = carry_ + std::string(piece.substr(0, kFirmware.size() - 1));
  const std::uint64_t joined_at = size_ - carry_.size();
  // One that starts at a full carry's first byte ended with it; that byte is
  // kept for the byte before the others.
  for (std::size_t start = carry_.size() == kFirmware.size() ? 1 : 0; start < carry_.size();
       ++start) {
    if (joined.compare(start, kFirmware.size(), kFirmware) == 0)
      add({.at = joined_at + start, .before = start > 0 ? joined[start - 1] : '\0'}, piece);
  }
}

void ModuleFirmwareReader::find_in(std::string_view piece) {
  find_firmware_keys(piece, [&](std::size_t at) {
    add({.at = size_ + at,
         .before = at > 0 ? piece[at - 1] : (carry_.empty() ? '\0' : carry_.back())},
        piece);
  });
}

// Past kMostKept nothing more is kept: a piece may hold a great many.
void ModuleFirmwareReader::add(Found found, std::string_view piece) {
  if (kept_ > kMostKept)
    return;
  kept_ += sizeof found;
  extend(found, piece);
  found_.push_back(std::move(found));
}

// The text after the key, from this piece, up to a byte past the longest
// name: a longer one tells damage just as well, and the keys of a damaged
// module may follow each other without a zero byte, each taking the rest.
void ModuleFirmwareReader::extend(Found& found, std::string_view piece) {
  if (found.ended)
    return;
  const std::uint64_t from = found.at + kFirmware.size() + found.value.size();
  if (from >= size_ + piece.size())
    return;
  const std::string_view rest =
      piece.substr(static_cast<std::size_t>(from - size_), kLongestName + 1 - found.value.size());
  const std::size_t end = std::min(rest.find('\0'), rest.size());
  found.value.append(rest.substr(0, end));
  kept_ += end;
  found.ended = end < rest.size() || found.value.size() > kLongestName;
}

// What was kept is let go: the module is read as unreadable.
void ModuleFirmwareReader::give_up() {
  unreadable_ = true;
  std::vector<Found>().swap(found_);
  std::string().swap(tail_);
}

std::optional<std::vector<std::string>> ModuleFirmwareReader::names() const {
  const Layout* at = layout_of(head_);
  if (unreadable_ || !at || head_.size() < kHead || !tail_from_)
    return std::nullopt;
  const ElfReader elf({ElfReader::Part{0, head_}, ElfReader::Part{*tail_from_, tail_}},
                      head_[5] == 2);
  const auto shoff = elf.number(at->shoff, at->word);
  const auto shentsize = elf.number(at->shentsize, 2);
  auto shnum = elf.number(at->shnum, 2);
  auto shstrndx = elf.number(at->shstrndx, 2);
  if (!shoff || !shentsize || !shnum || !shstrndx || *shentsize < at->sh_link + 4)
    return std::nullopt;
  const auto section = [&](std::uint64_t index) -> std::optional<Section> {
    if (index >= (std::uint64_t{1} << 32))
      return std::nullopt;
    const std::uint64_t start = *shoff + index * *shentsize;
    const auto name = elf.number(start, 4), type = elf.number(start + at->sh_type, 4),
               offset = elf.number(start + at->sh_offset, at->word),
               size = elf.number(start + at->sh_size, at->word),
               link = elf.number(start + at->sh_link, 4);
    if (!name || !type || !offset || !size || !link)
      return std::nullopt;
    return Section{static_cast<std::uint32_t>(*name), static_cast<std::uint32_t>(*type),
                   static_cast<std::uint32_t>(*link), *offset, *size};
  };
  // An object of many sections keeps their number, and the index of the
  // names' section, in the first section header.
  if (*shnum == 0 || *shstrndx == kIndexElsewhere) {
    const auto first = section(0);
    if (!first)
      return std::nullopt;
    if (*shnum == 0)
      shnum = first->size;
    if (*shstrndx == kIndexElsewhere)
      shstrndx = first->link;
  }
  // The section headers lie whole in what was kept.
  if (*shnum > kLargestTail / *shentsize || !elf.range(*shoff, *shnum * *shentsize))
    return std::nullopt;
  const auto names_section = section(*shstrndx);
  if (!names_section)
    return std::nullopt;
  const auto names = elf.range(names_section->offset, names_section->size);
  if (!names)
    return std::nullopt;

  std::vector<std::string> firmware;
  for (std::uint64_t index = 0; index < *shnum; ++index) {
    // The section headers lie in what was kept: each has a name.
    const auto name_at = *elf.number(*shoff + index * *shentsize, 4);
    if (name_at >= names->size())
      continue;
    const std::string_view name = names->substr(name_at);
    if (name.substr(0, name.find('\0')) != ".modinfo")
      continue;
    const auto each = section(index);
    if (!each)
      return std::nullopt;
    if (each->type == kNoBits)
      continue;
    if (each->offset > size_ || size_ - each->offset < each->size)
      return std::nullopt;
    // The entries of .modinfo end with a zero byte: one begins at the
    // section's start or after one.
    const std::uint64_t end = each->offset + each->size;
    for (const Found& found : found_) {
      if (found.at < each->offset || found.at + kFirmware.size() >= end ||
          (found.at != each->offset && found.before != '\0'))
        continue;
      const std::string value =
          found.value.substr(0, static_cast<std::size_t>(end - found.at - kFirmware.size()));
      if (value.size() > kLongestName)
        return std::nullopt;
      if (!value.empty())
        firmware.push_back(value);
    }
  }
  return firmware;
}

std::optional<std::vector<std::string>> module_firmware(std::string_view module) {
  ModuleFirmwareReader reader;
  reader.feed(module);
  return reader.names();
}

// add_builtin_firmware: tr '\0' '\n' < modules.builtin.modinfo | grep -E
// '^[^=]*\.firmware=' | sed -n 's/\.firmware=/\t/p' | while read -r
// builtin_modname firmware.
void BuiltinFirmwareReader::feed(std::string_view piece) {
  constexpr std::string_view kEnds("\0\n", 2);
  while (!piece.empty() && !overflowed_) {
    const std::size_t end = std::min(piece.find_first_of(kEnds), piece.size());
    take(piece.substr(0, end));
    if (end == piece.size())
      return;
    end_entry();
    piece.remove_prefix(end + 1);
  }
}

void BuiltinFirmwareReader::take(std::string_view part) {
  if (part_ == Part::Key) {
    const std::size_t equals = std::min(part.find('='), part.size());
    take_key(part.substr(0, equals));
    if (equals == part.size())
      return;
    part.remove_prefix(equals + 1);
    // A module's name before the key: "r8169.firmware".
    part_ = key_size_ > kBuiltinKey.size() && key_end_ == kBuiltinKey ? Part::Name : Part::Rest;
  }
  if (part_ == Part::Name)
    take_name(part);
}

void BuiltinFirmwareReader::take_key(std::string_view part) {
  key_size_ += part.size();
  key_end_.append(part.substr(part.size() - std::min(part.size(), kBuiltinKey.size())));
  if (key_end_.size() > kBuiltinKey.size())
    key_end_.erase(0, key_end_.size() - kBuiltinKey.size());
}

// read drops the blanks around the name; a name longer than a path names
// nothing.
void BuiltinFirmwareReader::take_name(std::string_view part) {
  for (const char byte : part) {
    if (byte != ' ' && byte != '\t') {
      name_ += blanks_;
      name_.push_back(byte);
      blanks_.clear();
      if (name_.size() > kLongestName) {
        part_ = Part::Rest;
        return;
      }
    } else if (!name_.empty() && name_.size() + blanks_.size() <= kLongestName) {
      // More blanks make a name too long if another byte follows them.
      blanks_.push_back(byte);
    }
  }
}

void BuiltinFirmwareReader::end_entry() {
  if (has_name()) {
    kept_ += sizeof(std::string) + name_.size();
    names_.push_back(name_);
  }
  if (kept_ > kMostKept) {
    overflowed_ = true;
    std::vector<std::string>().swap(names_);
  }
  part_ = Part::Key;
  key_size_ = 0;
  key_end_.clear();
  name_.clear();
  blanks_.clear();
}

bool BuiltinFirmwareReader::has_name() const {
  return part_ == Part::Name && !name_.empty();
}

// An entry the file's end cuts short counts too.
std::optional<std::vector<std::string>> BuiltinFirmwareReader::names() const {
  if (overflowed_)
    return std::nullopt;
  std::vector<std::string> names = names_;
  if (has_name())
    names.push_back(name_);
  return names;
}

}  // namespace tevra_installer
