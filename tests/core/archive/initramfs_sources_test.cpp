// What the initramfs takes is told from what the archive holds: its kernels,
// their modules and firmware, and the initramfs configuration, read in the
// order and with the precedence Debian's mkinitramfs gives it.
#include "core/archive/initramfs_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/tar_walk.h"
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
};

// A kernel with modules of 1, 2, 4, ... MiB: ext4 needs jbd2 and mbcache,
// jbd2 needs crc16; sound, media and wireless drivers besides.
std::vector<Member> debian_kernel() {
  return {
      {"boot/vmlinuz-" + kVersion, 8 * kMiB},
      {kModules.substr(0, kModules.size() - 1)},
      {kModules + "kernel/fs/ext4/ext4.ko", 1 * kMiB},
      {kModules + "kernel/fs/jbd2/jbd2.ko", 2 * kMiB},
      {kModules + "kernel/fs/mbcache.ko", 4 * kMiB},
      {kModules + "kernel/lib/crc16.ko", 8 * kMiB},
      {kModules + "kernel/drivers/scsi/sd_mod.ko", 16 * kMiB},
      {kModules + "kernel/sound/core/snd.ko", 100 * kMiB},
      {kModules + "kernel/drivers/media/rc/rc-core.ko", 100 * kMiB},
      {kModules + "kernel/drivers/net/wireless/intel/iwlwifi/iwlwifi.ko", 100 * kMiB},
      {kModules + "modules.dep", 0,
       "kernel/fs/ext4/ext4.ko: kernel/fs/jbd2/jbd2.ko kernel/fs/mbcache.ko\n"
       "kernel/fs/jbd2/jbd2.ko: kernel/lib/crc16.ko\n"
       "kernel/fs/mbcache.ko:\n"
       "kernel/lib/crc16.ko:\n"
       "kernel/drivers/scsi/sd_mod.ko:\n"},
  };
}

InitramfsRoom room_of(std::vector<Member> members, const std::vector<Member>& more = {}) {
  members.insert(members.end(), more.begin(), more.end());
  InitramfsSources sources;
  for (const auto& member : members) {
    const bool folder = member.size == 0 && member.data.empty();
    const auto size =
        static_cast<std::uint64_t>(member.data.empty() ? member.size : member.data.size());
    if (!folder && sources.wants_data(member.path, size))
      sources.take_data(member.path, member.data);
    sources.add_member(member.path, folder ? '5' : '0', size);
  }
  return sources.room();
}

// The tree holds the modules, the firmware and the programs; the scratch
// space holds it with its archive and the early firmware archive; the image
// holds the early archive and the main one, halved by the compressor.
InitramfsRoom expected(std::int64_t modules, std::int64_t firmware = 0, bool halved = true) {
  const std::int64_t tree = modules + firmware + kProgramsAndHooks;
  return {.scratch = 2 * tree + firmware, .images = firmware + (halved ? tree / 2 : tree)};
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

}  // namespace

TEST(InitramfsSources, TheConfigurationChoosesTheModulesAndTheCompression) {
  // The module tables are copied too: modules.dep takes a block.
  const std::int64_t all_but_never_taken = 31 * kMiB + 4096;
  const std::int64_t ext4_with_dependencies = 15 * kMiB;
  const std::string conf = "etc/initramfs-tools/initramfs.conf";
  const std::string conf_d = "etc/initramfs-tools/conf.d/";
  const std::string package_conf_d = "usr/share/initramfs-tools/conf.d/";
  const Member list_ext4 = config("etc/initramfs-tools/modules", "# comment\next4 opt=1\n\nnone\n");
  struct Case {
    const char* what;
    std::vector<Member> more;
    InitramfsRoom room;
  };
  const std::vector<Case> cases{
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
      {"firmware",
       {{"usr/lib/firmware/rtl_nic/rtl8168h-2.fw", 3 * kMiB}, {"lib/firmware/a", 1}},
       expected(all_but_never_taken, 3 * kMiB + 4096)},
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

// The archive's walk hands the sources every member and the data of the
// configuration and dependency list, however the stream is cut into pieces:
// here the lean configuration of a conf.d file takes the named module and
// what it needs, and a long member name before it changes nothing.
TEST(InitramfsSources, TheArchiveWalkHandsOverTheMembersAndTheirData) {
  tevra_test::TempDir dir;
  const std::string modules = "src/usr/lib/modules/" + kVersion + "/";
  dir.write("src/boot/vmlinuz-" + kVersion, "kernel");
  dir.write(modules + "kernel/fs/ext4/ext4.ko", std::string(3 * kMiB, 'e'));
  dir.write(modules + "kernel/lib/crc16.ko", std::string(kMiB, 'c'));
  dir.write(modules + "kernel/drivers/net/e1000.ko", std::string(5 * kMiB, 'n'));
  dir.write(modules + "modules.dep",
            "kernel/fs/ext4/ext4.ko: kernel/lib/crc16.ko\nkernel/lib/crc16.ko:\n"
            "kernel/drivers/net/e1000.ko:\n");
  dir.write("src/etc/initramfs-tools/initramfs.conf", "MODULES=most\nCOMPRESS=zstd\n");
  dir.write("src/etc/initramfs-tools/conf.d/" + std::string(120, 'l'), "MODULES=list\n");
  dir.write("src/etc/initramfs-tools/modules", "ext4\n");
  const std::string tar = (dir / "base.tar").string();
  tevra_installer::run_command(
      {"tar", "--format=gnu", "-C", (dir / "src").string(), "-cf", tar, "."},
      {.enable_logging = false});
  const std::string stream = tevra_test::read_text(tar);
  for (const std::size_t piece : {std::size_t{7}, std::size_t{512}, stream.size()}) {
    TarWalk walk("base.tar");
    const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
    for (std::size_t at = 0; at < stream.size(); at += piece)
      walk.feed(data + at, std::min(piece, stream.size() - at));
    walk.finish();
    EXPECT_EQ(walk.initramfs().room(), expected(4 * kMiB)) << piece;
  }
}
