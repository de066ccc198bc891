#include "core/setup/common/room.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/archive/initramfs_sources.h"
#include "core/disk/config/parser.h"
#include "core/translator.h"
#include "tests/support/disk_states.h"
#include "tests/support/elf_module.h"

using namespace tevra_installer;

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kGiB = 1 << 30;

// What a small Debian system archive puts where: a kernel without an
// initramfs in /boot, as the end-to-end tests' archive holds.
FolderBytes debian_system() {
  FolderBytes folders;
  folders.add("", 4096);
  folders.add("etc", 2 * kMiB);
  folders.add("boot", 8 * kMiB + 300 * 1024);
  folders.add("usr/lib", 640 * kMiB);
  folders.add("var/lib", 60 * kMiB);
  folders.add("var/cache", 4 * kMiB);
  return folders;
}

std::string refusal(const std::function<void()>& check) {
  try {
    check();
    return "";
  } catch (const RoomRefused& e) {
    return e.what();
  }
}

}  // namespace

// The layouts that fail for want of room once the disks are written, a /var
// of 24 MiB (tar) and a /boot of 16 MiB (the boot loader), are refused, and
// only they: the shipped templates' /boot of 1 GiB and EFI system partition
// of 512 MiB, and a kept partition the archive puts nothing on, are taken.
TEST(Room, EachFileSystemMustHoldWhatTheArchivePutsOnItWithRoomToSpare) {
  struct Case {
    std::vector<FileSystemRoom> layout;
    std::string refusal;  // empty: taken
  };
  const std::string archive = "/m/base.tar.gz";
  const std::vector<Case> cases{
      {{{"/", "/dev/sda1", 8 * kGiB}}, ""},
      {{{"/", "/dev/sda1", 1000 * kMiB}},
       "The file system at / (/dev/sda1) has 1000 MiB, too little for the system archive "
       "\"/m/base.tar.gz\": it needs 1042 MiB, 715 MiB of files from the archive and 327 MiB "
       "to spare"},
      {{{"/", "/dev/sda1", 8 * kGiB}, {"/var", "/dev/sda2", 24 * kMiB}},
       "The file system at /var (/dev/sda2) has 24 MiB, too little for the system archive "
       "\"/m/base.tar.gz\": it needs 103 MiB, 64 MiB of files from the archive and 39 MiB to "
       "spare"},
      {{{"/", "/dev/sda1", 8 * kGiB}, {"/var/", "/dev/sda2", 103 * kMiB}}, ""},
      {{{"/boot", "/dev/sda1", 16 * kMiB}, {"/", "/dev/sda2", 8 * kGiB}},
       "The file system at /boot (/dev/sda1) has 16 MiB, too little for the system archive "
       "\"/m/base.tar.gz\": it needs 42 MiB, 9 MiB of files from the archive and 33 MiB to "
       "spare"},
      {{{"/boot", "/dev/sda1", 1 * kGiB},
        {"/", "/dev/sda2", 8 * kGiB},
        {"/home", "/dev/sda4", kMiB}},
       ""},
      {{{"/boot/efi", "/dev/sda1", 512 * kMiB}, {"/", "/dev/sda2", 8 * kGiB}}, ""},
      {{{"/", "/dev/sda1", 8 * kGiB}, {"/srv", "/dev/sdb1", kMiB}}, ""},
  };
  for (const Case& c : cases) {
    const std::string got =
        refusal([&] { check_room_for_archive(c.layout, debian_system(), {}, archive); });
    EXPECT_EQ(got, c.refusal) << c.layout.front().mountpoint << " " << c.layout.back().mountpoint;
  }
}

// Building the initramfs takes its scratch space on the file system that
// holds /var/tmp and leaves its images on the one that holds /boot: a
// separate /var, /var/tmp or /boot takes its part, the root what no other
// does, in whatever order the layout gives them.
TEST(Room, BuildingTheInitramfsTakesRoomWhereVarTmpAndBootLie) {
  const InitramfsRoom initramfs{.scratch = 300 * kMiB, .images = 100 * kMiB};
  const std::int64_t all_files = debian_system().total();
  const std::int64_t var_files = 64 * kMiB, boot_files = 8 * kMiB + 300 * 1024;
  // The least room each file system takes, by the rule's parts: the root
  // with what no separate /var or /boot takes; the file system's tables a
  // tenth of the initramfs's part as of the files.
  const auto taken = [](std::int64_t files, std::int64_t building, std::int64_t reserve) {
    return files + building + (files + building) / 10 + reserve;
  };
  const auto root = [&](std::int64_t building, std::int64_t elsewhere = 0) {
    return taken(all_files - elsewhere, building, 256 * kMiB);
  };
  const auto var = [&](std::int64_t building) { return taken(var_files, building, 32 * kMiB); };
  const auto boot = [&](std::int64_t building) { return taken(boot_files, building, 32 * kMiB); };
  const auto check = [&](const std::vector<FileSystemRoom>& layout) {
    return refusal([&] { check_room_for_archive(layout, debian_system(), initramfs, "/a"); });
  };
  // Each file system with just the room it takes.
  const std::vector<std::vector<FileSystemRoom>> layouts{
      {{"/", "/dev/sda1", root(400 * kMiB)}},
      {{"/", "/dev/sda1", root(100 * kMiB, var_files)}, {"/var", "/dev/sda2", var(300 * kMiB)}},
      {{"/var", "/dev/sda2", var(300 * kMiB)}, {"/", "/dev/sda1", root(100 * kMiB, var_files)}},
      {{"/", "/dev/sda1", root(300 * kMiB, boot_files)}, {"/boot", "/dev/sda2", boot(100 * kMiB)}},
      {{"/", "/dev/sda1", root(0, var_files + boot_files)},
       {"/boot", "/dev/sda2", boot(100 * kMiB)},
       {"/var", "/dev/sda3", var(0)},
       {"/var/tmp", "/dev/sda4", taken(0, 300 * kMiB, 0)}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.back().mountpoint);
    EXPECT_EQ(check(layout), "");
    for (std::size_t i = 0; i < layout.size(); ++i) {
      auto short_one = layout;
      short_one[i].bytes -= 1;
      EXPECT_THAT(check(short_one),
                  ::testing::StartsWith("The file system at " + layout[i].mountpoint + " ("))
          << i;
    }
  }
  // A folder beside /var/tmp whose name begins alike holds none of it.
  EXPECT_EQ(check({{"/", "/dev/sda1", root(400 * kMiB)}, {"/var/tmpfiles", "/dev/sda2", kMiB}}),
            "");
  EXPECT_EQ(
      check({{"/", "/dev/sda1", 1328 * kMiB, true}}),
      "The file system at / (/dev/sda1) has 1328 MiB, too little for the system archive \"/a\": "
      "it needs 1482 MiB, 715 MiB of files from the archive, 400 MiB to build the initramfs "
      "and 367 MiB to spare. A larger partition or disk gives it that room, or a partition "
      "of its own for /var, where the initramfs is built");
  // Where /var has its own, more room is the only advice.
  EXPECT_EQ(check({{"/", "/dev/sda1", 8 * kGiB}, {"/boot", "/dev/sda2", 100 * kMiB, true}}),
            "The file system at /boot (/dev/sda2) has 100 MiB, too little for the system archive "
            "\"/a\": it needs 152 MiB, 9 MiB of files from the archive, 100 MiB to build the "
            "initramfs and 43 MiB to spare. A larger partition or disk gives it that room");
}

// A larger disk is named only where it would give the partition more room;
// a /var of its own only for a root that holds /var/tmp.
TEST(Room, TheAdviceNamesALargerDiskOnlyForAPartitionThatGrowsWithIt) {
  const InitramfsRoom initramfs{.scratch = 300 * kMiB, .images = 100 * kMiB};
  const std::string var = ", or a partition of its own for /var, where the initramfs is built";
  struct Case {
    std::vector<FileSystemRoom> layout;
    std::string advice;
  };
  const std::vector<Case> cases{
      {{{"/", "/dev/sda1", kGiB, true}}, "A larger partition or disk gives it that room" + var},
      {{{"/", "/dev/sda1", kGiB, false}}, "A larger partition gives it that room" + var},
      {{{"/", "/dev/sda1", 8 * kGiB, true}, {"/boot", "/dev/sda2", 100 * kMiB, true}},
       "A larger partition or disk gives it that room"},
      {{{"/", "/dev/sda1", 8 * kGiB, true}, {"/boot", "/dev/sda2", 100 * kMiB, false}},
       "A larger partition gives it that room"},
      {{{"/", "/dev/sda1", 700 * kMiB, false}, {"/var", "/dev/sda2", 8 * kGiB, true}},
       "A larger partition gives it that room"},
  };
  for (const Case& c : cases) {
    const std::string got =
        refusal([&] { check_room_for_archive(c.layout, debian_system(), initramfs, "/a"); });
    EXPECT_THAT(got, ::testing::EndsWith("to spare. " + c.advice)) << c.layout.back().partition;
  }
}

// The flag comes from the layout: a partition a template sizes as a share
// of the disk, or as what the others leave, grows with the disk; one of a
// fixed size, or one the user made, does not.
TEST(Room, APartitionGrowsWithTheDiskWhereTheLayoutSizesItSo) {
  tevra_test::TempDir dir;
  const std::string image = tevra_test::make_image(dir, 512 * 2048);
  const auto state = tevra_test::system_state_of({std::make_shared<DeviceState>(image)});
  const std::string partition = "-partition -filesystem ext4 -options defaults ";
  const auto config = ConfigParser().parse_text(
      "-disk -path " + image + " -table msdos\n" + partition + "-size 40 MiB -mountpoint /boot\n" +
      partition + "-size 25% -mountpoint /var\n" + partition + "-size max -mountpoint /\n");
  ASSERT_TRUE(config->validate()) << filled(config->error()->text_form());
  ASSERT_FALSE(state->implement_config_data(*config));
  const auto user = tevra_test::device_state_on_image(dir, "msdos", {}, "user.img");
  auto info = tevra_test::partition_info(32 * 2048, Filesystem::Ext4);
  info.mountpoint = Mountpoint("/home");
  user->create_partition(tevra_test::first_free_region(*user), info);

  std::vector<std::pair<std::string, bool>> grows;
  for (const auto& state_of : {state, tevra_test::system_state_of({user})}) {
    for (const auto& file_system : file_systems_of(*state_of))
      grows.emplace_back(file_system.mountpoint, file_system.grows_with_disk);
  }
  EXPECT_EQ(grows, (std::vector<std::pair<std::string, bool>>{
                       {"/boot", false}, {"/var", true}, {"/", true}, {"/home", false}}));
}

// What debootstrap puts on the disks is not known beforehand: only a
// separate /boot is measured, against the kernel, its initramfs and the boot
// loader.
TEST(Room, ForDebootstrapOnlyASeparateBootIsMeasured) {
  EXPECT_EQ(refusal([] {
              check_room_for_debootstrap(
                  {{"/boot", "/dev/sda1", 16 * kMiB}, {"/", "/dev/sda2", 8 * kGiB}});
            }),
            "The file system at /boot (/dev/sda1) has 16 MiB; the kernel, its initramfs and the "
            "boot loader need at least 32 MiB");
  EXPECT_EQ(refusal([] {
              check_room_for_debootstrap({{"/boot", "/dev/sda1", 32 * kMiB},
                                          {"/", "/dev/sda2", 16 * kMiB},
                                          {"/var", "/dev/sda3", kMiB}});
            }),
            "");
}

// The refusals read whole in the installer's language: every value in its
// place.
TEST(Room, ARefusalReadsWholeInRussian) {
  Translator::change_locale("ru_RU");
  const auto russian = [](const std::function<void()>& check) {
    try {
      check();
    } catch (const RoomRefused& e) {
      return translated_message(e);
    }
    return std::string();
  };
  const std::string archive = russian([] {
    check_room_for_archive({{"/var", "/dev/sda2", 24 * kMiB, true}}, debian_system(),
                           {.scratch = 300 * kMiB}, "/m/base.tar.gz");
  });
  const std::string debootstrap = russian([] {
    check_room_for_debootstrap({{"/boot", "/dev/sda1", 16 * kMiB}});
  });
  Translator::reset();
  EXPECT_EQ(archive,
            "Файловой системе /var (/dev/sda2) отведено 24 МиБ — мало для системного архива "
            "\"/m/base.tar.gz\": нужно 433 МиБ, из них 64 МиБ файлов из архива, 300 МиБ на сборку "
            "initramfs и 69 МиБ в запас. Места хватит на большем разделе или диске");
  EXPECT_EQ(debootstrap,
            "Файловой системе /boot (/dev/sda1) отведено 16 МиБ, а ядру, его initramfs и "
            "загрузчику нужно не меньше 32 МиБ");
}

namespace {

// Debian 12's fsck and keymap hooks, which every system archive holds, as
// far as they copy files: a program found on the PATH for each type of file
// system, and the programs setupcon lists in a file of the initramfs tree.
constexpr const char* kFsckHook =
    "if [ ! -x /sbin/fsck ]; then\n\texit 0\nfi\n"
    ". /usr/share/initramfs-tools/hook-functions\n"
    "fsck_types=\"$(get_fsck_types | sort | uniq)\"\n"
    "copy_exec /sbin/fsck\ncopy_exec /sbin/logsave\n"
    "for type in $fsck_types; do\n"
    "\tif prog=\"$(command -v \"fsck.${type}\")\"; then\n\t\tcopy_exec \"$prog\"\n"
    "\telse\n\t\techo \"W: /sbin/fsck.${type} doesn't exist\" >&2\n\tfi\ndone\n";
constexpr const char* kKeymapHook =
    "if [ \"$KEYMAP\" != \"y\" ] && [ \"$KEYMAP\" != \"Y\" ]; then\n\texit 0\nfi\n"
    ". /usr/share/initramfs-tools/hook-functions\n"
    "setupcon --setup-dir \"$DESTDIR\"\n"
    "while read -r file; do\n\tcopy_exec \"$file\"\ndone < \"$DESTDIR/morefiles\"\n"
    "rm -f \"$DESTDIR/morefiles\"\n";

struct Member {
  std::string path;
  std::int64_t size;
  std::string data = {};
  unsigned char type = '0';
  std::string link = {};
};

// A desktop as a system archive holds it, as far as its initramfs goes: a
// kernel of 200 MiB of modules, the hooks above, the programs they copy and
// the libraries those need, and a graphics library that no hook copies.
std::vector<Member> desktop() {
  const std::string modules = "usr/lib/modules/6.1.0-50-amd64/";
  const std::string libraries = "usr/lib/x86_64-linux-gnu/";
  const auto program = [](std::string path, std::int64_t size, std::vector<std::string> needed) {
    return Member{std::move(path), size, tevra_test::elf_program({.needed = std::move(needed)})};
  };
  return {
      {"bin", 0, {}, '2', "usr/bin"},
      {"sbin", 0, {}, '2', "usr/sbin"},
      {"lib", 0, {}, '2', "usr/lib"},
      {"boot/vmlinuz-6.1.0-50-amd64", 8 * kMiB},
      {modules + "kernel/fs/ext4/ext4.ko", 100 * kMiB, tevra_test::elf_module({"license=GPL"})},
      {modules + "kernel/drivers/gpu/drm/amd/amdgpu.ko", 100 * kMiB,
       tevra_test::elf_module({"license=GPL"})},
      {"usr/share/initramfs-tools/hooks/fsck", 0, kFsckHook},
      {"usr/share/initramfs-tools/hooks/keymap", 0, kKeymapHook},
      program("usr/sbin/fsck", kMiB, {"libc.so.6"}),
      program("usr/sbin/logsave", kMiB, {"libc.so.6"}),
      program("usr/sbin/fsck.ext4", kMiB, {"libc.so.6"}),
      program("usr/bin/perl", 4 * kMiB, {"libc.so.6"}),
      program(libraries + "libc.so.6", 2 * kMiB, {}),
      program(libraries + "libLLVM-15.so.1", 100 * kMiB, {"libc.so.6"}),
  };
}

InitramfsRoom initramfs_of(const std::vector<Member>& members) {
  InitramfsSources sources;
  for (const Member& member : members) {
    const auto size = static_cast<std::uint64_t>(
        std::max<std::int64_t>(member.size, static_cast<std::int64_t>(member.data.size())));
    if (member.type == '0' && sources.wants_data(member.path, size))
      sources.take_data(member.path, member.data);
    sources.add_member(member.path, member.type, size, member.link);
  }
  return sources.room();
}

}  // namespace

// A file no hook copies, however large (game data, a model, a browser's
// library), takes no room in the initramfs: a desktop with one of 1000 MiB
// gets the room it would get without it, and is taken on a /boot of 1 GiB
// (as the shipped separate_home template makes it) and on a root of 8 GiB,
// and with one of 600 MiB on a /boot of 512 MiB. The keymap hook's word
// nothing bounds counts the largest program on the PATH, with its
// libraries.
TEST(Room, ADesktopWithALargeFileNoHookCopiesIsTaken) {
  const InitramfsRoom without = initramfs_of(desktop());
  // The modules and programs halved, the copies whole: fsck's three programs
  // and perl, with libc.
  const std::int64_t halved = (200 * kMiB + InitramfsSources::kProgramsAndHooks) / 2;
  EXPECT_EQ(without.images, halved + (3 + 4 + 2) * kMiB);
  FolderBytes system = debian_system();
  system.add("usr/lib", 3 * kGiB);
  for (const std::int64_t large : {600 * kMiB, 1000 * kMiB}) {
    std::vector<Member> members = desktop();
    members.push_back({"usr/share/games/data.pak", large});
    const InitramfsRoom with = initramfs_of(members);
    EXPECT_EQ(with, without) << large;
    FolderBytes folders = system;
    folders.add("usr/share", large);
    const std::vector<std::vector<FileSystemRoom>> layouts{
        {{"/boot", "/dev/sda1", 1 * kGiB},
         {"/", "/dev/sda2", 16 * kGiB},
         {"/home", "/dev/sda4", 4 * kGiB}},
        {{"/boot", "/dev/sda1", 512 * kMiB}, {"/", "/dev/sda2", 16 * kGiB}},
        {{"/", "/dev/sda1", 8 * kGiB}},
    };
    for (const auto& layout : layouts)
      EXPECT_EQ(
          refusal([&] { check_room_for_archive(layout, folders, with, "/m/desktop.tar.gz"); }), "")
          << large << " " << layout.front().mountpoint << " " << layout.front().bytes;
  }
}

namespace {

// The parts of Debian's lvm2, udev and mdadm hooks that copy files, as they
// are installed: with cp (a folder whole, a list of rules, a configuration
// the hook makes in the image) and find -execdir.
constexpr const char* kLvmHook =
    ". /usr/share/initramfs-tools/hook-functions\n"
    "cp -a /etc/lvm/ ${DESTDIR}/etc/lvm/\n"
    "mkdir -p $DESTDIR/lib/udev/rules.d/\n"
    "for rules in 56-lvm.rules 69-lvm.rules; do\n"
    "\tif   [ -e /etc/udev/rules.d/$rules ]; then\n"
    "\t\tcp -p /etc/udev/rules.d/$rules $DESTDIR/lib/udev/rules.d/\n"
    "\telif [ -e /lib/udev/rules.d/$rules ]; then\n"
    "\t\tcp -p /lib/udev/rules.d/$rules $DESTDIR/lib/udev/rules.d/\n"
    "\telse\n\t\texit 1\n\tfi\ndone\n"
    "copy_exec /sbin/dmsetup\ncopy_exec /sbin/lvm\nln -s lvm ${DESTDIR}/sbin/vgchange\n";
constexpr const char* kUdevHook =
    ". /usr/share/initramfs-tools/hook-functions\n"
    "mkdir -p \"$DESTDIR/lib/systemd/network/\"\n"
    "find -L /lib/systemd/network -name '*.link' -execdir cp -pt "
    "\"$DESTDIR/lib/systemd/network/\" '{}' +\n"
    "if [ -d /etc/systemd/network ]; then\n"
    "  find -L /etc/systemd/network -name '*.link' -execdir cp -pt "
    "\"$DESTDIR/lib/systemd/network/\" '{}' +\nfi\n"
    "for rules in /etc/udev/rules.d/*.rules; do\n"
    "  if [ -e \"$rules\" ] && [ ! -e \"/lib/${rules#/etc/}\" ]; then\n"
    "    cp -p \"$rules\" \"$DESTDIR/lib/udev/rules.d/\"\n  fi\ndone\n"
    "for program in ata_id scsi_id; do\n  copy_exec /lib/udev/$program /lib/udev\ndone\n";
constexpr const char* kMdadmHook =
    ". /usr/share/initramfs-tools/hook-functions\n"
    "CONFIG=/etc/mdadm/mdadm.conf\nALTCONFIG=/etc/mdadm.conf\n"
    "DESTMDADMCONF=$DESTDIR/etc/mdadm/mdadm.conf\n"
    "[ ! -f $CONFIG ] && [ -f $ALTCONFIG ] && CONFIG=$ALTCONFIG || :\n"
    "mkdir -p ${DESTDIR}/etc/mdadm\n"
    "if [ ! -f $CONFIG ]; then\n"
    "        if /usr/share/mdadm/mkconf generate $CONFIG; then\n"
    "                cp -p $CONFIG $DESTMDADMCONF\n        fi\nelse\n"
    "\tcp -p $CONFIG ${DESTDIR}/etc/mdadm\n"
    "\tsed -i '/^CREATE/s/^/#/' $DESTMDADMCONF\n"
    "        if ! grep -q '^ARRAY' $CONFIG; then\n"
    "                tmpfile=\"${DESTMDADMCONF}.tmp\"\n"
    "                if /usr/share/mdadm/mkconf > $tmpfile; then\n"
    "                        cp -p $tmpfile $DESTMDADMCONF\n"
    "                        rm -f $tmpfile\n                fi\n        fi\nfi\n";

}  // namespace

// Debian's hooks that copy with cp count what they copy, and no word of
// theirs is one nothing bounds: the keymap hook's word alone takes a
// program, the largest on the PATH, and the desktop is taken on a /boot of
// 512 MiB.
TEST(Room, DebiansHooksThatCopyWithCpCountTheirFilesAlone) {
  std::vector<Member> members = desktop();
  const std::vector<Member> more{
      {"usr/bin/gdb", 10 * kMiB, tevra_test::elf_program({.needed = {"libc.so.6"}})},
      {"usr/share/initramfs-tools/hooks/lvm2", 0, kLvmHook},
      {"usr/share/initramfs-tools/hooks/udev", 0, kUdevHook},
      {"usr/share/initramfs-tools/hooks/mdadm", 0, kMdadmHook},
      {"etc/lvm/lvm.conf", 100 * 1024},
      {"etc/lvm/profile/thin.profile", 4096},
      {"usr/lib/udev/rules.d/69-lvm.rules", 4096},
      {"usr/lib/udev/rules.d/60-persistent-storage.rules", 4096},
      {"usr/lib/systemd/network/99-default.link", 4096},
      {"etc/mdadm/mdadm.conf", 4096},
  };
  members.insert(members.end(), more.begin(), more.end());
  const InitramfsRoom room = initramfs_of(members);
  const std::int64_t halved = (200 * kMiB + InitramfsSources::kProgramsAndHooks) / 2;
  // fsck's programs, gdb for the keymap hook's word, libc; /etc/lvm, a rule,
  // the link file and mdadm.conf.
  EXPECT_EQ(room.images, halved + (3 + 10 + 2) * kMiB + (104 + 4 + 4 + 4) * 1024);
  FolderBytes folders = debian_system();
  folders.add("usr/lib", 3 * kGiB);
  EXPECT_EQ(refusal([&] {
              check_room_for_archive(
                  {{"/boot", "/dev/sda1", 512 * kMiB}, {"/", "/dev/sda2", 16 * kGiB}}, folders,
                  room, "/m/desktop.tar.gz");
            }),
            "");
}
