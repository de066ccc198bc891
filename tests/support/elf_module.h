#pragma once

// A kernel module as far as its firmware goes: an ELF relocatable object
// with a .modinfo section of the given entries ("firmware=a.bin",
// "license=GPL"), in either word size and byte order; and a program as far as
// ldd goes.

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

// A program as a linker lays it out, as far as ldd reads it: the segment
// loaded first holds the program headers, the interpreter's name and the
// dynamic section's names; `code` bytes follow in a segment of their own,
// then the dynamic section (none for a static program) in a third.
struct ProgramShape {
  std::vector<std::string> needed;
  std::string runpath;  // none where empty
  std::string rpath;    // the older DT_RPATH: none where empty
  std::string interpreter = "/lib64/ld-linux-x86-64.so.2";
  std::size_t code = 4096;
  bool dynamic = true;
};

inline std::string elf_program(const ProgramShape& program, ElfShape shape = {}) {
  const unsigned word = shape.wide ? 8 : 4;
  const auto put = [&](std::string& out, std::size_t at, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
      out[at + (shape.big_endian ? bytes - 1 - i : i)] = static_cast<char>(value >> (8 * i));
  };
  constexpr std::uint64_t kBase = 0x400000;
  const std::size_t header = shape.wide ? 64 : 52, entry_size = shape.wide ? 56 : 32;
  const std::size_t headers = program.dynamic ? 5 : 1;
  std::string names(1, '\0');
  std::vector<std::size_t> needed;
  for (const std::string& name : program.needed) {
    needed.push_back(names.size());
    names += name + '\0';
  }
  const std::size_t runpath = names.size();
  names += program.runpath + '\0';
  const std::size_t rpath = names.size();
  names += program.rpath + '\0';
  const std::size_t interpreter_at = header + headers * entry_size;
  const std::size_t names_at = interpreter_at + program.interpreter.size() + 1;
  const std::size_t code_at = names_at + names.size();
  const std::size_t dynamic_at = code_at + program.code;
  const std::size_t entries =
      needed.size() + (program.runpath.empty() ? 0 : 1) + (program.rpath.empty() ? 0 : 1) + 2;
  std::string elf(dynamic_at + (program.dynamic ? entries * 2 * word : 0), '\0');
  elf.replace(0, 4,
              "\x7f"
              "ELF");
  elf[4] = shape.wide ? 2 : 1;
  elf[5] = shape.big_endian ? 2 : 1;
  elf[6] = 1;
  put(elf, 16, 2, 2);  // an executable
  put(elf, 24 + word, header, word);
  put(elf, 30 + 3 * word, entry_size, 2);
  put(elf, 32 + 3 * word, headers, 2);
  elf.replace(interpreter_at, program.interpreter.size(), program.interpreter);
  elf.replace(names_at, names.size(), names);
  const auto segment = [&](std::size_t index, std::uint32_t type, std::size_t offset,
                           std::size_t size) {
    const std::size_t at = header + index * entry_size;
    put(elf, at, type, 4);
    const std::size_t fields = shape.wide ? at + 8 : at + 4;
    put(elf, fields, offset, word);
    put(elf, fields + word, kBase + offset, word);
    put(elf, fields + 3 * word, size, word);
  };
  segment(0, 1, 0, code_at);  // LOAD: headers, interpreter, names
  if (!program.dynamic)
    return elf;
  segment(1, 1, code_at, program.code);  // LOAD: code
  segment(2, 1, dynamic_at, elf.size() - dynamic_at);
  segment(3, 2, dynamic_at, elf.size() - dynamic_at);             // DYNAMIC
  segment(4, 3, interpreter_at, program.interpreter.size() + 1);  // INTERP
  std::size_t at = dynamic_at;
  const auto entry = [&](std::uint64_t tag, std::uint64_t value) {
    put(elf, at, tag, word);
    put(elf, at + word, value, word);
    at += 2 * word;
  };
  for (const std::size_t name : needed)
    entry(1, name);  // DT_NEEDED
  if (!program.rpath.empty())
    entry(15, rpath);  // DT_RPATH
  if (!program.runpath.empty())
    entry(29, runpath);        // DT_RUNPATH
  entry(5, kBase + names_at);  // DT_STRTAB
  return elf;
}

}  // namespace tevra_test
