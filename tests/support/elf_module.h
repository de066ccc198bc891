#pragma once

// A kernel module as far as its firmware goes: an ELF relocatable object
// with a .modinfo section of the given entries ("firmware=a.bin",
// "license=GPL"), in either word size and byte order.

#include <cstdint>
#include <string>
#include <vector>

namespace tevra_test {

struct ElfShape {
  bool wide = true;  // ELF64, else ELF32
  bool big_endian = false;
  // The number of sections and the index of their names kept in the first
  // section header, as objects of very many sections keep them.
  bool extended_numbering = false;
};

inline std::string elf_module(const std::vector<std::string>& modinfo, ElfShape shape = {}) {
  const unsigned word = shape.wide ? 8 : 4;
  const auto put = [&](std::string& out, std::size_t at, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
      out[at + (shape.big_endian ? bytes - 1 - i : i)] = static_cast<char>(value >> (8 * i));
  };
  std::string entries;
  for (const std::string& entry : modinfo)
    entries += entry + '\0';
  const std::string names = std::string("\0.modinfo\0.shstrtab\0", 20);
  const std::size_t header = shape.wide ? 64 : 52;
  const std::size_t entry_size = shape.wide ? 64 : 40;
  const std::size_t entries_at = header, names_at = header + entries.size();
  const std::size_t sections_at = names_at + names.size();

  std::string elf(sections_at + 3 * entry_size, '\0');
  elf.replace(0, 4,
              "\x7f"
              "ELF");
  elf[4] = shape.wide ? 2 : 1;
  elf[5] = shape.big_endian ? 2 : 1;
  elf[6] = 1;
  put(elf, 16, 1, 2);  // a relocatable object
  elf.replace(entries_at, entries.size(), entries);
  elf.replace(names_at, names.size(), names);
  const std::size_t shoff = 24 + 2 * word, ehsize = shoff + word + 4;
  put(elf, shoff, sections_at, word);
  put(elf, ehsize, header, 2);
  put(elf, ehsize + 6, entry_size, 2);                              // e_shentsize
  put(elf, ehsize + 8, shape.extended_numbering ? 0 : 3, 2);        // e_shnum
  put(elf, ehsize + 10, shape.extended_numbering ? 0xffff : 2, 2);  // e_shstrndx: the names
  const auto section = [&](std::size_t index, std::uint32_t name, std::uint32_t type,
                           std::size_t offset, std::size_t size) {
    const std::size_t at = sections_at + index * entry_size;
    put(elf, at, name, 4);
    put(elf, at + 4, type, 4);
    put(elf, at + 8 + 2 * word, offset, word);
    put(elf, at + 8 + 3 * word, size, word);
  };
  if (shape.extended_numbering) {
    put(elf, sections_at + 8 + 3 * word, 3, word);  // sh_size: the number of sections
    put(elf, sections_at + 8 + 4 * word, 2, 4);     // sh_link: the index of the names
  }
  section(1, 1, 1, entries_at, entries.size());  // .modinfo, PROGBITS
  section(2, 10, 3, names_at, names.size());     // .shstrtab, STRTAB
  return elf;
}

}  // namespace tevra_test
