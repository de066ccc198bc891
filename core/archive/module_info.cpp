#include "core/archive/module_info.h"

#include <cstdint>

namespace tevra_installer {
namespace {

constexpr std::uint32_t kNoBits = 8;               // SHT_NOBITS: a section without data
constexpr std::uint16_t kIndexElsewhere = 0xffff;  // SHN_XINDEX
constexpr std::string_view kFirmware = "firmware=";

// Fields of an ELF object read bounds-checked, in its byte order; a field
// outside the data reads as none.
class ElfReader {
 public:
  explicit ElfReader(std::string_view data, bool big_endian) : data_(data), big_(big_endian) {}

  std::optional<std::uint64_t> number(std::uint64_t offset, unsigned bytes) const {
    if (offset > data_.size() || data_.size() - offset < bytes)
      return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      const auto byte = static_cast<unsigned char>(data_[offset + (big_ ? i : bytes - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }

  std::optional<std::string_view> range(std::uint64_t offset, std::uint64_t size) const {
    if (offset > data_.size() || data_.size() - offset < size)
      return std::nullopt;
    return data_.substr(offset, size);
  }

 private:
  std::string_view data_;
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

}  // namespace

std::optional<std::vector<std::string>> module_firmware(std::string_view module) {
  if (module.size() < 16 || !module.starts_with("\x7f"
                                                "ELF"))
    return std::nullopt;
  const char elf_class = module[4], byte_order = module[5];
  if ((elf_class != 1 && elf_class != 2) || (byte_order != 1 && byte_order != 2))
    return std::nullopt;
  const Layout& at = elf_class == 1 ? kElf32 : kElf64;
  const ElfReader elf(module, byte_order == 2);

  const auto shoff = elf.number(at.shoff, at.word);
  const auto shentsize = elf.number(at.shentsize, 2);
  auto shnum = elf.number(at.shnum, 2);
  auto shstrndx = elf.number(at.shstrndx, 2);
  if (!shoff || !shentsize || !shnum || !shstrndx || *shentsize < at.sh_link + 4)
    return std::nullopt;
  const auto section = [&](std::uint64_t index) -> std::optional<Section> {
    if (index >= (std::uint64_t{1} << 32))
      return std::nullopt;
    const std::uint64_t start = *shoff + index * *shentsize;
    const auto name = elf.number(start, 4), type = elf.number(start + at.sh_type, 4),
               offset = elf.number(start + at.sh_offset, at.word),
               size = elf.number(start + at.sh_size, at.word),
               link = elf.number(start + at.sh_link, 4);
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
  // The section headers lie whole in the object.
  if (*shoff > module.size() || *shnum > (module.size() - *shoff) / *shentsize)
    return std::nullopt;
  const auto names_section = section(*shstrndx);
  if (!names_section)
    return std::nullopt;
  const auto names = elf.range(names_section->offset, names_section->size);
  if (!names)
    return std::nullopt;

  std::vector<std::string> firmware;
  for (std::uint64_t index = 0; index < *shnum; ++index) {
    // The section headers lie in the object: each has a name.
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
    auto entries = elf.range(each->offset, each->size);
    if (!entries)
      return std::nullopt;
    while (!entries->empty()) {
      const std::size_t end = std::min(entries->find('\0'), entries->size());
      const std::string_view entry = entries->substr(0, end);
      if (entry.starts_with(kFirmware) && entry.size() > kFirmware.size())
        firmware.emplace_back(entry.substr(kFirmware.size()));
      entries->remove_prefix(std::min(end + 1, entries->size()));
    }
  }
  return firmware;
}

}  // namespace tevra_installer
