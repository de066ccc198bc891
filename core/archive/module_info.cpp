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
constexpr std::string_view kModinfo = ".modinfo";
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

// Where the header and each program header keep what ldd reads, and a
// program header's least size.
struct ProgramLayout {
  std::uint64_t phoff, phentsize, phnum;
  std::uint64_t p_offset, p_vaddr, p_filesz;
  std::uint64_t header_size;
};
constexpr ProgramLayout kProgram32{28, 42, 44, 4, 8, 16, 32};
constexpr ProgramLayout kProgram64{32, 54, 56, 8, 16, 32, 56};
// Kinds of objects (e_type), of program headers (p_type) and of dynamic
// section entries (d_tag) ldd reads.
constexpr std::uint64_t kExecutable = 2, kShared = 3;
constexpr std::uint64_t kLoad = 1, kDynamicSegment = 2, kInterpreterSegment = 3;
constexpr std::uint64_t kNeeded = 1, kStrtab = 5, kRpath = 15, kRunpath = 29;
// Program headers take a few hundred bytes; more than this is no object.
constexpr std::uint64_t kLargestProgramHeaders = 1 << 16;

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
    const std::string_view name = names->substr(name_at, kModinfo.size() + 1);
    if (name.substr(0, name.find('\0')) != kModinfo)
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
    // modinfo reads the first section of the name: a damaged module may
    // have thousands over the same entries.
    return firmware;
  }
  return firmware;
}

// Objects follow each other: what the last one kept is cleared, not
// freed.
void ProgramLibrariesReader::reset() {
  size_ = 0;
  state_ = State::Head;
  front_.clear();
  front_end_ = kMostKept;
  loads_.clear();
  dynamic_segment_ = {};
  interpreter_ = {};
  dynamic_.clear();
  dynamic_at_ = 0;
}

void ProgramLibrariesReader::feed(std::string_view piece) {
  if (state_ == State::None || state_ == State::Unreadable || piece.empty()) {
    size_ += piece.size();
    return;
  }
  if (size_ < front_end_)
    front_.append(piece.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), front_end_ - size_))));
  // The piece that brings the program headers may bring the dynamic section.
  if (state_ == State::Head || state_ == State::Headers)
    read_headers();
  const std::uint64_t from = dynamic_segment_.offset, to = from + dynamic_segment_.size;
  if (state_ == State::Reading && size_ + piece.size() > from && size_ < to) {
    const std::uint64_t skip = from > size_ ? from - size_ : 0;
    if (dynamic_.empty())
      dynamic_at_ = size_ + skip;
    dynamic_.append(
        piece.substr(static_cast<std::size_t>(skip), static_cast<std::size_t>(to - size_ - skip)));
  }
  size_ += piece.size();
}

// Once the program headers have come: where the segments lie, and how much
// of the start is kept. Until then everything up to kMostKept is.
void ProgramLibrariesReader::read_headers() {
  if (front_.size() < kHead)
    return;
  const Layout* at = layout_of(front_);
  const ElfReader elf({ElfReader::Part{0, front_}, ElfReader::Part{0, {}}}, front_[5] == 2);
  const auto type = elf.number(16, 2);
  if (!at || !type || (*type != kExecutable && *type != kShared)) {
    state_ = State::None;
    return;
  }
  const ProgramLayout& program = at->word == 4 ? kProgram32 : kProgram64;
  const auto phoff = elf.number(program.phoff, at->word);
  const auto phentsize = elf.number(program.phentsize, 2);
  const auto phnum = elf.number(program.phnum, 2);
  if (!phoff || !phentsize || !phnum || *phentsize < program.header_size ||
      *phnum * *phentsize > kLargestProgramHeaders || *phoff > kMostKept - kLargestProgramHeaders) {
    state_ = State::Unreadable;
    return;
  }
  const std::uint64_t headers_end = *phoff + *phnum * *phentsize;
  state_ = State::Headers;
  if (front_.size() < headers_end)
    return;
  bool dynamic = false;
  for (std::uint64_t index = 0; index < *phnum; ++index) {
    const std::uint64_t base = *phoff + index * *phentsize;
    const Segment segment{*elf.number(base + program.p_offset, at->word),
                          *elf.number(base + program.p_vaddr, at->word),
                          *elf.number(base + program.p_filesz, at->word)};
    const std::uint64_t kind = *elf.number(base, 4);
    if (kind == kLoad)
      loads_.push_back(segment);
    else if (kind == kDynamicSegment)
      dynamic_segment_ = segment, dynamic = true;
    else if (kind == kInterpreterSegment)
      interpreter_ = segment;
  }
  if (!dynamic) {
    state_ = State::None;
    return;
  }
  if (dynamic_segment_.size > kLargestDynamic) {
    state_ = State::Unreadable;
    return;
  }
  // The segment loaded first holds the names, before the code.
  std::uint64_t end = headers_end;
  if (const auto first =
          std::min_element(loads_.begin(), loads_.end(),
                           [](const Segment& a, const Segment& b) { return a.offset < b.offset; });
      first != loads_.end())
    end = std::max(end, first->offset + std::min(first->size, std::uint64_t{kMostKept}));
  if (interpreter_.size > 0 && interpreter_.size < kLongestName)
    end = std::max(end, interpreter_.offset + interpreter_.size);
  front_end_ = std::min<std::uint64_t>(end, kMostKept);
  front_.reserve(static_cast<std::size_t>(front_end_));
  state_ = State::Reading;
}

// The text from the offset to a zero byte, in what was kept.
std::optional<std::string> ProgramLibrariesReader::text_at(std::uint64_t offset) const {
  for (const auto& [start, bytes] :
       {std::pair<std::uint64_t, std::string_view>{0, front_},
        std::pair<std::uint64_t, std::string_view>{dynamic_at_, dynamic_}}) {
    if (offset < start || offset - start >= bytes.size())
      continue;
    const std::string_view rest = bytes.substr(static_cast<std::size_t>(offset - start));
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos || end > kLongestName)
      return std::nullopt;
    return std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

std::optional<ProgramLibraries> ProgramLibrariesReader::libraries() const {
  if (state_ != State::Reading && state_ != State::Unreadable)
    return std::nullopt;
  const ProgramLibraries unreadable{.readable = false};
  if (state_ == State::Unreadable || size_ < dynamic_segment_.offset + dynamic_segment_.size)
    return unreadable;
  const unsigned word = front_[4] == 1 ? 4 : 8;
  const ElfReader elf({ElfReader::Part{0, front_}, ElfReader::Part{dynamic_at_, dynamic_}},
                      front_[5] == 2);
  std::optional<std::uint64_t> strtab, runpath, rpath;
  std::vector<std::uint64_t> needed;
  const std::uint64_t end = dynamic_segment_.offset + dynamic_segment_.size;
  for (std::uint64_t at = dynamic_segment_.offset; at + 2 * word <= end; at += 2 * word) {
    const auto tag = elf.number(at, word), value = elf.number(at + word, word);
    if (!tag || !value)
      return unreadable;
    if (*tag == 0)
      break;
    if (*tag == kNeeded)
      needed.push_back(*value);
    else if (*tag == kStrtab)
      strtab = value;
    else if (*tag == kRunpath)
      runpath = value;
    else if (*tag == kRpath)
      rpath = value;
  }
  ProgramLibraries libraries;
  if (interpreter_.size > 0) {
    const auto text = elf.range(interpreter_.offset, interpreter_.size);
    if (!text)
      return unreadable;
    libraries.interpreter = std::string(text->substr(0, text->find('\0')));
  }
  if (needed.empty() && !runpath && !rpath)
    return libraries;
  // The names' table by its address, in the segment that loads it.
  const auto loaded = std::find_if(loads_.begin(), loads_.end(), [&](const Segment& segment) {
    return strtab && *strtab >= segment.address && *strtab - segment.address < segment.size;
  });
  if (loaded == loads_.end())
    return unreadable;
  const std::uint64_t names = loaded->offset + (*strtab - loaded->address);
  // A damaged object may name one long name over and over: more than all
  // that was kept is no program's.
  std::size_t kept = 0;
  for (const std::uint64_t name : needed) {
    auto text = text_at(names + name);
    if (!text || (kept += text->size()) > kMostKept)
      return unreadable;
    libraries.needed.push_back(std::move(*text));
  }
  if (const auto folders = runpath ? runpath : rpath) {
    auto text = text_at(names + *folders);
    if (!text)
      return unreadable;
    for (std::size_t at = 0; at <= text->size();) {
      const std::size_t colon = std::min(text->find(':', at), text->size());
      if (colon > at)
        libraries.folders.push_back(text->substr(at, colon - at));
      at = colon + 1;
    }
  }
  return libraries;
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
