// What the initramfs takes is told from what the archive holds: its kernels,
// their modules and firmware, and the initramfs configuration, read in the
// order and with the precedence Debian's mkinitramfs gives it.
#include "core/archive/initramfs_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/tar_walk.h"
#include "tests/support/elf_module.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kProgramsAndHooks = InitramfsSources::kProgramsAndHooks;
const std::string kVersion = "6.1.0-50-amd64";
const std::string kModules = "usr/lib/modules/" + kVersion + "/";

struct Member {
  std::string path;
  std::int64_t size = 0;
  std::string data;  // for the files the sources want whole
  unsigned char type = '0';
  std::string link;
};

// A module of the given size naming the given firmware.
Member module(const std::string& path, std::int64_t size,
              const std::vector<std::string>& firmware = {}) {
  std::vector<std::string> modinfo{"license=GPL"};
  for (const std::string& name : firmware)
    modinfo.push_back("firmware=" + name);
  return {kModules + path, size, tevra_test::elf_module(modinfo)};
}

// A kernel with modules of 1, 2, 4, ... MiB: ext4 needs jbd2 and mbcache,
// jbd2 needs crc16; sd_mod names its firmware; sound, media and wireless
// drivers besides, the sound one naming its firmware.
std::vector<Member> debian_kernel() {
  return {
      {"boot/vmlinuz-" + kVersion, 8 * kMiB},
      {kModules.substr(0, kModules.size() - 1), 0, {}, '5'},
      module("kernel/fs/ext4/ext4.ko", 1 * kMiB),
      module("kernel/fs/jbd2/jbd2.ko", 2 * kMiB),
      module("kernel/fs/mbcache.ko", 4 * kMiB),
      module("kernel/lib/crc16.ko", 8 * kMiB),
      module("kernel/drivers/scsi/sd_mod.ko", 16 * kMiB, {"scsi/disk.fw"}),
      module("kernel/sound/core/snd.ko", 100 * kMiB, {"sound.fw"}),
      module("kernel/drivers/media/rc/rc-core.ko", 100 * kMiB),
      module("kernel/drivers/net/wireless/intel/iwlwifi/iwlwifi.ko", 100 * kMiB),
      {kModules + "modules.dep", 0,
       "kernel/fs/ext4/ext4.ko: kernel/fs/jbd2/jbd2.ko kernel/fs/mbcache.ko\n"
       "kernel/fs/jbd2/jbd2.ko: kernel/lib/crc16.ko\n"
       "kernel/fs/mbcache.ko:\n"
       "kernel/lib/crc16.ko:\n"
       "kernel/drivers/scsi/sd_mod.ko:\n"},
  };
}

void add_members(InitramfsSources& sources, const std::vector<Member>& members) {
  for (const auto& member : members) {
    const auto size = static_cast<std::uint64_t>(member.size ? member.size : member.data.size());
    if (member.type == '0' && sources.wants_data(member.path, size))
      sources.take_data(member.path, member.data);
    sources.add_member(member.path, member.type, size, member.link);
  }
}

InitramfsRoom room_of(std::vector<Member> members, const std::vector<Member>& more = {}) {
  members.insert(members.end(), more.begin(), more.end());
  InitramfsSources sources;
  add_members(sources, members);
  return sources.room();
}

// The tree holds the modules, their firmware and the programs; the scratch
// space holds it with its archive and the early archive of microcode; the
// image holds the early archive and the main one, whose modules and programs
// the compressor halves and whose firmware it does not shrink.
InitramfsRoom expected(std::int64_t modules, std::int64_t firmware = 0, bool halved = true,
                       std::int64_t microcode = 0) {
  const std::int64_t shrinking = modules + kProgramsAndHooks;
  return {.scratch = 2 * (shrinking + firmware) + microcode,
          .images = microcode + firmware + (halved ? shrinking / 2 : shrinking)};
}

}  // namespace

namespace tevra_installer {
void PrintTo(const InitramfsRoom& room, std::ostream* out) {
  *out << "{scratch " << room.scratch << ", images " << room.images << "}";
}
}  // namespace tevra_installer

namespace {

Member config(const std::string& path, const std::string& text) {
  return {path, 0, text};
}

// Debian 12's add_firmware: the name in each folder, no compressed form.
constexpr const char* kBookwormAddFirmware =
    "add_firmware()\n{\n\tfor fwloc in \"/lib/firmware/updates/${version}/${firmware}\" \\\n"
    "\t\t\"/lib/firmware/${firmware}\"; do\n"
    "\t\tif [ -e \"$fwloc\" ]; then\n\t\t\tcopy_file firmware \"$fwloc\"\n"
    "\t\t\treturn 0\n\t\tfi\n\tdone\n\treturn 1\n}\n";

// The members added to a kernel's and the room they make.
struct RoomCase {
  const char* what;
  std::vector<Member> more;
  InitramfsRoom room;
};

}  // namespace

TEST(InitramfsSources, TheConfigurationChoosesTheModulesAndTheCompression) {
  // The module tables are copied too: modules.dep takes a block.
  const std::int64_t all_but_never_taken = 31 * kMiB + 4096;
  const std::int64_t ext4_with_dependencies = 15 * kMiB;
  const std::string conf = "etc/initramfs-tools/initramfs.conf";
  const std::string conf_d = "etc/initramfs-tools/conf.d/";
  const std::string package_conf_d = "usr/share/initramfs-tools/conf.d/";
  const Member list_ext4 = config("etc/initramfs-tools/modules", "# comment\next4 opt=1\n\nnone\n");
  const std::vector<RoomCase> cases{
      {"Debian's default",
       {config(conf, "MODULES=most\nCOMPRESS=zstd\n")},
       expected(all_but_never_taken)},
      {"no configuration", {}, expected(all_but_never_taken)},
      {"list", {config(conf, "MODULES=list\n"), list_ext4}, expected(ext4_with_dependencies)},
      {"list in a package's modules.d, quoted, exported",
       {config(conf, "  export MODULES=\"list\" # lean\n"),
        config("usr/share/initramfs-tools/modules.d/fs", "ext4\n")},
       expected(ext4_with_dependencies)},
      {"list without a dependency list",
       {config(conf, "MODULES=list\n"), list_ext4},
       expected(all_but_never_taken - 4096)},
      {"conf.d after initramfs.conf",
       {config(conf, "MODULES=list\n"), config(conf_d + "zz", "MODULES=most\n"), list_ext4},
       expected(all_but_never_taken)},
      {"a package's conf.d masked by /etc's",
       {config(conf, "MODULES=most\n"), config(package_conf_d + "lean", "MODULES=list\n"),
        config(conf_d + "lean", "# nothing\n"), list_ext4},
       expected(all_but_never_taken)},
      {"a package's conf.d",
       {config(package_conf_d + "lean", "MODULES='list'\n"), list_ext4},
       expected(ext4_with_dependencies)},
      {"names mkinitramfs skips",
       {config(conf_d + "lean.dpkg-old", "MODULES=list\n"), config(conf_d + "_x", "MODULES=list\n"),
        list_ext4},
       expected(all_but_never_taken)},
      {"conf-hooks.d last",
       {config(conf_d + "lean", "MODULES=list\n"),
        config("usr/share/initramfs-tools/conf-hooks.d/x", "MODULES=dep\n"), list_ext4},
       expected(all_but_never_taken)},
      {"a value only the shell knows",
       {config(conf, "MODULES=$(echo list)\n"), list_ext4},
       expected(all_but_never_taken)},
      {"lz4", {config(conf, "COMPRESS=lz4\n")}, expected(all_but_never_taken, 0, false)},
  };
  for (const auto& c : cases) {
    std::vector<Member> members = debian_kernel();
    if (std::string(c.what) == "list without a dependency list")
      members.pop_back();
    EXPECT_EQ(room_of(members, c.more), c.room) << c.what;
  }
}

// update-initramfs builds an image for each kernel whose modules are there,
// one after the other: the scratch space of the largest, the images of all.
TEST(InitramfsSources, EachKernelWithItsModulesGetsAnImage) {
  EXPECT_EQ(room_of({}), InitramfsRoom{});
  EXPECT_EQ(room_of({{"boot/vmlinuz-" + kVersion, 8 * kMiB}}), InitramfsRoom{});
  EXPECT_EQ(room_of({{"lib/modules/" + kVersion + "/kernel/fs/ext4/ext4.ko", kMiB}}),
            InitramfsRoom{});

  const std::vector<Member> two{
      {"boot/vmlinuz-6.1.0-49-amd64", 8 * kMiB},
      {"lib/modules/6.1.0-49-amd64/kernel/fs/ext4/ext4.ko", 64 * kMiB},
      {"boot/vmlinuz-6.1.0-50-amd64", 8 * kMiB},
      {"lib/modules/6.1.0-50-amd64/kernel/fs/ext4/ext4.ko", 32 * kMiB},
  };
  const InitramfsRoom larger = expected(64 * kMiB), smaller = expected(32 * kMiB);
  EXPECT_EQ(room_of(two),
            (InitramfsRoom{.scratch = larger.scratch, .images = larger.images + smaller.images}));
}

// The archive's walk hands the sources every member, with a link's target,
// and the data of the configuration, the dependency list and the modules,
// however the stream is cut into pieces: here the lean configuration of a
// conf.d file takes the named module, what it needs and the firmware they
// name through a symbolic link and a hard link, and a long member name
// before it changes nothing.
TEST(InitramfsSources, TheArchiveWalkHandsOverTheMembersAndTheirData) {
  tevra_test::TempDir dir;
  const std::string modules = "src/usr/lib/modules/" + kVersion + "/";
  dir.write("src/boot/vmlinuz-" + kVersion, "kernel");
  const auto module = [](const std::string& firmware, std::size_t size) {
    std::string data = tevra_test::elf_module({"firmware=" + firmware});
    return data + std::string(size - data.size(), 'm');
  };
  dir.write(modules + "kernel/fs/ext4/ext4.ko", module("fs/ext4.fw", 3 * kMiB));
  dir.write(modules + "kernel/lib/crc16.ko", module("crc.fw", kMiB));
  dir.write(modules + "kernel/drivers/net/e1000.ko", module("e1000.fw", 5 * kMiB));
  dir.write("src/usr/lib/firmware/vendor/ext4-1.fw", std::string(kMiB, 'f'));
  dir.write("src/usr/lib/firmware/e1000.fw", std::string(2 * kMiB, 'f'));
  std::filesystem::create_directories(dir / "src/usr/lib/firmware/fs");
  std::filesystem::create_symlink("../vendor/ext4-1.fw", dir / "src/usr/lib/firmware/fs/ext4.fw");
  // Stored first, by name: the firmware's path comes as a hard link to it,
  // named as tar stores names ("./usr/lib/blobs/crc.bin").
  dir.write("src/usr/lib/blobs/crc.bin", std::string(2 * kMiB, 'c'));
  std::filesystem::create_hard_link(dir / "src/usr/lib/blobs/crc.bin",
                                    dir / "src/usr/lib/firmware/crc.fw");
  dir.write(modules + "modules.dep",
            "kernel/fs/ext4/ext4.ko: kernel/lib/crc16.ko\nkernel/lib/crc16.ko:\n"
            "kernel/drivers/net/e1000.ko:\n");
  dir.write("src/etc/initramfs-tools/initramfs.conf", "MODULES=most\nCOMPRESS=zstd\n");
  dir.write("src/etc/initramfs-tools/conf.d/" + std::string(120, 'l'), "MODULES=list\n");
  dir.write("src/etc/initramfs-tools/modules", "ext4\n");
  const std::string tar = (dir / "base.tar").string();
  tevra_installer::run_command(
      {"tar", "--format=gnu", "--sort=name", "-C", (dir / "src").string(), "-cf", tar, "."},
      {.enable_logging = false});
  const std::string stream = tevra_test::read_text(tar);
  for (const std::size_t piece : {std::size_t{7}, std::size_t{512}, stream.size()}) {
    TarWalk walk("base.tar");
    const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
    for (std::size_t at = 0; at < stream.size(); at += piece)
      walk.feed(data + at, std::min(piece, stream.size() - at));
    walk.finish();
    EXPECT_EQ(walk.initramfs().room(), expected(4 * kMiB, 3 * kMiB)) << piece;
  }
}

// Only the firmware the modules taken name goes into the tree, looked for as
// mkinitramfs looks for it and through the links the archive holds, each file
// once; the early archive holds the CPU microcode. A large firmware folder
// that no module names changes nothing.
TEST(InitramfsSources, TheTreeHoldsTheFirmwareTheModulesTakenName) {
  const std::int64_t modules = 31 * kMiB + 4096;
  const std::string fw = "usr/lib/firmware/";
  const Member unnamed{fw + "vendor/huge.bin", 640 * kMiB};
  const Member symlink{fw + "scsi/disk.fw", 0, {}, '2', "../vendor/disk-1.2.fw"};
  const Member target{fw + "vendor/disk-1.2.fw", 3 * kMiB};
  const Member list_sd_mod = config("etc/initramfs-tools/modules", "sd_mod\n");
  std::string large_builtin_modinfo;
  while (large_builtin_modinfo.size() < 17 * kMiB - 32)
    large_builtin_modinfo += std::string("ext4.license=GPL\0", 17);
  large_builtin_modinfo.resize(17 * kMiB - 32, 'x');
  large_builtin_modinfo += std::string("\0r8169.firmware=rtl_nic/a.fw\0", 29);
  large_builtin_modinfo.resize(17 * kMiB, '\0');
  const std::string functions = "usr/share/initramfs-tools/hook-functions";
  const Member bookworm_functions = config(functions, kBookwormAddFirmware);
  const std::vector<RoomCase> cases{
      {"named by a module taken",
       {unnamed, {fw + "scsi/disk.fw", 3 * kMiB}},
       expected(modules, 3 * kMiB)},
      {"in /lib", {{"lib/firmware/scsi/disk.fw", 3 * kMiB}}, expected(modules, 3 * kMiB)},
      {"named by a module not taken", {{fw + "sound.fw", 50 * kMiB}}, expected(modules)},
      {"named by a module MODULES=list does not take",
       {config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
        config("etc/initramfs-tools/modules", "ext4\n"),
        {fw + "scsi/disk.fw", 3 * kMiB}},
       expected(15 * kMiB)},
      {"named by a module MODULES=list takes",
       {config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
        list_sd_mod,
        {fw + "scsi/disk.fw", 3 * kMiB}},
       expected(16 * kMiB, 3 * kMiB)},
      {"the kernel's updates first",
       {{fw + "scsi/disk.fw", 3 * kMiB},
        {fw + "updates/" + kVersion + "/scsi/disk.fw", 1 * kMiB},
        {fw + "updates/6.1.0-49-amd64/scsi/disk.fw", 9 * kMiB}},
       expected(modules, 1 * kMiB)},
      {"the updates, then the kernel's own folder",
       {{fw + kVersion + "/scsi/disk.fw", 2 * kMiB}, {fw + "updates/scsi/disk.fw", 1 * kMiB}},
       expected(modules, 1 * kMiB)},
      {"compressed, the largest form",
       {{fw + "scsi/disk.fw", 1 * kMiB},
        {fw + "scsi/disk.fw.xz", kMiB / 2},
        {fw + "scsi/disk.fw.zst", 2 * kMiB}},
       expected(modules, 2 * kMiB)},
      {"compressed only, where add_firmware takes the name alone",
       {bookworm_functions, {fw + "scsi/disk.fw.xz", 2 * kMiB}, {fw + "scsi/disk.fw.zst", kMiB}},
       expected(modules)},
      {"compressed, in the forms add_firmware tries",
       {config(functions,
               "add_firmware()\n{\n\tfor ext in \".xz\" \"\"; do\n"
               "\t\tfwloc=\"/lib/firmware/${firmware}${ext}\"\n\tdone\n}\n"),
        {fw + "scsi/disk.fw.xz", 2 * kMiB},
        {fw + "scsi/disk.fw.zst", 5 * kMiB}},
       expected(modules, 2 * kMiB)},
      {"through a link, once",
       {symlink, target, {fw + "scsi/disk-old.fw", 0, {}, '2', "disk.fw"}},
       expected(modules, 3 * kMiB)},
      {"through an absolute link on a merged /usr",
       {{"lib", 0, {}, '2', "usr/lib"},
        {fw + "scsi/disk.fw", 0, {}, '2', "/lib/firmware/vendor/disk-1.2.fw"},
        target},
       expected(modules, 3 * kMiB)},
      {"stored below /lib on a merged /usr",
       {{"lib", 0, {}, '2', "./usr/lib/"}, {"lib/firmware/scsi/disk.fw", 3 * kMiB}},
       expected(modules, 3 * kMiB)},
      {"through a linked folder",
       {{fw + "scsi", 0, {}, '2', "vendor"}, {fw + "vendor/disk.fw", 3 * kMiB}},
       expected(modules, 3 * kMiB)},
      {"through a hard link",
       {target, {fw + "scsi/disk.fw", 0, {}, '1', fw + "vendor/disk-1.2.fw"}},
       expected(modules, 3 * kMiB)},
      {"through a link out of the firmware folder",
       {{fw + "scsi/disk.fw", 0, {}, '2', "../../../share/blobs/disk.bin"},
        {"usr/share/blobs/disk.bin", 3 * kMiB}},
       expected(modules, 3 * kMiB)},
      {"through the alternatives, two links",
       {{fw + "scsi/disk.fw", 0, {}, '2', "/etc/alternatives/disk.fw"},
        {"etc/alternatives/disk.fw", 0, {}, '2', "/usr/share/blobs/disk-2.bin"},
        {"usr/share/blobs/disk-2.bin", 3 * kMiB}},
       expected(modules, 3 * kMiB)},
      {"through a hard link to a file stored elsewhere",
       {{"usr/share/blobs/disk.bin", 3 * kMiB},
        {fw + "scsi/disk.fw", 0, {}, '1', "usr/share/blobs/disk.bin"}},
       expected(modules, 3 * kMiB)},
      {"links that lead nowhere",
       {{fw + "scsi/disk.fw", 0, {}, '2', "../vendor/gone.fw"},
        {fw + "scsi/disk.fw.xz", 0, {}, '2', "disk.fw.zst"},
        {fw + "scsi/disk.fw.zst", 0, {}, '2', "disk.fw.xz"},
        {fw + "vendor", 0, {}, '5'}},
       expected(modules)},
      {"named by a driver built into the kernel",
       {{kModules + "modules.builtin.modinfo", 0,
         std::string("ext4.license=GPL\0r8169.firmware=rtl_nic/a.fw\0r8169.firmware=\0", 61)},
        {fw + "rtl_nic/a.fw", 2 * kMiB},
        {fw + "license=GPL", 5 * kMiB}},
       // The list is copied as the module tables are.
       expected(modules + 4096, 2 * kMiB)},
      {"named by a built-in driver after 16 MiB of the list",
       {{kModules + "modules.builtin.modinfo", 0, large_builtin_modinfo},
        {fw + "rtl_nic/a.fw", 2 * kMiB}},
       expected(modules + 17 * kMiB, 2 * kMiB)},
      {"microcode in the early archive",
       {{fw + "intel-ucode/06-55-04", 2 * kMiB}, {fw + "amd-ucode/microcode_amd.bin", kMiB}},
       expected(modules, 0, true, 3 * kMiB)},
      {"microcode a hook puts before the image, counted once as the early archive",
       {{fw + "intel-ucode/06-55-04", 2 * kMiB},
        {fw + "amd-ucode/microcode_amd.bin", kMiB},
        config("usr/share/initramfs-tools/hooks/ucode",
               "prepend_earlyinitramfs /usr/lib/firmware/amd-ucode/microcode_amd.bin\n")},
       expected(modules, 0, true, 3 * kMiB)},
      {"microcode a hook copies into the image, counted there at each place",
       {{fw + "intel-ucode/06-55-04", 2 * kMiB},
        {fw + "amd-ucode/microcode_amd.bin", kMiB},
        config("usr/share/initramfs-tools/hooks/ucode",
               "copy_file x /usr/lib/firmware/intel-ucode/06-55-04\n"
               "for d in a b; do\n"
               "  cp /usr/lib/firmware/amd-ucode/microcode_amd.bin \"$DESTDIR/$d\"\n"
               "done\n")},
       expected(modules, 4 * kMiB, true, 3 * kMiB)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(room_of(debian_kernel(), c.more), c.room) << c.what;
}

// A kernel whose modules cannot be read (compressed, as newer kernels ship
// them) gets all the firmware; another kernel beside it only its own.
TEST(InitramfsSources, AKernelOfUnreadModulesGetsAllTheFirmware) {
  const std::string other = "lib/modules/6.12.0-1-amd64/";
  const std::vector<Member> firmware{{"lib/firmware/scsi/disk.fw", 3 * kMiB},
                                     {"lib/firmware/vendor/huge.bin", 640 * kMiB},
                                     {"lib/firmware/intel-ucode/06-55-04", 2 * kMiB}};
  const InitramfsRoom read = expected(31 * kMiB + 4096, 3 * kMiB, true, 2 * kMiB);
  const InitramfsRoom unread = expected(16 * kMiB, 645 * kMiB, true, 2 * kMiB);
  EXPECT_EQ(room_of(debian_kernel(), firmware), read);
  EXPECT_EQ(room_of(debian_kernel(), {firmware[0],
                                      firmware[1],
                                      firmware[2],
                                      {"boot/vmlinuz-6.12.0-1-amd64", 8 * kMiB},
                                      {other + "kernel/drivers/scsi/sd_mod.ko.xz", 16 * kMiB}}),
            (InitramfsRoom{.scratch = unread.scratch, .images = read.images + unread.images}));
  // So does one whose built-in drivers name more than can be kept.
  std::string builtin;
  while (builtin.size() <= BuiltinFirmwareReader::kMostKept)
    builtin += std::string("r8169.firmware=rtl_nic/rtl8168h-2.fw\0", 37);
  const std::int64_t builtin_blocks =
      (static_cast<std::int64_t>(builtin.size()) + 4095) / 4096 * 4096;
  EXPECT_EQ(room_of(debian_kernel(), {firmware[0],
                                      firmware[1],
                                      firmware[2],
                                      {kModules + "modules.builtin.modinfo", 0, builtin}}),
            expected(31 * kMiB + 4096 + builtin_blocks, 645 * kMiB, true, 2 * kMiB));
  // Where add_firmware takes the name alone, a file only compressed counts
  // only where a name leads to it.
  const InitramfsRoom bookworm = expected(16 * kMiB, 645 * kMiB, true, 2 * kMiB);
  EXPECT_EQ(room_of({{"boot/vmlinuz-6.12.0-1-amd64", 8 * kMiB},
                     {other + "kernel/drivers/scsi/sd_mod.ko.xz", 16 * kMiB},
                     firmware[0],
                     firmware[1],
                     firmware[2],
                     {"lib/firmware/vendor/huger.bin.zst", 900 * kMiB},
                     {"lib/firmware/vendor/huge-link.bin", 0, {}, '2', "huger.bin.zst"},
                     {"lib/firmware/vendor/other.bin.xz", 500 * kMiB},
                     config("usr/share/initramfs-tools/hook-functions", kBookwormAddFirmware)}),
            (InitramfsRoom{.scratch = bookworm.scratch + 1800 * kMiB,
                           .images = bookworm.images + 900 * kMiB}));
}

// With MODULES=most the archive's own mkinitramfs says what it takes: the
// folders auto_add_modules copies, less what it leaves out there, the
// modules it and the hooks name, what encryption, LVM and RAID need, what
// packages put beside the kernel's modules, graphics drivers where a hook
// brings them in, and what all of these depend on.
TEST(InitramfsSources, TheArchivesScriptsSayWhatMostTakes) {
  const std::string hooks = "usr/share/initramfs-tools/hooks/";
  std::vector<Member> kernel = debian_kernel();
  kernel.pop_back();  // its modules.dep, written anew below
  const std::vector<Member> more{
      module("kernel/drivers/net/ethernet/realtek/r8169.ko", 32 * kMiB),
      module("kernel/drivers/net/dummy.ko", 64 * kMiB),
      module("kernel/drivers/misc/eeprom.ko", 128 * kMiB),
      module("kernel/drivers/gpu/drm/amd/amdgpu.ko", 256 * kMiB, {"amdgpu/a.bin"}),
      module("kernel/drivers/md/dm-mod.ko", 512 * kMiB),
      module("updates/dkms/zfs.ko", 1024 * kMiB),
      module("kernel/arch/x86/crypto/aesni-intel.ko", 2048 * kMiB),
      module("kernel/arch/x86/kvm/kvm.ko", 4096 * kMiB),
      {"usr/lib/firmware/amdgpu/a.bin", 3 * kMiB},
      {"usr/lib/firmware/vendor/huge.bin", 640 * kMiB},
      {kModules + "modules.dep", 0,
       "kernel/fs/ext4/ext4.ko: kernel/fs/jbd2/jbd2.ko kernel/fs/mbcache.ko\n"
       "kernel/fs/jbd2/jbd2.ko: kernel/lib/crc16.ko\n"
       "kernel/fs/mbcache.ko:\nkernel/lib/crc16.ko:\nkernel/drivers/scsi/sd_mod.ko:\n"
       "kernel/sound/core/snd.ko:\nkernel/drivers/media/rc/rc-core.ko:\n"
       "kernel/drivers/net/wireless/intel/iwlwifi/iwlwifi.ko:\n"
       "kernel/drivers/net/ethernet/realtek/r8169.ko: kernel/drivers/misc/eeprom.ko\n"
       "kernel/drivers/net/dummy.ko:\nkernel/drivers/misc/eeprom.ko:\n"
       "kernel/drivers/gpu/drm/amd/amdgpu.ko:\nkernel/drivers/md/dm-mod.ko:\n"
       "updates/dkms/zfs.ko:\nkernel/arch/x86/crypto/aesni-intel.ko:\nkernel/arch/x86/kvm/"
       "kvm.ko:\n"},
  };
  const Member functions = config("usr/share/initramfs-tools/hook-functions",
                                  "auto_add_modules()\n{\n"
                                  "\t\tmodules=\"$modules btrfs ext4 nfs\"  # file systems\n"
                                  "\t\tcopy_modules_dir kernel/drivers/net \\\n"
                                  "\t\t\tdummy.ko wireless\n"
                                  "\t\tcopy_modules_dir kernel/drivers/scsi\n"
                                  "\tmanual_add_modules $modules\n}\n");
  const std::int64_t most = 1 + 2 + 4 + 8 + 16 + 32 + 128 + 512 + 1024 + 2048;  // MiB
  const std::int64_t every = most + 100 + 100 + 100 + 64 + 256 + 4096;
  const Member amdgpu_listed = config("etc/initramfs-tools/modules", "# early KMS\namdgpu\n");
  const std::vector<RoomCase> cases{
      {"as auto_add_modules says", {functions}, expected(most * kMiB)},
      {"and a hook's module, by name",
       {functions,
        config(hooks + "eeprom", "#!/bin/sh\n[ -x /bin/x ] && force_load eeprom; exit 0\n")},
       expected(most * kMiB)},
      {"and a hook's graphics drivers with their firmware",
       {functions,
        config(hooks + "splash", "for d in /sys/class/drm/*; do sys_walk_mod_add \"$d\"; done\n")},
       expected((most + 256) * kMiB, 3 * kMiB)},
      {"and the modules file's, with their firmware",
       {functions, amdgpu_listed},
       expected((most + 256) * kMiB, 3 * kMiB)},
      {"dep, and a package's modules.d",
       {functions, config("etc/initramfs-tools/conf.d/dep", "MODULES=dep\n"),
        config("usr/share/initramfs-tools/modules.d/gpu", "amdgpu\n")},
       expected((most + 256) * kMiB, 3 * kMiB)},
      {"and a hook's module named in a loop",
       {functions, config(hooks + "kms", "for m in amdgpu; do manual_add_modules \"$m\"; done\n")},
       expected((most + 256) * kMiB, 3 * kMiB)},
      {"and a hook's module the shell works out",
       {functions, config(hooks + "kms", "manual_add_modules $(cat /etc/kms)\n")},
       expected(every * kMiB + 4096, 3 * kMiB)},
      {"and a hook's firmware, by name",
       {functions, config(hooks + "fw", "add_firmware amdgpu/a.bin\n")},
       expected(most * kMiB, 3 * kMiB)},
      {"and a hook's firmware the shell works out",
       {functions,
        config(hooks + "fw", "for f in /etc/fw/*; do add_firmware \"${f#/etc/fw/}\"; done\n")},
       expected(most * kMiB, 643 * kMiB)},
      {"MODULES=list and a hook",
       {functions, config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
        config("etc/initramfs-tools/modules", "sd_mod\n"),
        config(hooks + "dmsetup", "manual_add_modules dm_mod\n")},
       expected((16 + 512) * kMiB)},
      {"without a hook-functions that copies folders",
       {config("usr/share/initramfs-tools/hook-functions", "modules=\"$modules ext4\"\n")},
       expected((31 + 32 + 64 + 128 + 256 + 512 + 1024 + 2048 + 4096) * kMiB + 4096, 3 * kMiB)},
      {"the modules file's among those no initramfs holds, without a hook-functions",
       {config("etc/initramfs-tools/modules", "iwlwifi\n")},
       expected((31 + 32 + 64 + 128 + 256 + 512 + 1024 + 2048 + 4096 + 100) * kMiB + 4096,
                3 * kMiB)},
  };
  for (const auto& c : cases) {
    std::vector<Member> members = kernel;
    members.insert(members.end(), more.begin(), more.end());
    EXPECT_EQ(room_of(members, c.more), c.room) << c.what;
  }
}

// manual_add_modules asks modprobe for the modules of a name: an alias of
// modprobe.d or of the kernel's modules.alias stands for its modules, and a
// module brings its softdeps, from modprobe.d or the kernel's
// modules.softdep, with their firmware and what they depend on.
TEST(InitramfsSources, ModprobesAliasesAndSoftdepsBringModules) {
  const std::vector<Member> kernel{
      {"boot/vmlinuz-" + kVersion, 8 * kMiB},
      module("kernel/fs/ext4/ext4.ko", 1 * kMiB),
      module("kernel/fs/jbd2/jbd2.ko", 2 * kMiB),
      module("kernel/fs/mbcache.ko", 4 * kMiB),
      module("kernel/lib/crc16.ko", 8 * kMiB),
      module("kernel/crypto/crc32c_generic.ko", 16 * kMiB),
      module("kernel/sound/core/snd.ko", 32 * kMiB, {"sound.fw"}),
      module("kernel/drivers/net/wireless/intel/iwlwifi/iwlwifi.ko", 64 * kMiB,
             {"iwlwifi-1.ucode"}),
      module("kernel/drivers/scsi/sd_mod.ko", 128 * kMiB),
      {"usr/lib/firmware/sound.fw", 1 * kMiB},
      {"usr/lib/firmware/iwlwifi-1.ucode", 2 * kMiB},
      {kModules + "modules.dep", 0,
       "kernel/fs/ext4/ext4.ko: kernel/fs/jbd2/jbd2.ko kernel/fs/mbcache.ko\n"
       "kernel/fs/jbd2/jbd2.ko: kernel/lib/crc16.ko\nkernel/fs/mbcache.ko:\nkernel/lib/crc16.ko:\n"
       "kernel/crypto/crc32c_generic.ko:\nkernel/sound/core/snd.ko:\n"
       "kernel/drivers/net/wireless/intel/iwlwifi/iwlwifi.ko:\nkernel/drivers/scsi/sd_mod.ko:\n"},
  };
  const Member list = config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n");
  const auto listing = [](const std::string& names) {
    return config("etc/initramfs-tools/modules", names);
  };
  const auto modprobe_d = [](const std::string& name, const std::string& text) {
    return config("etc/modprobe.d/" + name, text);
  };
  const std::int64_t ext4 = 15 * kMiB;
  const std::int64_t wifi = 64 * kMiB, wifi_firmware = 2 * kMiB;
  const Member most_scsi =
      config("usr/share/initramfs-tools/hook-functions",
             "auto_add_modules()\n{\n\tcopy_modules_dir kernel/drivers/scsi\n}\n");
  const std::vector<RoomCase> cases{
      {"an alias of modprobe.d in the modules file",
       {list, listing("mywifi\n"), modprobe_d("wifi.conf", "alias mywifi iwlwifi\n")},
       expected(wifi, wifi_firmware)},
      {"an alias by a pattern, a dash read as an underscore",
       {list, listing("my-wifi0\n"), modprobe_d("wifi.conf", "alias my_wifi* iwlwifi\n")},
       expected(wifi, wifi_firmware)},
      {"an alias in a package's .alias file",
       {list, listing("mywifi\n"),
        config("usr/lib/modprobe.d/wifi.alias", "alias mywifi iwlwifi\n")},
       expected(wifi, wifi_firmware)},
      {"an alias in a file kmod does not read",
       {list, listing("mywifi\n"), config("etc/modprobe.d/wifi.txt", "alias mywifi iwlwifi\n")},
       expected(0)},
      {"a package's alias whose file /etc's of the same name masks",
       {list, listing("mywifi\n"), config("lib/modprobe.d/wifi.conf", "alias mywifi iwlwifi\n"),
        modprobe_d("wifi.conf", "# none\n")},
       expected(0)},
      {"an alias to a module the kernel lacks",
       {list, listing("mywifi\n"), modprobe_d("wifi.conf", "alias mywifi iwl4965\n")},
       expected(0)},
      {"a module's name is looked up among the aliases first",
       {list, listing("ext4\n"), modprobe_d("x.conf", "alias ext4 snd\n")},
       expected(32 * kMiB, 1 * kMiB)},
      {"a softdep after a module named",
       {list, listing("ext4\n"), modprobe_d("wifi.conf", "softdep ext4 post: iwlwifi\n")},
       expected(ext4 + wifi, wifi_firmware)},
      {"a softdep before a dependency, by a pattern, its line going on",
       {list, listing("ext4\n"), modprobe_d("snd.conf", "softdep jbd*\\\n pre: snd\n")},
       expected(ext4 + 32 * kMiB, 1 * kMiB)},
      {"the kernel's own softdep to an alias of its modules.alias",
       {list, listing("ext4\n"),
        config(kModules + "modules.softdep", "softdep jbd2 pre: crypto-crc32c\n"),
        config(kModules + "modules.alias", "alias crypto-crc32c crc32c_generic\n")},
       expected(ext4 + 16 * kMiB)},
      {"a hook's module by an alias of the kernel",
       {list, listing(""),
        config("usr/share/initramfs-tools/hooks/fs", "manual_add_modules fs-ext3\n"),
        config(kModules + "modules.alias", "alias fs-ext3 ext4\n")},
       expected(ext4)},
      {"a hook's pattern, which modprobe takes as a name: no module",
       {list, listing(""),
        config("usr/share/initramfs-tools/hooks/nic", "manual_add_modules \"iwl*\" 'ext?'\n")},
       expected(0)},
      {"a hook's pattern an alias of modprobe.d matches as it matches a name",
       {list, listing(""), config("usr/share/initramfs-tools/hooks/nic", "force_load 'iwl*'\n"),
        modprobe_d("wifi.conf", "alias iwl* iwlwifi\n")},
       expected(wifi, wifi_firmware)},
      {"a hook's pattern the shell expands: every module",
       {list, listing(""),
        config("usr/share/initramfs-tools/hooks/nic", "manual_add_modules iwl*\n")},
       expected((1 + 2 + 4 + 8 + 16 + 32 + 64 + 128) * kMiB + 4096, 3 * kMiB)},
      {"most, with a softdep of a module a folder brings",
       {most_scsi, modprobe_d("ahci.conf", "softdep sd_mod post: iwlwifi\n")},
       expected((128 + 16 + 8) * kMiB + wifi, wifi_firmware)},
      {"most, without it", {most_scsi}, expected((128 + 16 + 8) * kMiB)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(room_of(kernel, c.more), c.room) << c.what;
}

// A file a hook copies with copy_file or copy_exec goes into the tree
// whole, once, wherever its links lead, and copy_exec's with the libraries
// ldd lists for it; a word that is not plain counts every file it may name,
// or, where nothing bounds it, a program on the hook's PATH that nothing
// else copies, the largest first: not the archive's largest file.
TEST(InitramfsSources, WhatHooksCopyIsCountedWhole) {
  const auto program = [](const std::string& path, std::int64_t size,
                          std::vector<std::string> needed, std::string runpath = {}) {
    return Member{
        path, size,
        tevra_test::elf_program({.needed = std::move(needed), .runpath = std::move(runpath)})};
  };
  const std::string libraries = "usr/lib/x86_64-linux-gnu/";
  const std::string cut = tevra_test::elf_program({.needed = {"libc.so.6"}});
  const std::vector<Member> system{
      config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
      {"lib", 0, {}, '2', "usr/lib"},
      {"bin", 0, {}, '2', "usr/bin"},
      {"opt/big.bin", 300 * kMiB},
      {"opt/current.bin", 0, {}, '2', "big.bin"},
      {"opt/fw/a.bin", 10 * kMiB},
      {"opt/fw/b.bin", 20 * kMiB},
      {"opt/fw/sub/c.txt", 40 * kMiB},
      program("usr/bin/tool", 5 * kMiB, {"libbig.so.1"}),
      program(libraries + "libbig.so.1", 40 * kMiB, {"libc.so.6", "libpthread.so.0"}),
      program(libraries + "libc.so.6", 2 * kMiB, {}),
      {libraries + "libpthread.so.0", kMiB},
      {libraries + "libgcc_s.so.1", kMiB},
      program(libraries + "ld-linux-x86-64.so.2", kMiB, {}),
      {"lib64/ld-linux-x86-64.so.2", 0, {}, '2', "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"},
      config("etc/ld.so.conf.d/x86_64-linux-gnu.conf", "# Multiarch\n/lib/x86_64-linux-gnu\n"),
      program("opt/app/bin/app", 3 * kMiB, {"libapp.so"}, "$ORIGIN/../lib"),
      program("opt/app/lib/libapp.so", 7 * kMiB, {}),
      {"usr/bin/broken", 4 * kMiB, cut.substr(0, cut.size() - 8)},
  };
  const auto hook = [](const std::string& text) {
    return config("usr/share/initramfs-tools/hooks/copies", text);
  };
  const std::vector<RoomCase> cases{
      {"a plain path", {hook("copy_file blob /opt/big.bin\n")}, expected(0, 300 * kMiB)},
      {"a link followed, its file once",
       {hook("copy_file blob /opt/current.bin\ncopy_file blob /opt/big.bin\n")},
       expected(0, 300 * kMiB)},
      {"a program with its libraries and theirs, the interpreter, libgcc_s beside libpthread",
       {hook("copy_exec /bin/tool /bin\n")},
       expected(0, (5 + 40 + 2 + 1 + 1 + 1) * kMiB)},
      {"copy_file copies the program alone",
       {hook("copy_file x /bin/tool\n")},
       expected(0, 5 * kMiB)},
      {"a library in the program's own folder",
       {hook("copy_exec /opt/app/bin/app\n")},
       expected(0, (3 + 7 + 1) * kMiB)},
      {"a loop over a pattern",
       {hook("for f in /opt/fw/*.bin; do copy_file fw \"$f\"; done\n")},
       expected(0, 30 * kMiB)},
      {"a pattern whose plain start is the whole name",
       {hook("copy_file fw /opt/fw/a.bin*\n")},
       expected(0, 10 * kMiB)},
      {"a loop over what find prints below a folder",
       {hook("find /opt/fw -type f | while read -r f; do copy_file fw \"$f\"; done\n")},
       expected(0, 70 * kMiB)},
      {"a loop over the names of a list in /etc",
       {config("etc/blobs", "/opt/fw/b.bin\n/opt/current.bin\n"),
        hook("for f in $(cat /etc/blobs); do copy_file fw \"$f\"; done\n")},
       expected(0, 320 * kMiB)},
      {"a list past what is kept of lists: a word nothing bounds",
       [&] {
         std::vector<Member> lists;
         for (int i = 0; i <= int{InitramfsSources::kMostLists / kMiB}; ++i)
           lists.push_back(config("etc/x/" + std::to_string(i), std::string(kMiB, 'x')));
         lists.push_back(config("etc/blobs", "/opt/fw/b.bin\n"));
         lists.push_back(hook("for f in $(cat /etc/blobs); do copy_file fw \"$f\"; done\n"));
         return lists;
       }(),
       expected(0, 5 * kMiB)},
      {"programs on the PATH by a name worked out in part",
       {hook("for t in $types; do copy_exec \"$(command -v \"to${t}\")\"; done\n")},
       expected(0, (5 + 40 + 2 + 1 + 1 + 1) * kMiB)},
      {"a word worked out below a plain folder",
       {hook("copy_file x \"/opt/fw/$(cat /etc/x)\"\n")},
       expected(0, 70 * kMiB)},
      {"a word worked out with a plain end",
       {hook("copy_file x \"$D/fw/b.bin\"\n")},
       expected(0, 20 * kMiB)},
      {"words nothing bounds: a program on the PATH each, the largest first, the large file aside",
       {hook("copy_file x \"$(cat /etc/x)\"\nwhile read -r f; do copy_file y \"$f\"; done\n")},
       expected(0, (5 + 4) * kMiB)},
      {"a word nothing bounds, the largest program on the PATH copied by its name",
       {hook("copy_file x /bin/tool\ncopy_file x \"$(cat /etc/x)\"\n")},
       expected(0, (5 + 4) * kMiB)},
      {"a program nothing bounds, with its libraries",
       {hook("while read -r f; do copy_exec \"$f\"; done < \"$DESTDIR/morefiles\"\n")},
       expected(0, (5 + 40 + 2 + 1 + 1 + 1) * kMiB)},
      {"a program whose libraries cannot be read: every file of the linker's folders",
       {hook("copy_exec /usr/bin/broken\n")},
       expected(0, (4 + 40 + 2 + 1 + 1 + 1) * kMiB)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(room_of(debian_kernel(),
                      [&] {
                        std::vector<Member> more = system;
                        more.insert(more.end(), c.more.begin(), c.more.end());
                        return more;
                      }()),
              c.room)
        << c.what;
}

namespace {

// A system whose hooks copy the folder /opt/fw, 70 MiB in three files, one
// in a folder of its own, beside a larger file no hook copies and two
// programs on the PATH.
std::vector<Member> folder_system() {
  const auto program = [](const std::string& path, std::int64_t size) {
    return Member{path, size, tevra_test::elf_program({})};
  };
  std::vector<Member> system = debian_kernel();
  const std::vector<Member> more{
      config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
      {"bin", 0, {}, '2', "usr/bin"},
      {"opt/big.bin", 300 * kMiB},
      {"opt/fw/a.bin", 10 * kMiB},
      {"opt/fw/b.bin", 20 * kMiB},
      {"opt/fw/sub/c.txt", 40 * kMiB},
      program("usr/bin/tool", 5 * kMiB),
      program("usr/bin/small", kMiB),
  };
  system.insert(system.end(), more.begin(), more.end());
  return system;
}

const std::string kHooks = "usr/share/initramfs-tools/hooks/";

}  // namespace

// Whatever way a hook copies a folder into the image (cp -a, tar piped into
// tar, find piped into xargs or running cp, a helper it sources, eval, a
// function given each file, `set --` and a loop over the words, a package's
// files, a list it reads, mv, an archive of it written there, gzip or dd of
// each file), the folder's files are counted, each once.
TEST(InitramfsSources, AFolderAHookCopiesAnyWayIsCounted) {
  const std::string files =
      "/.\n/opt\n/opt/fw\n/opt/fw/a.bin\n/opt/fw/b.bin\n/opt/fw/sub\n"
      "/opt/fw/sub/c.txt\n";
  const std::vector<Member> texts{
      config("usr/share/tevra/copy-fw", "cp -a /opt/fw \"${DESTDIR}/opt\"\n"),
      config("usr/share/tevra/fw.list", "/opt/fw/a.bin\n/opt/fw/b.bin\n/opt/fw/sub/c.txt\n"),
      config("var/lib/dpkg/info/fwdata.list", files),
      config("var/lib/dpkg/info/libfw1:amd64.list", files)};
  const std::vector<std::string> hooks{
      "cp -a /opt/fw \"$DESTDIR/opt/\"\n",
      "mkdir -p \"$DESTDIR/opt\"\ntar c -C /opt fw | tar x -C \"$DESTDIR/opt\"\n",
      "find /opt/fw -type f | xargs -I{} cp {} \"$DESTDIR/opt\"\n",
      "find /opt/fw -type f -exec cp {} \"$DESTDIR/opt\" \\;\n",
      ". /usr/share/tevra/copy-fw\n",
      "eval \"cp -a /opt/fw \\\"\\$DESTDIR/opt\\\"\"\n",
      "add() {\n\tcopy_file fw \"$1\"\n}\nfor f in $(find /opt/fw -type f); do add \"$f\"; done\n",
      "set -- /opt/fw/*\nfor f; do cp -r \"$f\" \"$DESTDIR/opt\"; done\n",
      "add() { for f in \"$@\"; do copy_file fw \"$f\"; done; }\n"
      "add /opt/fw/a.bin /opt/fw/b.bin /opt/fw/sub/c.txt\n",
      "for f in $(dpkg-query -L fwdata); do [ -f \"$f\" ] && copy_file fw \"$f\"; done\n",
      "dpkg -L libfw1 | while read -r f; do [ -d \"$f\" ] || copy_file fw \"$f\"; done\n",
      "while read -r f; do copy_file fw \"$f\"; done < /usr/share/tevra/fw.list\n",
      "rsync -a /opt/fw/ \"$DESTDIR/opt/fw\"\n",
      "find /opt/fw | cpio -pdm \"$DESTDIR\"\n",
      "cp -r /opt/f* \"$DESTDIR/opt\"\n",
      "mv /opt/fw \"$DESTDIR/opt\"\n",
      "tar c -C /opt fw | gzip -c >\"$DESTDIR/opt/fw.tar.gz\"\n",
      "find /opt/fw -type f | cpio -o -H newc >\"$DESTDIR/fw.cpio\"\n",
      "for f in a.bin b.bin sub/c.txt; do\n\tgzip -c \"/opt/fw/$f\" "
      ">\"$DESTDIR/opt/$f.gz\"\ndone\n",
      "for f in a.bin b.bin sub/c.txt; do\n"
      "\tdd if=\"/opt/fw/$f\" of=\"$DESTDIR/opt/$f\" status=none\ndone\n",
      "/bin/sh -c 'cp -a /opt/fw \"$DESTDIR/opt\"'\n",
      "cp -a /opt/fw \"${DESTDIR:?}/opt\"\n",
      "find /opt/fw -type f -exec sh -c 'cp \"$1\" \"$DESTDIR/opt/\"' _ {} \\;\n",
      "find /opt/fw -type f | xargs cat >\"$DESTDIR/opt/fw.all\"\n",
      "for f in a.bin b.bin sub/c.txt; do cat \"/opt/fw/$f\"; done >\"$DESTDIR/opt/fw.all\"\n",
      "{ cd /opt/fw && cat a.bin b.bin sub/c.txt; } | gzip -c >\"$DESTDIR/opt/fw.gz\"\n",
      "cd /opt && tar cf - fw | (cd \"$DESTDIR\" && tar xf -)\n",
      "(cd /opt && tar cf - fw) | tar xf - -C \"$DESTDIR/opt\"\n",
      "a=\"/opt/fw/a.bin \"\nb=\" /opt/fw/b.bin\"\nc=\"\t/opt/fw/sub/c.txt\"\n"
      "copy_file fw $a\ncopy_file fw $b\ncopy_file fw ${c}\n",
      "nice -n 5 env LC_ALL=C /bin/bash -c 'tar c -C /opt fw | tar x -C \"$DESTDIR/opt\"'\n",
  };
  for (const std::string& hook : hooks) {
    std::vector<Member> more = texts;
    more.push_back(config(kHooks + "fw", hook));
    EXPECT_EQ(room_of(folder_system(), more), expected(0, 70 * kMiB)) << hook;
  }
}

// What a hook puts into the image counts once at each place it lands there,
// however it gets there: staged in a folder outside the image (by cp, tar or
// a program's output) and moved or copied in, through a folder mktemp makes
// in the image, a path worked out from $DESTDIR, a script of the archive
// handed $DESTDIR, find's NUL-ended paths, or the files hook-functions puts
// before and after the image's archive. The same file at two places counts
// twice, at the same place once.
TEST(InitramfsSources, AHooksFilesCountWhereverTheyLand) {
  const std::vector<Member> script{
      config("usr/share/tevra/add-files", "#!/bin/sh\nset -e\ncp -a /opt/fw \"$1/opt\"\n"),
      config("usr/share/tevra/add-big", "#!/usr/bin/env bash\ncp /opt/big.bin \"$1/big.bin\"\n"),
      config("usr/share/tevra/not-a-script", "cp /opt/big.bin \"$1/big.bin\"\n"),
      config("usr/share/tevra/add-to-last",
             "#!/bin/sh\nd=\nfor a; do d=$a; done\ncp \"$1\" \"$d/x/\"\n"),
      config("usr/share/tevra/big.list", "/opt/big.bin\n")};
  struct Case {
    const char* hook;
    std::int64_t copied;
  };
  const std::vector<Case> cases{
      {"t=/var/tmp/x.$$\nmkdir -p \"$t\"\ncp /opt/fw/*.bin \"$t/\"\nmv \"$t\"/* "
       "\"$DESTDIR/opt/\"\n",
       30},
      {"cp /opt/big.bin /tmp/x\ncp /tmp/x \"$DESTDIR/\"\n", 300},
      {"t=$(mktemp -d)\ntar c -C /opt fw | tar x -C \"$t\"\ncp -a \"$t/fw\" \"$DESTDIR/opt\"\n",
       70},
      {"t=$(mktemp -d)\nzcat /opt/big.bin >\"$t/x\"\ncp \"$t/x\" \"$DESTDIR/x\"\n", 300},
      {"t=$(mktemp -d)\ncp /opt/big.bin \"$t/\"\n"
       "find \"$t\" -type f -name '*.bin' | while read -r f; do cp \"$f\" \"$DESTDIR/\"; done\n",
       300},
      {"t=$(mktemp -d \"$DESTDIR/x.XXXXXX\")\ncp /opt/fw/a.bin /opt/fw/b.bin \"$t\"\n", 30},
      {"cp /opt/big.bin \"${DESTDIR%/}/x\"\n", 300},
      {"cp /opt/big.bin \"$(dirname \"$DESTDIR/a/b\")\"\n", 300},
      {"/usr/share/tevra/add-files \"$DESTDIR\"\n", 70},
      {"/usr/share/tevra/add-big \"$DESTDIR\"\n", 300},
      {"cp /opt/big.bin \"$DESTDIR/a\"\ncp /opt/big.bin \"$DESTDIR/b\"\n", 600},
      {"for n in a b c; do cp /opt/big.bin \"$DESTDIR/$n\"; done\n", 900},
      {"copy_file x /opt/big.bin /a\ncopy_file x /opt/big.bin /b\n", 600},
      {"cp -r /opt/fw \"$DESTDIR/a\"\ncp -r /opt/fw \"$DESTDIR/b\"\n", 140},
      {"copy_file x /opt/big.bin\ncp \"$DESTDIR/opt/big.bin\" \"$DESTDIR/big.bin\"\n", 600},
      {"copy_file x /opt/big.bin\ncopy_file x /opt/big.bin\ncp /opt/big.bin \"$DESTDIR/opt/\"\n",
       300},
      {"for f in a.bin b.bin; do cp \"/opt/fw/$f\" \"$DESTDIR/opt/$f\"; done\n", 30},
      {"find /opt/fw -type f -print0 | xargs -0 cp -t \"$DESTDIR/opt\"\n", 70},
      {"find /opt/fw -print0 | cpio --null -pdm \"$DESTDIR\"\n", 70},
      {"prepend_earlyinitramfs /opt/big.bin\n", 300},
      {"catenate_cpiogz /opt/big.bin\n", 300},
      {"copy_file x /opt/big.bin\nprepend_earlyinitramfs /opt/big.bin\n", 600},
      // Where the reading cannot work the target out, it may be the image.
      {"/usr/share/tevra/add-to-last /opt/big.bin \"$DESTDIR\"\n", 300},
      {"cp /opt/big.bin \"$T/x\"\n", 300},
      {"cd \"$T\"\ncp /opt/big.bin x\n", 300},
      {"exec >\"$DESTDIR/x\"\ncat /opt/big.bin\n", 300},
      {"exec 3>\"$DESTDIR/x\"\ncat /opt/big.bin >&3\n", 300},
      {"dst() { echo \"$DESTDIR/d\"; }\ncp /opt/big.bin \"$(dst)/\"\n", 300},
      {"read -r t <<EOF\n$DESTDIR/d\nEOF\ncp /opt/big.bin \"$t/\"\n", 300},
      {"cp /dev/stdin \"$DESTDIR/x\" </opt/big.bin\n", 300},
      {"pushd \"$DESTDIR\"\ncp /opt/big.bin x\npopd\n", 300},
      {"printf -v t '%s/x' \"$DESTDIR\"\ncp /opt/big.bin \"$t\"\n", 300},
      {"cp /opt/{big.bin,fw/a.bin} \"$DESTDIR/\"\n", 310},
      {"files=(/opt/big.bin /opt/fw/a.bin)\ncp \"${files[@]}\" \"$DESTDIR/\"\n", 310},
      {"files=(/opt/fw/a.bin)\nfiles+=(/opt/big.bin)\ncp \"${files[@]}\" \"$DESTDIR/\"\n", 310},
      {"mapfile -t files </usr/share/tevra/big.list\ncp \"${files[@]}\" \"$DESTDIR/\"\n", 300},
      {"while read -r f; do cp \"$f\" \"$DESTDIR/\"; done < <(find /opt -name big.bin)\n", 300},
      {"xargs -a /usr/share/tevra/big.list cp -t \"$DESTDIR\"\n", 300},
      {"t=$(mktemp -d)\nfind /opt/fw -name '*.bin' >\"$t/list\"\n"
       "xargs -a \"$t/list\" cp -t \"$DESTDIR\"\n",
       30},
      {"find /opt -name big.bin | sort >/tmp/list\nmapfile -t f </tmp/list\n"
       "cp \"${f[@]}\" \"$DESTDIR\"\n",
       300},
      {"cat /usr/share/tevra/big.list >/tmp/list\n"
       "while read -r f; do cp \"$f\" \"$DESTDIR\"; done </tmp/list\n",
       300},
  };
  for (const auto& c : cases) {
    std::vector<Member> more = script;
    more.push_back(config(kHooks + "places", c.hook));
    EXPECT_EQ(room_of(folder_system(), more), expected(0, c.copied * kMiB)) << c.hook;
  }
  // A program that is no shell's script, handed $DESTDIR, is a program of
  // the system's: the files its words name outside the image count.
  std::vector<Member> more = script;
  more.push_back(config(kHooks + "places", "/usr/share/tevra/not-a-script \"$DESTDIR\"\n"));
  EXPECT_EQ(room_of(folder_system(), more), expected(0, 0)) << "not a script";
}

// What find prints is counted as far as its tests let it through: the
// files of a name, of a path as find prints it (through the archive's links)
// or of a depth, and each file where it cannot read the expression. A folder
// it may print, copied whole, takes every file below.
TEST(InitramfsSources, WhatFindsTestsLetThroughIsCounted) {
  std::vector<Member> system = folder_system();
  system.push_back({"lib", 0, {}, '2', "usr/lib"});
  system.push_back({"usr/lib/x86_64-linux-gnu/libgcc_s.so.1", kMiB});
  system.push_back({"usr/lib/x86_64-linux-gnu/libbig.so.1", 200 * kMiB});
  const std::vector<std::pair<std::string, std::int64_t>> cases{
      {"find /lib/ -type f -name \"libgcc_s.so.[1-9]\" | while read -r libgcc; do\n"
       "\tcopy_exec \"$libgcc\"\ndone\n",
       1},
      {"find /lib/ -path '/lib/x86_64-linux-gnu/*' -name '*.so.1' -exec cp {} \"$DESTDIR\" \\;\n",
       201},
      {"find /opt/fw -name '*.bin' | while read -r f; do copy_file x \"$f\"; done\n", 30},
      {"for f in $(find /opt/ -path '/opt/fw/*' -iname 'C.TXT'); do copy_file x \"$f\"; done\n",
       40},
      {"find /opt -maxdepth 1 -type f -exec cp {} \"$DESTDIR/opt\" \\;\n", 300},
      {"find /opt/fw -mindepth 2 | xargs cp -t \"$DESTDIR\"\n", 40},
      {"find /opt/fw -name '*.bin' -o -name x | xargs cp -t \"$DESTDIR\"\n", 70},
      {"find /opt -type f -name '*.bin' | xargs -I{} cp -a {} \"$DESTDIR\"\n", 330},
      {"find /opt -name fw | xargs -I{} cp -a {} \"$DESTDIR\"\n", 370},
  };
  for (const auto& [hook, mebibytes] : cases)
    EXPECT_EQ(room_of(system, {config(kHooks + "fw", hook)}), expected(0, mebibytes * kMiB))
        << hook;
}

// Each word of a hook that nothing bounds counts a program on the hook's
// PATH that nothing else copies, the largest first; a text a hook sources
// that was not kept is one such word.
TEST(InitramfsSources, EachWordNothingBoundsCountsAProgram) {
  const std::vector<RoomCase> cases{
      {"one", {config(kHooks + "a", "cp -a \"$A\" \"$DESTDIR\"\n")}, expected(0, 5 * kMiB)},
      {"two, in two hooks",
       {config(kHooks + "a", "cp -a \"$A\" \"$DESTDIR\"\n"),
        config(kHooks + "b", "copy_file x \"$B\"\n")},
       expected(0, 6 * kMiB)},
      {"one read for each call",
       {config(kHooks + "a", "c() { copy_file x \"$B\"; }\nc; c; c\n")},
       expected(0, 5 * kMiB)},
      {"a program copied by its name, then the next",
       {config(kHooks + "a", "copy_exec /bin/tool\ncopy_file x \"$B\"\n")},
       expected(0, 6 * kMiB)},
      {"more than there are programs",
       {config(kHooks + "a", "copy_file x \"$A\"\ncopy_file x \"$B\"\ncopy_file x \"$C\"\n")},
       expected(0, 6 * kMiB)},
      {"a helper sourced that the archive does not hold",
       {config(kHooks + "a", ". /usr/share/tevra/none\n")},
       expected(0, 5 * kMiB)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(room_of(folder_system(), c.more), c.room) << c.what;
}

namespace {

// Texts that fill the room for texts, the last ones smaller than any
// helper.
std::vector<Member> texts_filling_the_room() {
  std::vector<Member> filler;
  for (std::size_t i = 0; i + 1 < InitramfsSources::kMostTexts / kMiB; ++i)
    filler.push_back(config("usr/share/doc/t" + std::to_string(i), std::string(kMiB, 't')));
  for (std::size_t i = 0; i <= kMiB / InitramfsSources::kTextOverhead; ++i)
    filler.push_back(config("usr/share/doc/s" + std::to_string(i), "x\n"));
  return filler;
}

}  // namespace

// In the first pass over the archive, a text a hook reads (a helper it
// sources, a list) is kept where it comes before the hook or after it, up
// to kMostTexts of texts before it; one the hooks read before it name, or
// one of mkinitramfs's own, is kept past that, with the lists of /etc.
TEST(InitramfsSources, TheTextsHooksReadAreKept) {
  const Member helper = config("usr/share/tevra/copy-fw", "cp -a /opt/fw \"$DESTDIR/opt\"\n");
  const Member hook = config(kHooks + "fw", ". /usr/share/tevra/copy-fw\n");
  const std::vector<Member> filler = texts_filling_the_room();
  const auto in_order = [](std::vector<std::vector<Member>> parts) {
    std::vector<Member> members;
    for (const auto& part : parts)
      members.insert(members.end(), part.begin(), part.end());
    return members;
  };
  const std::vector<RoomCase> cases{
      {"before the hook", in_order({{helper, hook}}), expected(0, 70 * kMiB)},
      {"after the hook", in_order({{hook, helper}}), expected(0, 70 * kMiB)},
      {"after other texts, named by the hook", in_order({{hook}, filler, {helper}}),
       expected(0, 70 * kMiB)},
      {"after other texts, before the hook", in_order({filler, {helper, hook}}),
       expected(0, 5 * kMiB)},
      {"mkinitramfs's own, after other texts, before the hook",
       in_order({filler,
                 {config("usr/share/initramfs-tools/scripts/copy-fw", helper.data),
                  config(kHooks + "fw", ". /usr/share/initramfs-tools/scripts/copy-fw\n")}}),
       expected(0, 70 * kMiB)},
  };
  for (const auto& c : cases) {
    const std::vector<Member> system = folder_system();
    InitramfsSources sources;
    add_members(sources, system);
    add_members(sources, c.more);
    // The filler is copied by no hook: only what the hooks copy counts.
    EXPECT_EQ(sources.room(), c.room) << c.what;
  }
}

namespace {

// The room after later passes over the members for the texts the hooks
// read that were not kept, as ArchiveVerification makes them, each pass
// ending where the sources want no more; how many passes there were, and
// how many members they passed.
struct LatePasses {
  InitramfsRoom room;
  int passes = 0;
  std::size_t passed = 0;
  bool operator==(const LatePasses&) const = default;
};

LatePasses room_in_passes(const std::vector<Member>& members) {
  InitramfsSources sources;
  add_members(sources, members);
  LatePasses late;
  for (std::set<std::string> wanted = sources.unkept_texts(); !wanted.empty() && late.passes < 8;
       wanted = sources.unkept_texts()) {
    sources.want_texts(wanted);
    ++late.passes;
    auto member = members.begin();
    for (; member != members.end() && sources.wants_more(); ++member) {
      const auto size =
          static_cast<std::uint64_t>(member->size ? member->size : member->data.size());
      sources.add_member(member->path, member->type, size, member->link);
      if (member->type == '0' && sources.wants_data(member->path, size))
        sources.take_data(member->path, member->data);
    }
    late.passed += static_cast<std::size_t>(member - members.begin());
    if (member == members.end())
      sources.end_pass();
  }
  late.room = sources.room();
  return late;
}

void PrintTo(const LatePasses& late, std::ostream* out) {
  PrintTo(late.room, out);
  *out << " in " << late.passes << " passes of " << late.passed << " members";
}

// Texts of kLateWindow bytes together and more, each a helper of a hook's
// could read: they part texts that lie far from each other.
std::vector<Member> texts_past_the_window(const std::string& name) {
  std::vector<Member> texts;
  for (std::size_t i = 0; i <= InitramfsSources::kLateWindow / InitramfsSources::kLargestList; ++i)
    texts.push_back(config("usr/share/" + name + "/t" + std::to_string(i),
                           std::string(InitramfsSources::kLargestList, 't')));
  return texts;
}

}  // namespace

// Wherever the texts hooks read lie in the archive, a later pass keeps those
// the first did not: a helper, a list of /etc, a package's list of files of
// one architecture, each after texts that filled the room. Those they name
// in turn are kept in the same pass where they lie after them, or near
// before them, and in the next one where they lie far before them. Each pass
// ends where the last text it wants has come.
TEST(InitramfsSources, TheTextsHooksReadAreFoundWhereverTheyLie) {
  const std::vector<Member> filler = texts_filling_the_room();
  std::vector<Member> lists;
  for (std::size_t i = 0; i <= InitramfsSources::kMostLists / kMiB; ++i)
    lists.push_back(config("etc/x/" + std::to_string(i), std::string(kMiB, 'x')));
  // Five helpers, each sourcing the next, the last copying the folder:
  // each lies before the one that names it, with the texts given before
  // each.
  const auto chain = [](const std::function<std::vector<Member>(int)>& before) {
    std::vector<Member> helpers;
    for (int i = 5; i >= 1; --i) {
      const std::vector<Member> texts = before(i);
      helpers.insert(helpers.end(), texts.begin(), texts.end());
      helpers.push_back(config("usr/share/tevra" + std::to_string(i) + "/h",
                               i == 5 ? "cp -a /opt/fw \"$DESTDIR/opt\"\n"
                                      : ". /usr/share/tevra" + std::to_string(i + 1) + "/h\n"));
    }
    helpers.push_back(config(kHooks + "fw", ". /usr/share/tevra1/h\n"));
    return helpers;
  };
  struct Case {
    const char* what;
    std::vector<Member> more;
    int passes;
  };
  const std::vector<Case> cases{
      {"a helper after texts, before the hook",
       {config("usr/share/tevra/copy-fw", "cp -a /opt/fw \"$DESTDIR/opt\"\n"),
        config(kHooks + "fw", ". /usr/share/tevra/copy-fw\n")},
       1},
      {"a helper sourcing another that lies after it, both before the hook",
       {config("usr/share/tevra/outer", ". /usr/share/tevra/inner\n"),
        config("usr/share/tevra/inner", "cp -a /opt/fw \"$DESTDIR/opt\"\n"),
        config(kHooks + "fw", ". /usr/share/tevra/outer\n")},
       1},
      {"five helpers, each just before the one that names it",
       chain([](int) { return std::vector<Member>{}; }), 1},
      {"five helpers, each far before the one that names it",
       chain([](int i) { return texts_past_the_window("texts" + std::to_string(i)); }), 5},
      {"a list of /etc after lists that filled the room, before the hook",
       [&] {
         std::vector<Member> more = lists;
         more.push_back(config("etc/fw.list", "/opt/fw/a.bin\n/opt/fw/b.bin\n/opt/fw/sub/c.txt\n"));
         more.push_back(
             config(kHooks + "fw", "for f in $(cat /etc/fw.list); do copy_file x \"$f\"; done\n"));
         return more;
       }(),
       1},
      {"a package's list of one architecture, before the hook",
       {config("var/lib/dpkg/info/fwdata:amd64.list",
               "/opt/fw\n/opt/fw/a.bin\n/opt/fw/b.bin\n/opt/fw/sub/c.txt\n"),
        config(kHooks + "fw", "dpkg -L fwdata | while read -r f; do copy_file x \"$f\"; done\n")},
       1},
  };
  for (const auto& c : cases) {
    std::vector<Member> members = folder_system();
    members.insert(members.end(), filler.begin(), filler.end());
    members.insert(members.end(), c.more.begin(), c.more.end());
    // Members after all that the hooks read, which no later pass reads.
    const std::vector<Member> after = texts_past_the_window("after");
    members.insert(members.end(), after.begin(), after.end());
    // The first pass alone knows no more than a word nothing bounds: the
    // largest program on the PATH.
    EXPECT_EQ(room_of(members), expected(0, 5 * kMiB)) << c.what;
    const LatePasses late = room_in_passes(members);
    EXPECT_EQ(late.room, expected(0, 70 * kMiB)) << c.what;
    EXPECT_EQ(late.passes, c.passes) << c.what;
    EXPECT_LE(late.passed, c.passes * (members.size() - after.size())) << c.what;
  }
  // A helper the archive holds twice is the later of the two, wherever the
  // earlier lies.
  std::vector<Member> twice = folder_system();
  twice.insert(twice.end(), filler.begin(), filler.end());
  for (const Member& member :
       {config("usr/share/tevra/inner", "cp -a /opt/fw \"$DESTDIR/opt\"\n"),
        config("usr/share/tevra/outer", ". /usr/share/tevra/inner\n"),
        config(kHooks + "fw", ". /usr/share/tevra/outer\n"),
        config("usr/share/tevra/inner", "cp /opt/fw/a.bin \"$DESTDIR/opt\"\n")})
    twice.push_back(member);
  EXPECT_EQ(room_in_passes(twice).room, expected(0, 10 * kMiB));
  // A text of more than kLargestList stays unknown, without a pass.
  std::vector<Member> large = folder_system();
  large.push_back(config(
      "usr/share/tevra/copy-fw",
      "cp -a /opt/fw \"$DESTDIR/opt\"\n" + std::string(InitramfsSources::kLargestList, '#')));
  large.push_back(config(kHooks + "fw", ". /usr/share/tevra/copy-fw\n"));
  EXPECT_EQ(room_in_passes(large), (LatePasses{expected(0, 5 * kMiB), 0, 0}));
}

// A list of more lines than a word stands for, outside /etc, is counted
// whole: each file it names.
TEST(InitramfsSources, AListOfManyLinesCountsEachFileItNames) {
  std::vector<Member> more{
      config(kHooks + "many", "while read -r f; do copy_file x \"$f\"; done < /usr/share/many\n")};
  std::string list;
  const int count = static_cast<int>(ModuleScripts::kMostWords) + 904;
  for (int i = 0; i < count; ++i) {
    list += "/opt/many/" + std::to_string(i) + "\n";
    more.push_back({"opt/many/" + std::to_string(i), 4096});
  }
  more.push_back(config("usr/share/many", list));
  EXPECT_EQ(room_of(folder_system(), more), expected(0, count * 4096));
}

// However many words worked out at run time the hooks copy, each counts
// the files it may name, and those alone: no number of them counts every
// file of the archive.
TEST(InitramfsSources, ManyWordsWorkedOutAtRunTimeCountTheirFilesAlone) {
  std::vector<Member> members{config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
                              {"opt/unrelated.bin", 300 * kMiB}};
  std::string words;
  const int count = 1000;
  for (int word = 0; word < count; ++word) {
    const std::string folder = "opt/w" + std::to_string(word);
    members.push_back({folder + "/" + std::to_string(word) + ".bin", 4096});
    words += "copy_file x \"/" + folder + "/$(cat /etc/x)\"\n";
    words += "copy_file x \"$W/" + std::to_string(word) + ".bin\"\n";
  }
  members.push_back(config("usr/share/initramfs-tools/hooks/many", words));
  EXPECT_EQ(room_of(debian_kernel(), members), expected(0, count * 4096));
}

// What a damaged archive wants kept may take any size: wanted files past
// kLargestDataFile, or more of them and of firmware names than kMostKept.
// Nothing more is kept then, and the room is counted whole: every module,
// all the firmware, every file of the archive as the hooks may copy it,
// nothing compressed.
TEST(InitramfsSources, ADamagedArchiveIsCountedWhole) {
  const std::vector<Member> firmware{{"usr/lib/firmware/scsi/disk.fw", 3 * kMiB},
                                     {"usr/lib/firmware/vendor/huge.bin", 640 * kMiB}};
  // The kernel, its modules and their table, the firmware; copied, they are
  // counted as the firmware is.
  const std::int64_t files = (8 + 331 + 643) * kMiB + 4096;
  const auto whole = [&](std::int64_t more_modules, std::int64_t more_files) {
    return expected(331 * kMiB + 4096 + more_modules, 643 * kMiB + files + more_files, false);
  };
  EXPECT_EQ(room_of(debian_kernel(), firmware), expected(31 * kMiB + 4096, 3 * kMiB));
  EXPECT_EQ(room_of(debian_kernel(),
                    {firmware[0], firmware[1], {"etc/initramfs-tools/conf.d/large", 17 * kMiB}}),
            whole(0, 17 * kMiB));

  // Hooks of 16 MiB each, until they pass kMostKept.
  const std::string megabyte(kMiB, '#');
  InitramfsSources hooks;
  add_members(hooks, debian_kernel());
  add_members(hooks, firmware);
  const std::size_t most = InitramfsSources::kMostKept / (16 * kMiB) + 1;
  std::size_t taken = 0;
  for (; taken <= most; ++taken) {
    const std::string path = "etc/initramfs-tools/hooks/h" + std::to_string(taken);
    if (!hooks.wants_data(path, 16 * kMiB))
      break;
    hooks.start_data(path);
    for (int piece = 0; piece < 16; ++piece)
      hooks.add_data(megabyte);
    hooks.end_data();
    hooks.add_member(path, '0', 16 * kMiB);
  }
  EXPECT_LE(taken, most);
  EXPECT_EQ(hooks.room(), whole(0, static_cast<std::int64_t>(taken) * 16 * kMiB));

  // Modules naming thousands of firmware files each, more than kMostKept
  // holds.
  std::vector<std::string> modinfo;
  for (int i = 0; i < 20000; ++i)
    modinfo.push_back("firmware=vendor/" + std::string(40, 'f') + std::to_string(i) + ".bin");
  const std::string named = tevra_test::elf_module(modinfo);
  InitramfsSources names;
  add_members(names, debian_kernel());
  add_members(names, firmware);
  const std::int64_t blocks = (static_cast<std::int64_t>(named.size()) + 4095) / 4096 * 4096;
  for (int i = 0; i < 40; ++i) {
    const std::string path = kModules + "kernel/drivers/misc/m" + std::to_string(i) + ".ko";
    names.take_data(path, named);
    names.add_member(path, '0', named.size());
  }
  EXPECT_EQ(names.room(), whole(40 * blocks, 40 * blocks));
}

namespace {

// The data of a file of the archive, made a piece at a time as the walk
// hands it over, so that the test keeps none of it.
void take_in_pieces(InitramfsSources& sources, const std::string& path, std::size_t size,
                    const std::function<std::string(std::size_t at)>& piece) {
  ASSERT_TRUE(sources.wants_data(path, size)) << path;
  sources.start_data(path);
  std::size_t taken = 0;
  while (taken < size) {
    std::string next = piece(taken);
    next.resize(std::min(next.size(), size - taken));
    taken += next.size();
    sources.add_data(next);
  }
  sources.end_data();
  sources.add_member(path, '0', size);
}

// What hostile hooks, module lists and modprobe rules make of a Debian
// kernel, where every module is counted, as it must be: empty where it is.
std::string what_hostile_scripts_make() {
  const std::vector<Member> firmware{{"usr/lib/firmware/scsi/disk.fw", 3 * kMiB}};
  const InitramfsRoom every_module = expected(331 * kMiB + 4096, 3 * kMiB);
  const auto words = [](int count) {
    std::string words;
    for (int i = 0; i < count; ++i)
      words += " w" + std::to_string(i);
    return words;
  };
  std::string wrong;
  const auto check = [&](const char* what, const std::function<void(InitramfsSources&)>& add) {
    InitramfsSources sources;
    add_members(sources, debian_kernel());
    add_members(sources, firmware);
    add(sources);
    if (sources.room() != every_module)
      wrong += std::string(what) + "\n";
  };
  for (const int count : {200, 300}) {
    check("three loops nested", [&](InitramfsSources& sources) {
      const std::string list = words(count);
      sources.take_data("usr/share/initramfs-tools/hooks/nested",
                        "for a in" + list + "; do\n for b in" + list + "; do\n  for c in" + list +
                            "; do\n   manual_add_modules \"$a$b$c\"\n  done\n done\ndone\n");
    });
  }
  const std::size_t list_size = InitramfsSources::kLargestDataFile - 16;
  check("three module lists of 16 MiB", [&](InitramfsSources& sources) {
    for (const std::string path :
         {"etc/initramfs-tools/modules", "usr/share/initramfs-tools/modules.d/a",
          "usr/share/initramfs-tools/modules.d/b"}) {
      take_in_pieces(sources, path, list_size, [](std::size_t at) {
        std::string lines;
        for (std::size_t line = at; lines.size() < kMiB; ++line)
          lines += "module" + std::to_string(line) + "\n";
        return lines;
      });
    }
  });
  check("a hook of 16 MiB of names", [&](InitramfsSources& sources) {
    take_in_pieces(sources, "etc/initramfs-tools/hooks/many", list_size, [](std::size_t at) {
      std::string names = at == 0 ? "manual_add_modules" : "";
      for (std::size_t name = at; names.size() < kMiB; ++name)
        names += " m" + std::to_string(name);
      return names;
    });
  });
  check("a softdep of many names on many modules", [&](InitramfsSources& sources) {
    std::string names;
    for (int name = 0; name < 100000; ++name)
      names += " s" + std::to_string(name);
    sources.take_data("etc/modprobe.d/many.conf", "softdep * pre:" + names + "\n");
    std::string dependencies = debian_kernel().back().data;
    for (int module = 0; module < 2000; ++module) {
      const std::string path = "kernel/fs/m" + std::to_string(module) + ".ko";
      add_members(sources, {{kModules + path}});
      dependencies += path + ":\n";
    }
    sources.take_data(kModules + "modules.dep", dependencies);
  });
  return wrong;
}

}  // namespace

// Hooks, module lists and modprobe rules as only a hostile or damaged
// archive holds them, loops nested over many words, lists of millions of
// names and a softdep of many names on every module, are read in a bounded
// work and memory, under a limit far below what keeping their names would
// take, and count every module.
TEST(InitramfsSources, HostileHooksAndListsAreReadInBoundedMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tevra_test::limit_address_space(std::size_t{256} << 20);
        const std::string wrong = what_hostile_scripts_make();
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {

// What a hostile program, a configuration of the dynamic linker or hook
// words that name files many times over make of the copies, where every file
// of the archive is counted, as it must be, or each file named once: empty
// where it is.
std::string what_hostile_programs_make() {
  std::vector<Member> system = debian_kernel();
  system.push_back(config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"));
  system.push_back({"usr/lib/libx.so.1", kMiB, tevra_test::elf_program({})});
  system.push_back(config("usr/share/initramfs-tools/hooks/p", "copy_exec /usr/bin/p\n"));
  // Folders of the same libraries, each through a link of its own.
  std::string runpath;
  for (int link = 0; link < 400; ++link) {
    system.push_back({"l" + std::to_string(link), 0, {}, '2', "usr/lib"});
    runpath += "/l" + std::to_string(link) + ":";
  }
  std::string wrong;
  const auto bytes = [](const Member& member) {
    return (std::max<std::int64_t>(member.size, member.data.size()) + 4095) / 4096 * 4096;
  };
  // Where `copied` names the members copied, those alone.
  const auto check = [&](const char* what, const std::vector<Member>& more,
                         const std::function<std::int64_t(InitramfsSources&)>& add = {},
                         const std::function<bool(const Member&)>& copied = {}) {
    std::vector<Member> members = system;
    members.insert(members.end(), more.begin(), more.end());
    std::int64_t files = 0;
    for (const Member& member : members) {
      if (member.type == '0' && (!copied || copied(member)))
        files += bytes(member);
    }
    InitramfsSources sources;
    add_members(sources, members);
    if (add)
      files += add(sources);
    if (sources.room() != expected(0, files))
      wrong += std::string(what) + "\n";
  };
  // Needed in every folder, 65000 times.
  const tevra_test::ProgramShape needy{.needed = std::vector<std::string>(65000, "libx.so.1"),
                                       .runpath = runpath};
  check("a library needed over and over in many folders",
        {{"usr/bin/p", 0, tevra_test::elf_program(needy)}});
  // A folder of many files, each named by many words that may name any of
  // them: each counted once.
  std::vector<Member> many{{"usr/bin/p", 0, tevra_test::elf_program({})}};
  for (int file = 0; file < 2000; ++file)
    many.push_back({"opt/f" + std::to_string(file), 4096});
  std::string words;
  for (int word = 1; word <= 200; ++word) {
    std::string folder = "/opt";
    for (int dot = 0; dot < word; ++dot)
      folder += "/.";
    words += "copy_file x \"" + folder + "/$(cat /etc/x)\"\n";
  }
  many.push_back(config("usr/share/initramfs-tools/hooks/many", words));
  check("a folder's files named many times over", many, {}, [](const Member& member) {
    return member.path.starts_with("opt/") || member.path == "usr/bin/p";
  });
  // Many files of one name, and many endings of that name that words worked
  // out at run time end with: more tries than kMostTries.
  std::vector<Member> named{{"usr/bin/p", 0, tevra_test::elf_program({})}};
  const int endings = 1100;
  for (int file = 0; file <= int{InitramfsSources::kMostTries / endings}; ++file)
    named.push_back({"f" + std::to_string(file) + "/x", 0});
  std::string ending_words;
  for (int ending = 0; ending < endings; ++ending)
    ending_words += "copy_file x \"$D/e" + std::to_string(ending) + "/x\"\n";
  named.push_back(config("usr/share/initramfs-tools/hooks/endings", ending_words));
  check("a name of many files at many endings", named);
  // A list naming more files than copies are kept, read whole, each line
  // copied, after more small texts than are kept.
  std::string names;
  for (int name = 0; names.size() + 16 <= InitramfsSources::kLargestList; ++name)
    names += "/n" + std::to_string(name) + "\n";
  check("a list naming more files than are kept",
        {{"usr/bin/p", 0, tevra_test::elf_program({})},
         config("usr/share/initramfs-tools/hooks/list",
                "while read -r f; do copy_file x \"$f\"; done < /usr/share/l\n")},
        [&](InitramfsSources& sources) {
          const int texts = static_cast<int>(InitramfsSources::kMostTexts / 64);
          for (int text = 0; text < texts; ++text) {
            const std::string path = "usr/share/t/" + std::to_string(text);
            if (sources.wants_data(path, 1))
              sources.take_data(path, "x");
            sources.add_member(path, '0', 1);
          }
          sources.take_data("usr/share/l", names);
          sources.add_member("usr/share/l", '0', names.size());
          return static_cast<std::int64_t>(texts) * 4096 +
                 (static_cast<std::int64_t>(names.size()) + 4095) / 4096 * 4096;
        });
  // Three files of 16 MiB of folders, one a line.
  check("more folders of the linker than are looked in",
        {{"usr/bin/p", 0, tevra_test::elf_program({.needed = {"libx.so.1"}})}},
        [](InitramfsSources& sources) {
          const std::size_t size = InitramfsSources::kLargestDataFile;
          for (const std::string path :
               {"etc/ld.so.conf", "etc/ld.so.conf.d/a.conf", "etc/ld.so.conf.d/b.conf"}) {
            take_in_pieces(sources, path, size, [](std::size_t) {
              std::string lines;
              while (lines.size() < kMiB)
                lines += "/a\n";
              return lines;
            });
          }
          return static_cast<std::int64_t>(3 * size);
        });
  return wrong;
}

}  // namespace

// The files hooks copy and the libraries of their programs are looked up in
// a bounded work and memory, under a limit far below what a damaged program
// or linker configuration would make them take, and count every file of the
// archive.
TEST(InitramfsSources, HostileProgramsAreCopiedInBoundedMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tevra_test::limit_address_space(std::size_t{256} << 20);
        const std::string wrong = what_hostile_programs_make();
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Members whose names, made long by tar's extended headers, take more than
// the listing of the archive's names keeps, under a limit far below what
// listing them would take: a hook's copies count every file.
TEST(InitramfsSources, MembersOfLongNamesAreListedInBoundedMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tevra_test::limit_address_space(std::size_t{256} << 20);
        InitramfsSources sources;
        add_members(sources, debian_kernel());
        add_members(sources,
                    {config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
                     config("usr/share/initramfs-tools/hooks/blob", "copy_file x /opt/big.bin\n"),
                     {"opt/big.bin", 300 * kMiB}});
        std::string name(kMiB, 'n');
        for (int link = 0; link < 300; ++link) {
          name.replace(0, 3, std::to_string(100 + link));
          sources.add_member("opt/" + name, '2', 0, "big.bin");
        }
        // The kernel, its modules and their table, the configuration, the blob.
        const std::int64_t files = (8 + 331 + 300) * kMiB + 3 * 4096;
        std::exit(sources.room() == expected(0, files) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// update-initramfs makes an image for each kernel; past kMostKernels, as
// only a damaged archive holds them, each is counted whole, with every
// module and all the firmware, rather than looked up one by one.
TEST(InitramfsSources, ManyKernelsAreCountedWhole) {
  const std::vector<Member> system{
      config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n"),
      config("usr/share/initramfs-tools/hooks/fw", "add_firmware a.bin\n"),
      {"usr/lib/firmware/a.bin", kMiB},
      {"usr/lib/firmware/b.bin", 2 * kMiB},
  };
  for (const std::size_t count :
       {InitramfsSources::kMostKernels, InitramfsSources::kMostKernels + 1}) {
    std::vector<Member> members = system;
    for (std::size_t kernel = 0; kernel < count; ++kernel) {
      const std::string version = std::to_string(kernel);
      members.push_back({"boot/vmlinuz-" + version, kMiB});
      members.push_back({"usr/lib/modules/" + version + "/kernel/m.ko", kMiB,
                         tevra_test::elf_module({"license=GPL"})});
    }
    const bool whole = count > InitramfsSources::kMostKernels;
    const InitramfsRoom each = expected(kMiB, whole ? 3 * kMiB : kMiB);
    EXPECT_EQ(room_of(members),
              (InitramfsRoom{.scratch = each.scratch,
                             .images = each.images * static_cast<std::int64_t>(count)}))
        << count;
  }
}

// tar unpacks the later of two members of one path over the earlier, as an
// archive made by appending holds them, and cp copies each hard link to one
// file as a file of its own into the tree and the image.
TEST(InitramfsSources, TheLaterMemberOfAPathAndEachHardLinkCount) {
  const std::int64_t modules = 31 * kMiB + 4096;
  const std::string fw = "usr/lib/firmware/";
  const Member conf = config("etc/initramfs-tools/initramfs.conf", "MODULES=list\n");
  const std::vector<RoomCase> cases{
      {"the later of two firmware files",
       {{fw + "scsi/disk.fw", 1 * kMiB}, {fw + "scsi/disk.fw", 3 * kMiB}},
       expected(modules, 3 * kMiB)},
      {"the later, smaller one",
       {{fw + "scsi/disk.fw", 3 * kMiB}, {fw + "scsi/disk.fw", 1 * kMiB}},
       expected(modules, 1 * kMiB)},
      {"the later, a link",
       {{fw + "scsi/disk.fw", 3 * kMiB},
        {fw + "scsi/disk.fw", 0, {}, '2', "../vendor/disk-1.2.fw"},
        {fw + "vendor/disk-1.2.fw", 2 * kMiB}},
       expected(modules, 2 * kMiB)},
      {"the later of two modules",
       {module("kernel/fs/ext4/ext4.ko", 5 * kMiB)},
       expected(modules + 4 * kMiB)},
      {"the later of two modules files",
       {conf, config("etc/initramfs-tools/modules", "sd_mod\n"),
        config("etc/initramfs-tools/modules", "ext4\n")},
       expected(15 * kMiB)},
      {"two hard links to one file",
       {module("kernel/drivers/scsi/sd_mod.ko", 16 * kMiB, {"scsi/disk.fw", "scsi/disk-2.fw"}),
        {fw + "vendor/disk.bin", 3 * kMiB},
        {fw + "scsi/disk.fw", 0, {}, '1', fw + "vendor/disk.bin"},
        {fw + "scsi/disk-2.fw", 0, {}, '1', fw + "vendor/disk.bin"}},
       expected(modules, 6 * kMiB)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(room_of(debian_kernel(), c.more), c.room) << c.what;
}
