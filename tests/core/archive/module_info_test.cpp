// A module's firmware is read from its .modinfo section, as modinfo reads it,
// whatever machine the module is built for; what is no readable ELF object
// names nothing and says so.
#include "core/archive/module_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/commands.h"
#include "tests/support/elf_module.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::elf_module;
using Names = std::vector<std::string>;

TEST(ModuleFirmware, TheFirmwareEntriesOfModinfoInEveryShape) {
  const Names modinfo{"license=GPL", "firmware=rtl_nic/rtl8168h-2.fw",
                      "depends=mii", "parm=firmware:not an entry",
                      "firmware=",   "firmware=a.bin"};
  const Names expected{"rtl_nic/rtl8168h-2.fw", "a.bin"};
  for (const bool wide : {true, false}) {
    for (const bool big_endian : {false, true}) {
      for (const bool extended : {false, true}) {
        EXPECT_EQ(module_firmware(elf_module(modinfo, {wide, big_endian, extended})), expected)
            << wide << big_endian << extended;
      }
    }
  }
  // As the module streams past, its entries cut anywhere.
  const std::string module = elf_module(modinfo);
  for (const std::size_t piece : {1, 5, 9, 64}) {
    ModuleFirmwareReader reader;
    for (std::size_t at = 0; at < module.size(); at += piece)
      reader.feed(std::string_view(module).substr(at, piece));
    EXPECT_EQ(reader.names(), expected) << piece;
  }
  EXPECT_EQ(module_firmware(elf_module({"license=GPL"})), Names{});
}

// The compiler's own object, with its symbol and relocation sections: a
// module is one such object. A text of its code is no entry.
TEST(ModuleFirmware, AnObjectTheCompilerMade) {
  tevra_test::TempDir dir;
  dir.write("m.c",
            "int init(void) { return 0; }\n"
            "const char notes[] = \"x\\0firmware=not-an-entry.bin\";\n"
            "static const char a[] __attribute__((section(\".modinfo\"), used)) = "
            "\"firmware=i915/tgl_guc_70.bin\";\n"
            "static const char b[] __attribute__((section(\".modinfo\"), used)) = "
            "\"license=GPL\";\n");
  run_command({"cc", "-c", "-o", (dir / "m.ko").string(), (dir / "m.c").string()},
              {.enable_logging = false});
  EXPECT_EQ(module_firmware(tevra_test::read_text(dir / "m.ko")), Names{"i915/tgl_guc_70.bin"});
}

TEST(ModuleFirmware, WhatCannotBeReadNamesNothing) {
  const std::string module = elf_module({"firmware=a.bin"});
  std::string far_section = module;
  far_section[module.size() - 64 + 31] = '\x7f';  // the top of .shstrtab's offset
  std::string no_sections = module;
  no_sections[47] = '\x7f';  // the top of e_shoff
  const std::vector<std::pair<const char*, std::string>> cases{
      {"empty", ""},
      {"compressed with xz", std::string("\xfd"
                                         "7zXZ\0\0",
                                         6) +
                                 module},
      {"compressed with zstd", std::string("\x28\xb5\x2f\xfd", 4) + module},
      {"cut in its section headers", module.substr(0, module.size() - 10)},
      {"a section beyond the end", far_section},
      {"section headers beyond the end", no_sections},
  };
  for (const auto& [what, data] : cases)
    EXPECT_EQ(module_firmware(data), std::nullopt) << what;
}

namespace {

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

std::optional<Names> names_fed_in_pieces(std::string_view data, std::size_t piece) {
  ModuleFirmwareReader reader;
  for (std::size_t at = 0; at < data.size(); at += piece)
    reader.feed(data.substr(at, piece));
  return reader.names();
}

// What a damaged module makes the reader keep, fed as the walk feeds it: an
// empty text when it stays bounded and the module is read as unreadable.
std::string what_damaged_modules_make_kept() {
  std::string wrong;
  // "firmware=" over and over without the zero byte that ends an entry:
  // each is the start of one that runs to the module's end. The pieces come
  // in sizes the walk's may have, and cut anywhere: a piece that ends soon
  // after the keys begin leaves many of them open for the next.
  for (const std::size_t bytes : {std::size_t{512} << 10, std::size_t{4} << 20}) {
    const std::string module = elf_module({"license=GPL", repeated("firmware=", bytes / 9)});
    const std::string_view data = module;
    for (const std::size_t piece :
         {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 18, module.size()}) {
      if (names_fed_in_pieces(module, piece))
        wrong += "keys of " + std::to_string(bytes) + " bytes in pieces of " +
                 std::to_string(piece) + " are read\n";
    }
    ModuleFirmwareReader reader;
    const std::size_t cut = module.find("firmware=") + 8192;
    reader.feed(data.substr(0, cut));
    reader.feed(data.substr(cut));
    if (reader.names())
      wrong += "keys of " + std::to_string(bytes) + " bytes cut after 8 KiB are read\n";
  }
  // Section headers said to take 4 GiB, far into a module of 256 MiB.
  std::string head = elf_module({});
  head[58] = head[59] = head[60] = head[61] = '\xff';  // e_shentsize, e_shnum
  head[40] = head[41] = head[42] = head[43] = '\0';    // e_shoff: right after the header
  ModuleFirmwareReader reader;
  reader.feed(head);
  const std::string megabyte(1 << 20, 'm');
  for (int i = 0; i < 256; ++i)
    reader.feed(megabyte);
  if (reader.names())
    wrong += "section headers of 4 GiB are read\n";
  return wrong;
}

}  // namespace

// A damaged module keeps the reader's memory small, whatever it holds and
// however it comes, under a limit far below what keeping it would take; the
// module is then read as unreadable, and its kernel gets all the firmware.
TEST(ModuleFirmware, WhatADamagedModuleHoldsStaysBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tevra_test::limit_address_space(std::size_t{128} << 20);
        const std::string wrong = what_damaged_modules_make_kept();
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// modinfo reads the first section named .modinfo. A damaged module whose
// thousands of section headers all name theirs so, each over the same
// entries, is read for one list of names, under a limit far below what a
// list for each would take.
TEST(ModuleFirmware, OnlyTheFirstModinfoSectionNamesFirmware) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tevra_test::limit_address_space(std::size_t{128} << 20);
        Names modinfo;
        Names expected;
        for (int i = 0; i < 1000; ++i) {
          expected.push_back(std::string(100, 'f') + std::to_string(i));
          modinfo.push_back("firmware=" + expected.back());
        }
        std::string module = elf_module(modinfo);
        // After the null section, .modinfo's header and .shstrtab's.
        const std::string modinfo_header = module.substr(module.size() - 2 * 64, 64);
        const int copies = 16000;
        for (int i = 0; i < copies; ++i)
          module += modinfo_header;
        module[60] = static_cast<char>((3 + copies) & 0xff);  // e_shnum
        module[61] = static_cast<char>((3 + copies) >> 8);
        std::exit(module_firmware(module) == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// mkinitramfs's shell splits `modinfo -F firmware` into words: an entry
// longer than a path can be may name any firmware, and the module is read as
// unreadable; so is one whose entries take more than any module's. A name as
// long as a path and as many as amdgpu names are read.
TEST(ModuleFirmware, EntriesPastTheBoundsMakeTheModuleUnreadable) {
  const std::string longest = "firmware=" + std::string(4096, 'n');
  Names amdgpu;
  for (int i = 0; i < 600; ++i)
    amdgpu.push_back("amdgpu/navi10_" + std::to_string(i) + ".bin");
  Names amdgpu_entries;
  for (const std::string& name : amdgpu)
    amdgpu_entries.push_back("firmware=" + name);
  const std::vector<std::tuple<const char*, Names, std::optional<Names>>> cases{
      {"a name as long as a path", {"license=GPL", longest}, Names{longest.substr(9)}},
      {"a longer one", {"license=GPL", longest + "n"}, std::nullopt},
      {"a longer one of words", {repeated("firmware=a.bin ", 300)}, std::nullopt},
      {"as many as amdgpu names", amdgpu_entries, amdgpu},
      {"far more", Names(100000, "firmware=a.bin"), std::nullopt},
  };
  for (const auto& [what, modinfo, expected] : cases) {
    const std::string module = elf_module(modinfo);
    for (const std::size_t piece : {std::size_t{1000}, module.size()})
      EXPECT_EQ(names_fed_in_pieces(module, piece), expected) << what << ", " << piece;
  }
}

// modules.builtin.modinfo is read as add_builtin_firmware reads it: its
// entries are lines after tr '\0' '\n', a name is taken where the key before
// the first "=" is a module's "firmware", without the blanks that read drops,
// and one longer than a path names no file. However the file comes.
TEST(BuiltinFirmware, TheEntriesAsMkinitramfsReadsThem) {
  using namespace std::string_literals;
  const std::string modinfo =
      "ext4.license=GPL\0r8169.firmware=rtl_nic/a.fw\0r8169.firmware=\0"
      "i915.firmware= \ti915/b bin\t \0x.parm=y.firmware=c.fw\0e1000.firmware=e.fw\n"
      "f.firmware=f.fw\0"s +
      "g.firmware=" + std::string(4097, 'g') + '\0' + "h.firmware=" + std::string(4096, 'h') +
      std::string(5000, ' ') + "\0last.firmware=last.fw"s;
  const Names expected{"rtl_nic/a.fw", "i915/b bin",           "e.fw",
                       "f.fw",         std::string(4096, 'h'), "last.fw"};
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{5}, std::size_t{64}, modinfo.size()}) {
    BuiltinFirmwareReader reader;
    for (std::size_t at = 0; at < modinfo.size(); at += piece)
      reader.feed(std::string_view(modinfo).substr(at, piece));
    EXPECT_EQ(reader.names(), expected) << piece;
  }
  BuiltinFirmwareReader many;
  many.feed(repeated(std::string_view("r8169.firmware=rtl_nic/rtl8168h-2.fw\0", 37), 200000));
  EXPECT_EQ(many.names(), std::nullopt);
}

// ldd lists what a program's dynamic section names: read from the data as
// it streams past, in either word size and byte order, however it comes.
TEST(ProgramLibraries, TheLibrariesAProgramNeeds) {
  const tevra_test::ProgramShape shape{.needed = {"libcrypto.so.3", "libc.so.6"},
                                       .runpath = "$ORIGIN/../lib:/opt/lib",
                                       .code = 100000};
  for (const tevra_test::ElfShape elf :
       {tevra_test::ElfShape{}, tevra_test::ElfShape{.wide = false},
        tevra_test::ElfShape{.big_endian = true}}) {
    const std::string program = tevra_test::elf_program(shape, elf);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{512}, program.size()}) {
      ProgramLibrariesReader reader;
      for (std::size_t at = 0; at < program.size(); at += piece)
        reader.feed(std::string_view(program).substr(at, piece));
      const auto libraries = reader.libraries();
      ASSERT_TRUE(libraries) << piece;
      EXPECT_TRUE(libraries->readable) << piece;
      EXPECT_EQ(libraries->needed, shape.needed) << piece;
      EXPECT_EQ(libraries->folders, (Names{"$ORIGIN/../lib", "/opt/lib"})) << piece;
      EXPECT_EQ(libraries->interpreter, "/lib64/ld-linux-x86-64.so.2") << piece;
    }
  }
}

// The folders a program has its libraries looked for in: its DT_RUNPATH,
// or, as older linkers wrote it, its DT_RPATH, which the dynamic linker
// passes over where a DT_RUNPATH is there too.
TEST(ProgramLibraries, TheFoldersOfRunpathOrRpath) {
  struct Case {
    const char* runpath;
    const char* rpath;
    Names folders;
  };
  const std::vector<Case> cases{{"/opt/new", "", {"/opt/new"}},
                                {"", "$ORIGIN/../lib:/opt/old", {"$ORIGIN/../lib", "/opt/old"}},
                                {"/opt/new", "/opt/old", {"/opt/new"}}};
  for (const Case& c : cases) {
    ProgramLibrariesReader reader;
    reader.feed(
        tevra_test::elf_program({.needed = {"libc.so.6"}, .runpath = c.runpath, .rpath = c.rpath}));
    const auto libraries = reader.libraries();
    ASSERT_TRUE(libraries) << c.runpath << " " << c.rpath;
    EXPECT_EQ(libraries->folders, c.folders) << c.runpath << " " << c.rpath;
  }
}

// A script, a static program and a module make ldd list nothing; a program
// cut short before its dynamic section may need anything.
TEST(ProgramLibraries, WhatLddListsNothingFor) {
  const auto read = [](std::string_view data) {
    ProgramLibrariesReader reader;
    reader.feed(data);
    return reader.libraries();
  };
  EXPECT_FALSE(read("#!/bin/sh\nexec /bin/true\n"));
  EXPECT_FALSE(read(tevra_test::elf_program({.dynamic = false})));
  EXPECT_FALSE(read(elf_module({"license=GPL"})));
  const std::string program = tevra_test::elf_program({.needed = {"libc.so.6"}});
  const auto cut = read(std::string_view(program).substr(0, program.size() - 8));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->readable);
}

// The names ldd would list for a damaged program whose dynamic section
// names one long library over and over take more than any program's: it is
// read as one whose libraries cannot be read, under a limit far below what
// keeping the names would take.
TEST(ProgramLibraries, ADamagedProgramsNamesStayBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tevra_test::limit_address_space(std::size_t{128} << 20);
        // DT_NEEDED entries filling most of the largest dynamic section read,
        // each pointed at the first name, as long as a path.
        const std::size_t entries = 65000;
        Names needed{std::string(4000, 'l')};
        needed.resize(entries, "x");
        std::string program = tevra_test::elf_program({.needed = needed});
        const std::size_t dynamic = program.size() - (entries + 2) * 16;
        for (std::size_t entry = 1; entry < entries; ++entry) {
          const std::size_t value = dynamic + entry * 16 + 8;
          program.replace(value, 8, std::string("\1\0\0\0\0\0\0\0", 8));
        }
        ProgramLibrariesReader reader;
        reader.feed(program);
        const auto libraries = reader.libraries();
        std::exit(libraries && !libraries->readable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
