// The hooks of a system archive are shell scripts read for what they add to
// the initramfs: whatever text they hold, reading them ends in bounded time
// and memory, and what they copy is looked for in the archive's names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive/initramfs_sources.h"
#include "core/archive/module_scripts.h"
#include "tests/support/elf_module.h"

namespace {

using namespace tevra_installer;

const std::string kModules = "usr/lib/modules/1/";

void read(std::string_view text) {
  ModuleScripts scripts;
  scripts.read(text);
  scripts.read_hook(text);
  for (const char* path : {"kernel/drivers/scsi/sd_mod.ko", "kernel/arch/x86/crypto/aes.ko",
                           "kernel/fs/ext4/ext4.ko", "updates/dkms/x.ko"})
    (void)scripts.takes(path);
}

// A small system: programs and libraries linked to each other, links at the
// top as a merged /usr has them, one in a ring.
void add_system(InitramfsSources& sources) {
  const auto file = [&](const std::string& path, const std::string& data) {
    if (sources.wants_data(path, data.size()))
      sources.take_data(path, data);
    sources.add_member(path, '0', data.size());
  };
  sources.add_member("lib", '2', 0, "usr/lib");
  sources.add_member("bin", '2', 0, "usr/bin");
  sources.add_member("usr/lib/loop", '2', 0, "loop");
  sources.add_member("usr/lib/up", '2', 0, "../lib");
  sources.add_member("boot/vmlinuz-1", '0', 4096);
  file(kModules + "kernel/drivers/scsi/sd_mod.ko", tevra_test::elf_module({"firmware=a.bin"}));
  file(kModules + "modules.dep", "kernel/drivers/scsi/sd_mod.ko:\n");
  file("usr/bin/busybox", tevra_test::elf_program({.needed = {"libc.so.6", "libm.so.6"},
                                                   .runpath = "$ORIGIN/../lib/up:/lib/loop"}));
  file("usr/lib/x86_64-linux-gnu/libc.so.6", tevra_test::elf_program({.needed = {"libc.so.6"}}));
  file("usr/lib/x86_64-linux-gnu/libm.so.6", tevra_test::elf_program({.needed = {"libc.so.6"}}));
  file("usr/lib/firmware/a.bin", std::string(100, 'a'));
  file("usr/share/initramfs-tools/hook-functions", "copy_modules_dir kernel/drivers/scsi\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  read(text);
  InitramfsSources sources;
  add_system(sources);
  sources.take_data("etc/initramfs-tools/hooks/fuzz", text);
  sources.add_member("etc/initramfs-tools/hooks/fuzz", '0', text.size());
  (void)sources.room();
  return 0;
}
