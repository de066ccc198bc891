// A module's firmware is read from its .modinfo section, as modinfo reads it,
// whatever machine the module is built for; what is no readable ELF object
// names nothing and says so.
#include "core/archive/module_info.h"

#include <gtest/gtest.h>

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
