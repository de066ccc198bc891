// The modules and firmware mkinitramfs's hooks add are read from their text
// as the shell would run it, in the forms Debian's own packages write them;
// a word that cannot be read is counted on the safe side.
#include "core/archive/module_scripts.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace tevra_installer {

// A copied file as a failed comparison shows it, the reading's own bytes
// written out.
void PrintTo(const CopiedFile& file, std::ostream* out) {
  const auto shown = [](const std::string& text) {
    std::string written;
    for (const char c : text)
      written += c >= '\x01' && c <= '\x04' ? "\\x0" + std::string(1, static_cast<char>('0' + c))
                                            : std::string(1, c);
    return written;
  };
  *out << "{" << shown(file.path) << (file.whole ? "" : " below, ending " + shown(file.ending))
       << (file.program ? " program" : "") << (file.tree ? " tree" : "");
  const FindTests& tests = file.found;
  for (const auto& [what, patterns] : {std::pair{"name", &tests.names}, {"path", &tests.paths}}) {
    for (const FindTests::Pattern& pattern : *patterns)
      *out << " " << (pattern.fold ? "i" : "") << what << " " << pattern.text;
  }
  if (!tests.printed.empty())
    *out << " printed " << tests.printed;
  if (tests.least_depth != 0 || tests.most_depth != FindTests::kAnyDepth)
    *out << " depth " << tests.least_depth << "-" << tests.most_depth;
  *out << (tests.files ? "" : " folders alone") << (file.to.empty() ? "" : " to " + shown(file.to))
       << "}";
}

}  // namespace tevra_installer

namespace {

using Names = std::set<std::string, std::less<>>;

enum class Bound { None, Folders, EveryModule };

struct HookCase {
  const char* what;
  const char* text;
  Names names;
  std::set<std::string> firmware;
  Bound bound = Bound::None;
  bool all_firmware = false;
  std::vector<std::string> taken = {};
  std::vector<std::string> not_taken = {};
};

}  // namespace

TEST(ModuleScripts, AHookIsReadAsTheShellRunsIt) {
  // cryptsetup's cryptroot: modules found below the crypto folders it names.
  const char* cryptroot =
      "add_modules() {\n"
      "    local glob=\"$1\" found=n\n"
      "    shift\n"
      "    for mod in $(find -H \"$@\" -name \"$glob.ko*\" -type f -printf '%f\\n'); do\n"
      "        manual_add_modules \"${mod%%.*}\"\n"
      "        found=y\n"
      "    done\n"
      "}\n"
      "manual_add_modules dm_mod\n"
      "if [ \"$MODULES\" = most ]; then\n"
      "    for d in \"$MODULESDIR\"/kernel/arch/*/crypto; do\n"
      "        copy_modules_dir \"${d#\"$MODULESDIR/\"}\"\n"
      "    done\n"
      "else\n"
      "    add_modules \"aes_generic\" \"$MODULESDIR/kernel/crypto\" || true\n"
      "fi\n";
  const std::vector<HookCase> cases{
      {"plain words",
       "manual_add_modules dm_mod dm-snapshot\nforce_load efivarfs || true\n",
       {"dm_mod", "dm_snapshot", "efivarfs"},
       {}},
      {"force_load's options are no modules",
       "force_load raid456 \"$OPTIONS\" level=1\n",
       {"raid456"},
       {}},
      {"a loop over a plain word",
       "for m in amdgpu; do manual_add_modules \"$m\"; done\n",
       {"amdgpu"},
       {}},
      {"lvm2's loop",
       "for x in dm_mod dm_snapshot \\\n\tdm_raid; do\n\tmanual_add_modules ${x}\ndone\n",
       {"dm_mod", "dm_snapshot", "dm_raid"},
       {}},
      {"mdadm's loop, the do on a line of its own",
       "for module in linear raid0 ;\ndo\n\tforce_load $module\ndone\n",
       {"linear", "raid0"},
       {}},
      {"nested loops",
       "for a in x y; do\n  for b in 1 2; do add_firmware \"fw/$a-${b}.bin\"; done\ndone\n",
       {},
       {"fw/x-1.bin", "fw/x-2.bin", "fw/y-1.bin", "fw/y-2.bin"}},
      {"nested loops' values run together",
       "for a in x y; do\n  for b in 1 2; do manual_add_modules \"$a$b\" ${a}_${b}; done\ndone\n",
       {"x1", "x2", "y1", "y2", "x_1", "x_2", "y_1", "y_2"},
       {}},
      {"a name longer than a loop's variable is another variable",
       "for a in x; do manual_add_modules \"$a1\"; done\n",
       {},
       {},
       Bound::EveryModule},
      {"a value the hook assigns, in either branch",
       "if [ -x /sbin/lvm ]; then\n  MOD=dm-mod\nelse\n  MOD='dm_crypt'\nfi\n"
       "manual_add_modules \"$MOD\"\n",
       {"dm_mod", "dm_crypt"},
       {}},
      {"a loop over the fields of an assigned value",
       "MODS=\"raid0 raid1\"\nfor m in $MODS; do force_load $m; done\n",
       {"raid0", "raid1"},
       {}},
      {"an unquoted value split into names",
       "m=\"e1000e igb\"\nmanual_add_modules $m\nMODS=\"raid0  raid1 \"\n"
       "manual_add_modules ${MODS}\nx=\"dm_mod  \"\nforce_load $x\n",
       {"e1000e", "igb", "raid0", "raid1", "dm_mod"},
       {}},
      {"a value worked out at run time",
       "MOD=$(cat /etc/mod)\nmanual_add_modules $MOD\n",
       {},
       {},
       Bound::EveryModule},
      {"a variable the hook also reads",
       "MOD=dm_mod\nread -r MOD < /etc/mod\nmanual_add_modules $MOD\n",
       {},
       {},
       Bound::EveryModule},
      {"firmware by a plain name", "add_firmware audit-hook/01.bin\n", {}, {"audit-hook/01.bin"}},
      {"firmware by a word the shell works out",
       "for n in $(seq -w 1 20); do add_firmware audit-hook/$n.bin; done\n",
       {},
       {},
       Bound::None,
       true},
      {"a pattern quoted, which modprobe takes as a name",
       "manual_add_modules \"e1000*\" 'igb?'\nforce_load \"dm-[a-z]*\"\n",
       {"e1000*", "igb?", "dm_[a-z]*"},
       {}},
      {"a pattern the shell expands", "manual_add_modules e1000*\n", {}, {}, Bound::EveryModule},
      {"a pattern a variable gives",
       "m='e1000*'\nmanual_add_modules \"$m\"\n",
       {},
       {},
       Bound::EveryModule},
      {"a pattern where firmware is named",
       "add_firmware 'vendor/*.bin'\n",
       {},
       {},
       Bound::None,
       true},
      {"a variable after its loop ended",
       "for m in a; do :; done\nmanual_add_modules $m\n",
       {},
       {},
       Bound::EveryModule},
      {"a loop over a command's output",
       "for m in $(cat /etc/extra-modules); do manual_add_modules \"$m\"; done\n",
       {},
       {},
       Bound::EveryModule},
      {"a loop over lines read",
       "while read -r m; do manual_add_modules \"$m\"; done < /etc/extra-modules\n",
       {},
       {},
       Bound::EveryModule},
      {"a folder out of a variable", "copy_modules_dir \"$EXTRA\"\n", {}, {}, Bound::EveryModule},
      {"a word below the whole modules folder",
       "for m in $(find \"$MODULESDIR\" -name 'amd*'); do manual_add_modules ${m##*/}; done\n",
       {},
       {},
       Bound::EveryModule},
      {"a word read from a list in the modules folder",
       "while read -r m; do manual_add_modules \"${m##*/}\"; done \\\n"
       "\t< \"/lib/modules/$(uname -r)/modules.builtin\"\n",
       {},
       {},
       Bound::EveryModule},
      {"cryptroot",
       cryptroot,
       {"dm_mod"},
       {},
       Bound::Folders,
       false,
       {"kernel/arch/x86/crypto/aesni-intel.ko", "kernel/crypto/aes_generic.ko"},
       {"kernel/drivers/gpu/drm/amd/amdgpu/amdgpu.ko", "kernel/arch/x86/kvm/kvm.ko"}},
      {"a word below a folder of the kernel by /lib/modules/$version",
       "for m in $(find /lib/modules/$version/kernel/drivers/md -name '*.ko'); do\n"
       "\tmanual_add_modules \"$(basename \"$m\" .ko)\"\ndone\n",
       {},
       {},
       Bound::Folders,
       false,
       {"kernel/drivers/md/raid1.ko", "kernel/drivers/md/persistent-data/dm-bio-prison.ko"},
       {"kernel/fs/ext4/ext4.ko", "kernel/drivers/mdio/mdio-gpio.ko"}},
      {"plymouth's folder, leaving out what a variable names",
       "copy_modules_dir kernel/drivers/gpu/drm $MODULES_EXCLUDE\n",
       {},
       {},
       Bound::None,
       false,
       {"kernel/drivers/gpu/drm/mgag200/mgag200.ko"}},
  };
  for (const auto& c : cases) {
    ModuleScripts scripts;
    scripts.read_hook(c.text);
    EXPECT_EQ(scripts.names(), c.names) << c.what;
    EXPECT_EQ(scripts.firmware(), c.firmware) << c.what;
    EXPECT_EQ(scripts.takes_every_module(), c.bound == Bound::EveryModule) << c.what;
    EXPECT_EQ(scripts.copies_folders(), c.bound == Bound::Folders || !c.taken.empty()) << c.what;
    EXPECT_EQ(scripts.takes_all_firmware(), c.all_firmware) << c.what;
    for (const std::string& path : c.taken)
      EXPECT_TRUE(scripts.takes(path)) << c.what << ": " << path;
    for (const std::string& path : c.not_taken)
      EXPECT_FALSE(scripts.takes(path)) << c.what << ": " << path;
  }
}

// hook-functions defines the commands: the words its functions pass on come
// from their callers, and say nothing there.
TEST(ModuleScripts, HookFunctionsNameOnlyWhatAutoAddModulesLists) {
  ModuleScripts scripts;
  scripts.read(
      "force_load()\n{\n\tmanual_add_modules \"$1\"\n}\n"
      "add_modules_from_file()\n{\n\tforce_load \"${module}\" \"${args}\"\n}\n"
      "manual_add_modules()\n{\n\t\tfor firmware in $(modinfo -F firmware \"${kmod}\"); do\n"
      "\t\t\tif ! add_firmware \"$firmware\"; then continue; fi\n\t\tdone\n}\n"
      "auto_add_modules()\n{\n\tmodules=\"$modules ext4 nfs\"\n"
      "\tcopy_modules_dir kernel/drivers/scsi\n\tmanual_add_modules $modules\n}\n");
  EXPECT_EQ(scripts.names(), (Names{"ext4", "nfs"}));
  EXPECT_TRUE(scripts.firmware().empty());
  EXPECT_FALSE(scripts.takes_every_module());
  EXPECT_FALSE(scripts.takes_all_firmware());
  EXPECT_TRUE(scripts.takes("kernel/drivers/scsi/sd_mod.ko"));
}

// copy_file and copy_exec copy a file of the installed system: named
// plainly, the file itself; where the shell works a part of the word out, any
// file below the folder its plain start names and whose path ends as its
// plain end says; where nothing of it is plain, an unknown one.
TEST(ModuleScripts, TheFilesAHookCopies) {
  using Copies = std::set<CopiedFile>;
  const auto file = [](std::string path, bool program = false) {
    return CopiedFile{.path = std::move(path), .program = program};
  };
  const auto within = [](std::string folder, std::string ending, bool program = false) {
    return CopiedFile{
        .path = std::move(folder), .whole = false, .ending = std::move(ending), .program = program};
  };
  struct CopyCase {
    const char* what;
    const char* text;
    Copies copies;
    bool unknown = false;
    bool unknown_program = false;
  };
  const std::vector<CopyCase> cases{
      {"plain paths, a target that is its folder or another name",
       "copy_file blob /opt/big.bin\ncopy_exec /sbin/mdadm /sbin\n"
       "[ -f \"$DESTDIR/x\" ] || copy_file key /etc/key.bin /key || RV=$?\n",
       {file("/opt/big.bin"), file("/sbin/mdadm", true), {.path = "/etc/key.bin", .to = "/key"}}},
      {"busybox's variable",
       "BB_BIN=/bin/busybox\n[ n = \"$BUSYBOX\" ] && exit 0\ncopy_exec $BB_BIN /bin/busybox\n",
       {file("/bin/busybox", true)}},
      {"a loop over plain words",
       "for program in ata_id scsi_id; do\n  copy_exec /lib/udev/$program /lib/udev\ndone\n",
       {file("/lib/udev/ata_id", true), file("/lib/udev/scsi_id", true)}},
      {"a loop over a pattern",
       "for _LIBRARY in /lib/x86_64-linux-gnu/libnss_files*\ndo\n"
       "\tif [ -e \"${_LIBRARY}\" ]; then copy_exec \"${_LIBRARY}\"; fi\ndone\n",
       {file("/lib/x86_64-linux-gnu/libnss_files*", true)}},
      {"a word worked out below a plain folder",
       "copy_file blob \"/opt/blobs/$(cat /etc/blob)\"\n",
       {within("/opt/blobs", "")}},
      {"a word worked out with a plain end",
       "libcryptodir=\"$(ldd /sbin/cryptsetup | sed -n 1p)\"\n"
       "copy_exec \"$libcryptodir/ossl-modules/legacy.so\" || true\n",
       {within("", "/ossl-modules/legacy.so", true)}},
      {"a loop over the fields of a value assigned in two branches",
       "case \"$T\" in\n  text) PLUGINS=\"text.so details.so\" ;;\n"
       "  *)\n    PLUGINS=\"text.so label.so\"\n    ;;\nesac\n"
       "for PLUGIN in ${PLUGINS}; do copy_exec ${PLUGIN_PATH}/${PLUGIN}; done\n",
       {within("", "/text.so", true), within("", "/details.so", true),
        within("", "/label.so", true)}},
      {"a relative path", "copy_file script bin/helper\n", {within("", "/bin/helper")}},
      {"a program found on the path, its name worked out in part",
       "prog=\"$(command -v \"fsck.${type}\")\"\ncopy_exec \"$prog\"\n",
       {file("/usr/bin/fsck.*", true), file("/sbin/fsck.*", true), file("/bin/fsck.*", true)}},
      {"a line read",
       "while read -r file; do copy_file x \"$file\"; done < \"$DESTDIR/morefiles\"\n",
       {},
       true},
      {"a plain start that names no folder, and a pattern at the end",
       "copy_file x /$NAME\ncopy_file x \"$DIR\"/*.bin\n",
       {},
       true},
      {"values the shell splits into fields, each that may be the source",
       "one=\"/opt/a.bin \"\ncopy_file x $one\ntwo=\"/opt/b.bin /opt/c.bin\"\ncopy_exec ${two}\n"
       "type=\"\"\ncopy_file $type /opt/d.bin\n",
       {file("/opt/a.bin"), file("/opt/b.bin", true), file("/opt/c.bin", true),
        file("/opt/d.bin")}},
  };
  for (const auto& c : cases) {
    ModuleScripts scripts;
    scripts.read_hook(c.text);
    EXPECT_EQ(scripts.copies(), c.copies) << c.what;
    EXPECT_EQ(scripts.copies_unknown(), c.unknown) << c.what;
    EXPECT_EQ(scripts.copies_unknown_program(), c.unknown_program) << c.what;
    EXPECT_FALSE(scripts.copies_every_file()) << c.what;
    EXPECT_TRUE(scripts.names().empty()) << c.what;
  }
  // hook-functions' own copy_file copies what its callers name.
  ModuleScripts functions;
  functions.read("add_firmware()\n{\n\tcopy_file firmware \"$fwloc\"\n\tcopy_exec /bin/x\n}\n");
  EXPECT_TRUE(functions.copies().empty());
  EXPECT_FALSE(functions.copies_unknown());
}

// A hook's words end where the shell ends them: at an operator joined to
// them, at a redirection, before a comment; a here-document's lines are no
// commands, and a command in parentheses, braces or after "&&" is one.
TEST(ModuleScripts, WordsAndCommandsAreSplitAsTheShellSplitsThem) {
  const auto file = [](std::string path, bool program = false) {
    return CopiedFile{.path = std::move(path), .program = program};
  };
  struct SplitCase {
    const char* text;
    std::set<CopiedFile> copies;
  };
  const std::vector<SplitCase> cases{
      {"for i in 1 2; do copy_file x \"/opt/part$i.bin\";done\n",
       {file("/opt/part1.bin"), file("/opt/part2.bin")}},
      {"if [ -x /sbin/a ];then copy_exec /sbin/a;fi\n", {file("/sbin/a", true)}},
      {"a=1;copy_exec /sbin/b\n", {file("/sbin/b", true)}},
      {"true&&copy_exec /sbin/c||false\n", {file("/sbin/c", true)}},
      {"(copy_exec /sbin/d)\n{ copy_exec /sbin/e; }\n",
       {file("/sbin/d", true), file("/sbin/e", true)}},
      {"copy_file x /opt/f>/dev/null 2>&1\ncopy_file x /opt/g 2>/dev/null\n",
       {file("/opt/f"), file("/opt/g")}},
      {"case \"$1\" in\n  x|y) copy_exec /sbin/h;;\n  (*) copy_exec /sbin/i ;;\nesac\n",
       {file("/sbin/h", true), file("/sbin/i", true)}},
      {"f() {\n\tcopy_exec /sbin/j\n}\n", {file("/sbin/j", true)}},
      {"copy_file x /opt/k # copy_file x /opt/never\necho \"copy_file x /opt/never\"\n",
       {file("/opt/k")}},
      {"cat >\"$DESTDIR/x\" <<EOF\ncopy_file x /opt/never\nEOF\ncopy_file x /opt/l\n",
       {file("/opt/l")}},
      {"copy_file x \\\n\t/opt/m\n", {file("/opt/m")}},
      {"copy_file x /opt/n#1 # /opt/never\n", {file("/opt/n#1")}},
  };
  for (const auto& c : cases) {
    ModuleScripts scripts;
    scripts.read_hook(c.text);
    EXPECT_EQ(scripts.copies(), c.copies) << c.text;
    EXPECT_FALSE(scripts.copies_unknown()) << c.text;
  }
}

// A loop or `read` bounds its words by what feeds it: the paths `find`
// prints below a folder, the names `ls` prints of one, the lines of a list
// the archive holds, a here-document's lines; a word fed by what nothing
// bounds is unknown.
TEST(ModuleScripts, WhatALoopReadsBoundsItsWords) {
  const auto file = [](std::string path, bool program = false) {
    return CopiedFile{.path = std::move(path), .program = program};
  };
  const auto within = [](std::string folder, std::string ending = {}) {
    return CopiedFile{.path = std::move(folder), .whole = false, .ending = std::move(ending)};
  };
  const std::map<std::string, std::string, std::less<>> archive{
      {"/etc/blobs.list", "/opt/a.bin\n  /opt/b.bin  \n"},
      {"/etc/pairs", "/opt/c.bin c\n/opt/d.bin d\n"}};
  const auto text = [&](std::string_view path) -> std::optional<std::string_view> {
    const auto found = archive.find(path);
    if (found == archive.end())
      return std::nullopt;
    return found->second;
  };
  struct LoopCase {
    const char* what;
    const char* text;
    std::set<CopiedFile> copies;
    bool unknown = false;
  };
  const std::vector<LoopCase> cases{
      {"find piped into read",
       "find /opt/data -type f | while read -r f; do copy_file data \"$f\"; done\n",
       {file("/opt/data"), within("/opt/data")}},
      {"find's output sorted, through a variable's folder",
       "D=/opt/data\nfind \"$D\" -name '*.bin' | sort -u | while IFS= read -r f\ndo\n"
       "\tcopy_file data \"$f\"\ndone\n",
       {CopiedFile{.path = "/opt/data", .whole = false, .found = {.names = {{"*.bin"}}}}}},
      {"a loop over find's output, the word ending in the body",
       "for f in $(find /opt/data); do copy_file x \"$f.sig\";done\n",
       {file("/opt/data.sig"), within("/opt/data", "")}},
      {"ls's names put after its folder",
       "ls /opt/data | while read -r n; do copy_file x \"/opt/data/$n\"; done\n",
       {file("/opt/data/opt/data"), within("/opt/data")}},
      {"the lines of a list, blanks around them aside",
       "while read -r f; do copy_file x \"$f\"; done < /etc/blobs.list\n",
       {file("/opt/a.bin"), file("/opt/b.bin")}},
      {"the words of a list",
       "for f in $(cat /etc/blobs.list); do copy_file x \"$f\"; done\n",
       {file("/opt/a.bin"), file("/opt/b.bin")}},
      {"a list piped, its first field",
       "cat /etc/pairs | while read -r f name; do copy_file x \"$f\"; done\n",
       {file("/opt/c.bin"), file("/opt/d.bin")}},
      {"a here-document",
       "while read -r f; do copy_exec \"$f\"; done <<'EOF'\n/sbin/a\n/sbin/b\nEOF\n",
       {file("/sbin/a", true), file("/sbin/b", true)}},
      {"a here-document's lines expanded as the shell expands them",
       "D=/opt/data\nwhile read -r f; do copy_file x \"$f\"; done <<EOF\n$D/a.bin\n"
       "$(cat /etc/blobs.list)\nEOF\n",
       {file("/opt/data/a.bin"), file("/opt/a.bin"), file("/opt/b.bin")}},
      {"a here-document whose quoted delimiter keeps its lines as written",
       "D=/opt/data\nwhile read -r f; do copy_file x \"$f\"; done <<\\EOF\n/opt/$D\nEOF\n",
       {file("/opt/$D")}},
      {"the tabs <<- takes off, which IFS= would keep",
       "D=/sbin\nwhile IFS= read -r f; do copy_exec \"$f\"; done <<-EOF\n\t$D/a\n\t\tEOF\n",
       {file("/sbin/a", true)}},
      {"the tabs <<- takes off a quoted here-document",
       "while IFS= read -r f; do copy_exec \"$f\"; done <<-'EOF'\n\t\t/sbin/b\n\tEOF\n",
       {file("/sbin/b", true)}},
      {"the names find prints put after their folder",
       "find /opt/data -printf '%f\\n' | while read -r n; do copy_file x \"/opt/data/$n\"; done\n",
       {within("/opt/data")}},
      {"a program by which",
       "copy_exec \"$(which busybox)\"\n",
       {file("/usr/bin/busybox", true), file("/sbin/busybox", true), file("/bin/busybox", true)}},
      {"a list the archive does not hold",
       "while read -r f; do copy_file x \"$f\"; done < /etc/other\n",
       {},
       true},
      {"the second field of a line whose first may hold blanks",
       "find /opt/data | while read -r f rest; do copy_file x \"$rest\"; done\n",
       {},
       true},
      {"what another command prints",
       "for so in $(ldconfig -p | sed -n 's/.*=> //p'); do copy_exec \"$so\"; done\n",
       {},
       true},
      {"a filter that prints other than lines",
       "find /opt/data | uniq -c | while read -r f; do copy_file x \"$f\"; done\n",
       {},
       true},
      {"the names find prints, which are no paths",
       "for n in $(find /opt/data -mindepth 1 -printf '%P\\n'); do copy_file x \"$n\"; done\n",
       {},
       true},
      {"find printing other than paths",
       "for f in $(find /opt/data -exec basename {} \\;); do copy_file x \"$f\"; done\n",
       {},
       true},
      {"a pipeline whose first command is not read",
       "\"$LISTER\" | while read -r f; do copy_file x \"$f\"; done\n"
       "x=/opt/data | while read -r f; do copy_file y \"$f\"; done\n",
       {},
       true},
      {"a read variable after its loop",
       "while read -r f; do :; done < /etc/blobs.list\ncopy_file x \"$f\"\n",
       {},
       true},
  };
  for (const auto& c : cases) {
    ModuleScripts scripts(text);
    scripts.read_hook(c.text);
    EXPECT_EQ(scripts.copies(), c.copies) << c.what;
    EXPECT_EQ(scripts.copies_unknown(), c.unknown) << c.what;
  }
}

// However many words a hook's loops make, the reading does a bounded work:
// a word that would stand for more than kMostWords is worked out at run
// time, and a script that makes more than kMostWork words in all adds every
// module, and all the firmware and every file where it names commands that
// add them.
TEST(ModuleScripts, LoopsOfManyWordsAreReadInBoundedWork) {
  std::string words;
  for (int i = 0; i < 300; ++i)
    words += " w" + std::to_string(i);
  ModuleScripts nested;
  nested.read_hook("for a in" + words + "; do\n for b in" + words + "; do\n  for c in" + words +
                   "; do\n   manual_add_modules \"$a$b$c\"\n   add_firmware \"$a/$b/$c\"\n"
                   "   copy_file x \"/opt/$a$b$c\"\n  done\n done\ndone\n");
  EXPECT_TRUE(nested.takes_every_module());
  EXPECT_TRUE(nested.takes_all_firmware());
  EXPECT_EQ(nested.copies(), (std::set<CopiedFile>{{.path = "/opt", .whole = false}}));
  EXPECT_FALSE(nested.copies_every_file());

  // Within the bound each word, past it all of them together.
  std::string many = "for a in" + words + "; do for b in w1 w2 w3 w4 w5 w6 w7 w8 w9 w10; do\n";
  for (std::size_t i = 0; i <= ModuleScripts::kMostWork / 3000; ++i)
    many += "manual_add_modules \"$a$b\"\n";
  many += "done; done\n";
  ModuleScripts exhausting;
  exhausting.read_hook(many);
  EXPECT_TRUE(exhausting.takes_every_module());
  EXPECT_FALSE(exhausting.takes_all_firmware());
  EXPECT_FALSE(exhausting.copies_every_file());
  EXPECT_TRUE(exhausting.names().empty());
  ModuleScripts copying;
  copying.read_hook(many + "add_firmware a.bin\ncopy_exec /bin/x\n");
  EXPECT_TRUE(copying.takes_all_firmware());
  EXPECT_TRUE(copying.copies_every_file());
  EXPECT_TRUE(copying.copies().empty());
  // Any command may write below $DESTDIR.
  ModuleScripts writing;
  writing.read_hook(many + "gzip -c /opt/a >\"${DESTDIR}/a.gz\"\n");
  EXPECT_FALSE(writing.takes_all_firmware());
  EXPECT_TRUE(writing.copies_every_file());

  // More names than kMostNames count as every module.
  std::string listed = "manual_add_modules";
  for (std::size_t i = 0; i <= ModuleScripts::kMostNames; ++i)
    listed += " m" + std::to_string(i);
  ModuleScripts names;
  names.read_hook(listed + "\n");
  EXPECT_TRUE(names.takes_every_module());
  EXPECT_LE(names.names().size(), ModuleScripts::kMostNames);
}

// A value naming a variable whose value names another, and so on, as no hook
// writes it: past a depth the value is worked out at run time, and the
// reading does not run out of stack.
TEST(ModuleScripts, AChainOfAssignmentsIsReadInBoundedDepth) {
  std::string chain = "copy_file x \"$v0\"\nmanual_add_modules \"$v0\"\n";
  const int length = 200000;
  for (int i = 0; i < length; ++i)
    chain += "v" + std::to_string(i) + "=$v" + std::to_string(i + 1) + "\n";
  chain += "v" + std::to_string(length) + "=/opt/a.ko\n";
  ModuleScripts deep;
  deep.read_hook(chain);
  EXPECT_TRUE(deep.takes_every_module());
  EXPECT_TRUE(deep.copies_unknown());
  ModuleScripts shallow;
  shallow.read_hook("copy_file x \"$a\"\na=$b\nb=$c\nc=/opt/a.bin\n");
  EXPECT_EQ(shallow.copies(), (std::set<CopiedFile>{{.path = "/opt/a.bin"}}));
}

namespace {

// What hostile hooks make the reading keep, each read on its own: an empty
// text where it stays bounded and counts every module and every file, or,
// where it calls functions deeper than their words are followed, a word
// nothing bounds.
std::string what_hostile_hooks_make() {
  std::string wrong;
  const auto check = [&](const char* what, const std::string& hook, bool calls = false) {
    ModuleScripts scripts;
    scripts.read_hook(hook);
    if (!scripts.takes_every_module())
      wrong += std::string(what) + ": not every module\n";
    if (hook.find("copy_file") != std::string::npos &&
        !(calls ? scripts.copies_unknown() : scripts.copies_every_file()))
      wrong += std::string(what) + ": not every file\n";
  };
  // A value twice as long with each variable: 2^30 times the first.
  std::string doubling = "x0=" + std::string(100, 'x') + "\n";
  for (int i = 1; i <= 30; ++i)
    doubling += "x" + std::to_string(i) + "=$x" + std::to_string(i - 1) + "$x" +
                std::to_string(i - 1) + "\n";
  check("a value doubled", doubling + "copy_file x \"/opt/$x30\"\nmanual_add_modules $x30\n");
  // Folders of as many forms as a word may have, each leaving out as many
  // names.
  std::string folders;
  for (std::size_t i = 0; i < ModuleScripts::kMostWords; ++i) {
    folders += "f=kernel/f" + std::to_string(i) + "\n";
    folders += "p=p" + std::to_string(i) + ".ko\n";
  }
  check("folders leaving out names", folders + "copy_modules_dir \"$f\" \"$p\"\n");
  // A pipeline of millions of commands, each of which would be kept to tell
  // what feeds the loop at its end.
  std::string piped;
  for (int i = 0; i < 2000000; ++i)
    piped += "a|";
  check("a pipeline of many commands",
        piped + "while read -r f; do copy_file x \"$f\"; manual_add_modules \"$f\"; done\n");
  // Functions each calling the next twice: 2^40 calls.
  std::string calls = "f40() { copy_file x \"$1\"; manual_add_modules \"$1\"; }\n";
  for (int i = 39; i >= 0; --i)
    calls += "f" + std::to_string(i) + "() { f" + std::to_string(i + 1) + " \"$1\"a; f" +
             std::to_string(i + 1) + " \"$1\"b; }\n";
  check("functions calling each other twice", calls + "f0 x\n", true);
  // Texts evaluated within each other, deeper than texts are read.
  std::string evaluated = "a0='copy_file x \"$f\"; manual_add_modules \"$f\"'\n";
  for (int i = 1; i <= 200; ++i)
    evaluated += "a" + std::to_string(i) + "='eval \"$a" + std::to_string(i - 1) + "\"'\n";
  check("texts evaluated within each other", evaluated + "eval \"$a200\"\n");
  // A shell's text of as many forms as a word may have, given words of as
  // many forms each; a command named by a word of as many.
  std::string shells;
  for (std::size_t i = 0; i < ModuleScripts::kMostWords; ++i) {
    shells += "t='copy_file x \"$1\"; manual_add_modules \"$0\" # " + std::to_string(i) + "'\n";
    shells += "a=/opt/a" + std::to_string(i) + "\n";
    shells += "c='copy_file label" + std::to_string(i) + "'\n";
  }
  std::string words;
  for (int i = 0; i < 50; ++i)
    words += " \"$a\"";
  check("a shell's text of many forms", shells + "sh -c \"$t\"" + words + "\n");
  // A long pattern find's tests carry for each of as many folders as a
  // word may have.
  std::string starts;
  for (int i = 0; i < 4000; ++i)
    starts += "s=/opt/s" + std::to_string(i) + "\n";
  check("find's long pattern below many folders",
        starts + "find \"$s\" -name \"" + std::string(1 << 16, 'p') +
            "*\" | while read -r f; do copy_file x \"$f\"; manual_add_modules \"$f\"; done\n");
  check("a command named by a word of many forms",
        shells + "$c" + words + "\nmanual_add_modules \"$a\"\n");
  return wrong;
}

}  // namespace

// Hooks whose values grow with each variable, or copy many folders each
// leaving out many names, are read in bounded memory, under a limit far
// below what keeping them would take, and count every module and file.
TEST(ModuleScripts, HostileHooksAreReadInBoundedMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tevra_test::limit_address_space(std::size_t{256} << 20);
        const std::string wrong = what_hostile_hooks_make();
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A variable is looked for in each loop the word is in: loops that a
// damaged hook opens and never closes count as work, as the words do.
TEST(ModuleScripts, UnclosedLoopsAreReadInBoundedWork) {
  std::string hook = "v=ext4\n";
  for (int i = 0; i < 2000; ++i)
    hook += "while true; do\n";
  for (int i = 0; i < 1000; ++i)
    hook += "manual_add_modules \"$v\"\n";
  ModuleScripts scripts;
  scripts.read_hook(hook);
  EXPECT_TRUE(scripts.takes_every_module());
}

// A pattern taken off a value's end or start leaves what the shell leaves,
// the shortest or the longest end or start that fnmatch matches, on values
// however long.
TEST(ModuleScripts, APatternTakenOffAValueLeavesWhatTheShellLeaves) {
  const auto left = [](const std::string& value, const std::string& op,
                       const std::string& pattern) {
    const bool longest = op.size() == 2;
    for (std::size_t i = 0; i <= value.size(); ++i) {
      if (op.front() == '%') {
        const std::size_t at = longest ? i : value.size() - i;
        if (::fnmatch(pattern.c_str(), value.substr(at).c_str(), 0) == 0)
          return value.substr(0, at);
      } else {
        const std::size_t length = longest ? value.size() - i : i;
        if (::fnmatch(pattern.c_str(), value.substr(0, length).c_str(), 0) == 0)
          return value.substr(length);
      }
    }
    return value;
  };
  const auto copied = [](const std::string& hook) {
    ModuleScripts scripts;
    scripts.read_hook(hook);
    std::set<std::string> paths;
    for (const CopiedFile& file : scripts.copies())
      paths.insert(file.path);
    return paths;
  };
  const std::vector<std::string> values{"aabbaabb", "abcab.c.gz", "a?b*c[d]", "",
                                        "\xc3\xa9t\xc3\xa9.gz"};
  const std::vector<std::string> patterns{
      "a",           "b",         "*b",   "b*",    "*",     "?",     "??",
      "*a*b",        "a*b",       "a*a*", "*[ab]", "[!a]*", "*.*",   ".*",
      "x*y*z",       "[]a]*",     "[",    "*[",    "*?b",   "a*b*c", "[[:alpha:]]?*",
      "[a-b]*[.]g?", "*\xc3\xa9*"};
  for (const std::string& value : values) {
    for (const std::string& pattern : patterns) {
      for (const std::string op : {"%", "%%", "#", "##"}) {
        const std::string hook =
            "x='" + value + "'\ncopy_file x \"/opt/r${x" + op + pattern + "}\"\n";
        EXPECT_EQ(copied(hook), std::set<std::string>{"/opt/r" + left(value, op, pattern)}) << hook;
      }
    }
  }
  // A value of a great many letters, each end of which fnmatch would take in
  // turn.
  const std::string many(100000, 'a');
  const std::vector<std::pair<std::string, std::string>> long_cases{
      {"%a*", many.substr(1)}, {"%%a*", ""}, {"#*a", many.substr(1) + "b"},
      {"##*a", "b"},           {"%?", many}, {"#a*a?", many.substr(3) + "b"},
      {"##a*a?", ""}};
  for (const auto& [trim, rest] : long_cases) {
    const std::set<std::string> paths =
        copied("x=" + many + "b\ncopy_file x \"/opt/r${x" + trim + "}\"\n");
    // Told by their lengths: the paths are too long to show.
    EXPECT_TRUE(paths == std::set<std::string>{"/opt/r" + rest})
        << trim << " leaves " << (paths.size() == 1 ? paths.begin()->size() : 0) << " bytes, not "
        << rest.size() + 6;
  }
}

// A pattern the reading cannot match in linear time (a value of letters of
// more than one byte) is matched against each end of the value in turn, as
// fnmatch matches it: work that counts, and past the bound of work the hook
// counts every module and every file.
TEST(ModuleScripts, APatternTakenOffALongValueCountsAsWork) {
  std::string value;
  for (int i = 0; i < 5000; ++i)
    value += "\xc3\xa9";
  ModuleScripts scripts;
  scripts.read_hook("x=" + value + "\ncopy_file x \"/opt/${x%%b*}\"\n");
  EXPECT_TRUE(scripts.takes_every_module());
  EXPECT_TRUE(scripts.copies_every_file());
}

// What a hook carries outside the image is bounded as the image's own files
// are: files staged, gathered into one and copied to many places outside
// the image count every file past the bound, and each file once where they
// are fewer.
TEST(ModuleScripts, WhatAHookCarriesOutsideTheImageIsBounded) {
  const auto carried = [](std::size_t copies) {
    std::string hook;
    for (int i = 0; i < 300; ++i)
      hook += "cp /opt/f" + std::to_string(i) + " /var/tmp/s/\n";
    hook += "cat /var/tmp/s/* >/var/tmp/all\n";
    for (std::size_t i = 0; i < copies; ++i)
      hook += "cp /var/tmp/all /var/tmp/c" + std::to_string(i) + "\n";
    return hook + "cp /var/tmp/c0 \"$DESTDIR/x\"\n";
  };
  // Each place holds the 300 files and the one it was copied from.
  ModuleScripts many;
  many.read_hook(carried(HookFiles::kMostBytes / (300 * sizeof(CopiedFile)) + 1));
  EXPECT_TRUE(many.copies_every_file());
  ModuleScripts few;
  few.read_hook(carried(10));
  EXPECT_FALSE(few.copies_every_file());
  EXPECT_EQ(std::count_if(few.copies().begin(), few.copies().end(),
                          [](const CopiedFile& file) { return file.path.starts_with("/opt/f"); }),
            300);
}
// A hook that names more folders of modules than are matched against each
// module counts every module.
TEST(ModuleScripts, MoreFoldersThanAreMatchedCountEveryModule) {
  std::string named = "copy_modules_dir \"$(cat /etc/x)\"\n";
  for (std::size_t i = 0; i <= ModuleScripts::kMostFolderPatterns; ++i)
    named += "ls $MODULESDIR/kernel/f" + std::to_string(i) + "\n";
  ModuleScripts scripts;
  scripts.read_hook(named);
  EXPECT_TRUE(scripts.takes_every_module());
}

// Each hook is read in a bounded work, and all of them together too: a hook
// read past that bound counts every module, all the firmware and every file
// where it names the commands that add them. What hooks read before it
// named stays counted.
TEST(ModuleScripts, AllHooksTogetherAreReadInBoundedWork) {
  std::string words;
  for (int i = 0; i < 64; ++i)
    words += " w" + std::to_string(i);
  // Each line takes kMostWords words: the hook half of kMostWork.
  std::string heavy = "for a in" + words + "; do for b in" + words + "; do\n";
  for (std::size_t i = 0; i < ModuleScripts::kMostWork / ModuleScripts::kMostWords / 2; ++i)
    heavy += "for x in $a$b; do :; done\n";
  heavy += "done; done\n";
  ModuleScripts scripts;
  scripts.read_hook("add_firmware first.bin\ncopy_file x /opt/first.bin\n");
  scripts.read_hook(heavy);
  EXPECT_FALSE(scripts.takes_every_module());
  EXPECT_EQ(scripts.firmware(), std::set<std::string>{"first.bin"});
  for (int i = 0; i < 40; ++i)
    scripts.read_hook(heavy);
  scripts.read_hook("add_firmware a.bin\ncopy_file x /opt/a.bin\n");
  EXPECT_TRUE(scripts.takes_every_module());
  EXPECT_TRUE(scripts.takes_all_firmware());
  EXPECT_TRUE(scripts.copies_every_file());
}

// A hook past the bound of work that names neither add_firmware nor the
// copying commands leaves the firmware and files the hooks before it named
// counted.
TEST(ModuleScripts, AHookPastTheBoundKeepsWhatOthersNamed) {
  std::string words;
  for (int i = 0; i < 300; ++i)
    words += " w" + std::to_string(i);
  ModuleScripts scripts;
  scripts.read_hook("add_firmware first.bin\ncopy_file x /opt/first.bin\n");
  std::string many = "for a in" + words + "; do for b in w1 w2 w3 w4 w5 w6 w7 w8 w9 w10; do\n";
  for (std::size_t i = 0; i <= ModuleScripts::kMostWork / 3000; ++i)
    many += "manual_add_modules \"$a$b\"\n";
  scripts.read_hook(many + "done; done\n");
  EXPECT_TRUE(scripts.takes_every_module());
  EXPECT_TRUE(scripts.takes_all_firmware() || scripts.firmware().contains("first.bin"));
  EXPECT_TRUE(scripts.copies_every_file() ||
              scripts.copies().contains(CopiedFile{.path = "/opt/first.bin"}));
}

namespace {

using Files = std::map<std::string, std::string, std::less<>>;

}  // namespace

namespace {

// The texts of the archive's files a hook may read.
ModuleScripts::FileText texts_of(const Files& files) {
  return [&files](std::string_view path) -> std::optional<std::string_view> {
    const auto found = files.find(path);
    if (found == files.end())
      return std::nullopt;
    return found->second;
  };
}

CopiedFile file(std::string path, bool program = false) {
  return {.path = std::move(path), .program = program};
}

CopiedFile tree(std::string path) {
  return {.path = std::move(path), .tree = true};
}

CopiedFile within(std::string folder, std::string ending = {}, bool tree = false) {
  return {.path = std::move(folder), .whole = false, .ending = std::move(ending), .tree = tree};
}

// A path find prints below the folder, as its tests let it through.
CopiedFile found(std::string folder, FindTests tests, bool program = false) {
  return {.path = std::move(folder), .whole = false, .program = program, .found = std::move(tests)};
}

// What a hook copies, wherever it lands, and how many words copy what
// nothing bounds.
struct Copied {
  std::set<CopiedFile> copies;
  std::size_t unknown = 0;
  bool operator==(const Copied&) const = default;
};

Copied copied_by(const std::string& hook, const Files& files = {}) {
  ModuleScripts scripts(texts_of(files));
  scripts.read_hook(hook);
  Copied copied{.unknown = scripts.unknown_copies()};
  for (CopiedFile each : scripts.copies()) {
    each.to.clear();
    copied.copies.insert(std::move(each));
  }
  return copied;
}

void PrintTo(const Copied& copied, std::ostream* out) {
  for (const CopiedFile& each : copied.copies) {
    PrintTo(each, out);
    *out << " ";
  }
  *out << copied.unknown << " unknown";
}

// Hooks, each with what it copies.
struct CopyCase {
  const char* hook;
  Copied copied;
};

void expect_copies(const std::vector<CopyCase>& cases, const Files& files = {}) {
  for (const auto& c : cases)
    EXPECT_EQ(copied_by(c.hook, files), c.copied) << c.hook;
}

}  // namespace

// A list of more lines than a word stands for is not cut: each of its lines
// counts where a hook copies what it names, as `read` splits it into fields
// and `for` into words, with the rest of the word around it.
TEST(ModuleScripts, ALongListIsReadWhole) {
  const std::size_t count = ModuleScripts::kMostWords + 904;
  std::string lines, pairs, tabbed;
  std::set<CopiedFile> each, signed_each, firsts;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = "/opt/f" + std::to_string(i);
    lines += path + "\n";
    pairs += "  " + path + " /opt/second" + std::to_string(i) + "\n";
    tabbed += "\t" + path + "\n";
    each.insert(file(path));
    signed_each.insert(file("/sig" + path + ".sig"));
    firsts.insert(file(path));
    firsts.insert(file("/opt/second" + std::to_string(i)));
  }
  // Two halves, each within what a word stands for.
  const std::size_t half = lines.find("/opt/f" + std::to_string(count / 2) + "\n");
  const Files files{{"/etc/long", lines},
                    {"/etc/pairs", pairs},
                    {"/etc/first", lines.substr(0, half)},
                    {"/etc/second", lines.substr(half)},
                    {"/var/lib/dpkg/info/big.list", lines}};
  struct Case {
    const char* what;
    std::string hook;
    std::set<CopiedFile> copies;
  };
  const std::vector<Case> cases{
      {"its lines read", "while read -r f; do copy_file x \"$f\"; done < /etc/long\n", each},
      {"its lines in a word", "while read -r f; do copy_file x \"/sig$f.sig\"; done < /etc/long\n",
       signed_each},
      {"the first field of its lines",
       "while read -r f rest; do copy_file x \"$f\"; done < /etc/pairs\n", each},
      {"the words of its lines", "for f in $(cat /etc/pairs); do copy_file x \"$f\"; done\n",
       firsts},
      {"a package's files", "for f in $(dpkg-query -L big); do copy_file x \"$f\"; done\n", each},
      {"the lines of two lists together",
       "cat /etc/first /etc/second | while read -r f; do copy_file x \"$f\"; done\n", each},
      {"through sort", "cat /etc/long | sort -u | while read -r f; do copy_file x \"$f\"; done\n",
       each},
      {"a quoted here-document, its tabs taken off",
       "while IFS= read -r f; do copy_file x \"$f\"; done <<-'EOF'\n" + tabbed + "EOF\n", each},
  };
  for (const auto& c : cases)
    EXPECT_EQ(copied_by(c.hook, files), (Copied{c.copies, 0})) << c.what;
}

// What cp, install, rsync, tar, cpio and cat write below $DESTDIR, also run
// by find and xargs, is copied into the image: a folder copied whole
// (`cp -a`, `tar c`) with every file below it; what the hook put in the
// image from the same path of the system; an archive from what nothing
// bounds, what nothing bounds. What is written anywhere else is not.
TEST(ModuleScripts, WhatAHookWritesBelowDestdirIsCopied) {
  expect_copies({
      {"cp -a /opt/fw \"$DESTDIR/opt/\"\n", {{tree("/opt/fw")}}},
      {"cp -a /etc/lvm/ ${DESTDIR}/etc/lvm/\n", {{tree("/etc/lvm")}}},
      {"cp -pr /opt/fw/* \"$DESTDIR/opt\"\n", {{tree("/opt/fw/*")}}},
      {"cp -p /opt/a /opt/b \"${DESTDIR}\"\ninstall -m 0644 /opt/c \"$DESTDIR/etc/c\"\n",
       {{file("/opt/a"), file("/opt/b"), file("/opt/c")}}},
      {"D=\"$DESTDIR/opt\"\ncp -t \"$D\" /opt/a\nrsync -a /opt/fw \"$D\"\n",
       {{file("/opt/a"), tree("/opt/fw")}}},
      {"tar c -C /opt fw | tar x -C \"$DESTDIR\"\n", {{tree("/opt/fw")}}},
      {"tar cf - /opt/fw | (cd \"$DESTDIR\" && tar xf -)\n", {{tree("/opt/fw")}}},
      // What the commands before it name is in the folder they work in.
      {"cd /opt && tar cf - fw | (cd \"$DESTDIR\" && tar xf -)\n", {{tree("/opt/fw")}}},
      {"(cd /opt && tar cf - fw) | tar xf - -C \"$DESTDIR\"\n", {{tree("/opt/fw")}}},
      {"cd /opt && find fw | (cd \"$DESTDIR\" && cpio -pdm .)\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      {"(cd /opt && gzip -dc a.tgz) | tar xf - -C \"$DESTDIR\"\n", {{file("/opt/a.tgz")}, 1}},
      {"find /opt/fw -type f | xargs -I{} cp {} \"$DESTDIR/opt\"\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      {"find /opt/fw -type f -print0 | xargs -0 cp -t \"$DESTDIR/opt\"\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      // Any other command find and xargs run is run as the hook would run it,
      // with the output of the find or xargs that runs it.
      {"find /opt/fw -type f -exec sh -c 'cp \"$1\" \"$DESTDIR/\"' _ {} \\;\n"
       "find /opt/fw | xargs sh -c 'cp \"$@\" \"$DESTDIR\"' _\n"
       "find /opt/fw | xargs busybox cp -t \"$DESTDIR\"\n"
       "find /opt/fw -type f -exec cat {} + >\"$DESTDIR/all\"\n"
       "find /opt/fw | xargs cat >\"$DESTDIR/all\"\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      {"find /opt/fw -type f | xargs -I{} ln {} \"$DESTDIR/\"\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      {"find /opt/fw -type f | xargs rm -f\nfind /opt/fw -exec cat {} + >/tmp/all\n"
       "find /opt/fw | xargs -I{} ln -s {} \"$DESTDIR/\"\n",
       {}},
      {"find \"$A\" -exec mv {} \"$DESTDIR\" \\;\nfind \"$B\" -exec mv {} \"$DESTDIR\" \\;\n",
       {{}, 2}},
      {"find /opt/fw -type f -exec cp {} \"$DESTDIR/opt\" \\;\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      {"find -L /lib/systemd/network -name '*.link' -execdir cp -pt \"$DESTDIR/lib/\" '{}' +\n",
       {{found("/lib/systemd/network", {.names = {{"*.link"}}})}}},
      {"cd /opt && find fw | cpio -pdm \"$DESTDIR\"\n", {{file("/opt/fw"), within("/opt/fw")}}},
      {"find /opt/fw | cpio -pdm \"$DESTDIR\"\n", {{file("/opt/fw"), within("/opt/fw")}}},
      {"cat /opt/a.bin >\"$DESTDIR/a.bin\"\n", {{file("/opt/a.bin")}}},
      {"cd \"$DESTDIR\" || exit 1\ncp -a /opt/fw opt/\n", {{tree("/opt/fw")}}},
      {"C=$DESTDIR/etc/mdadm/mdadm.conf\ncp -p /etc/mdadm.conf $C\ncp -p $C.tmp $C\n",
       {{file("/etc/mdadm.conf"), file("/etc/mdadm/mdadm.conf.tmp")}}},
      // An archive unpacked there: its own bytes, and what it unpacks to,
      // which nothing bounds.
      {"tar xzf /opt/a.tgz -C \"$DESTDIR\"\n", {{file("/opt/a.tgz")}, 1}},
      {"gzip -dc /opt/a.tgz | tar x -C \"$DESTDIR\"\n", {{tree("/opt/a.tgz")}, 1}},
      {"cpio -idm -D \"$DESTDIR\" </opt/a.cpio\ncd \"$DESTDIR\" && cpio -i -F /opt/b.cpio\n"
       "cd /opt && gzip -dc c.cpio.gz | cpio -id -D \"$DESTDIR\"\n",
       {{file("/opt/a.cpio"), file("/opt/b.cpio"), file("/opt/c.cpio.gz")}, 3}},
      {"cpio -id -D /tmp </opt/a.cpio\ntar xf /opt/a.tar -C /tmp\n", {}},
      {"cp -a \"$THEME\" \"$DESTDIR/usr/share\"\n", {{}, 1}},
      {"cp -a \"/usr/share/themes/$THEME\" \"$DESTDIR/usr/share\"\n",
       {{within("/usr/share/themes", "", true)}}},
      {"cp -a /opt/fw /tmp/fw\ntar c /opt/fw | tar x -C /tmp\ncat /opt/a >/tmp/a\n"
       "install -d \"$DESTDIR/etc\"\n",
       {}},
      {"tar cf \"$DESTDIR/fw.tar\" -C /opt fw\ntar c /opt/data >\"$DESTDIR/data.tar\"\n",
       {{tree("/opt/fw"), tree("/opt/data")}}},
      {"find /opt/fw | cpio -o -H newc >\"$DESTDIR/fw.cpio\"\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      {"find /opt/fw | cpio -ov -F \"$DESTDIR/fw.cpio\"\n", {{file("/opt/fw"), within("/opt/fw")}}},
      {"tar c -T /etc/list >\"$DESTDIR/l.tar\"\nfind /opt/fw | cpio -o >/tmp/fw.cpio\n", {{}, 1}},
      {"tar c -T /etc/list | tar x -C \"$DESTDIR\"\n", {{}, 1}},
      {"tar c -T - </etc/list | tar x -C \"$DESTDIR\"\n", {{}, 1}},
      {"cat </opt/a.bin >\"$DESTDIR/a.bin\"\n", {{file("/opt/a.bin")}}},
      {"install -d \"$DESTDIR/etc\" \"$DESTDIR/lib\"\nrsync -e ssh -a /opt/fw \"$DESTDIR\"\n",
       {{tree("/opt/fw")}}},
      // $DESTDIR however its expansion stands in for an unset value.
      {"cp /opt/a.bin \"${DESTDIR:?}/x\"\ncp /opt/b.bin ${DESTDIR?no image}\n"
       "cp /opt/c.bin \"${DESTDIR:-/tmp}\"\n",
       {{file("/opt/a.bin"), file("/opt/b.bin"), file("/opt/c.bin")}}},
      // A default, or an alternative, may be what is copied, as may the value.
      {"FW=${FW:-/opt/fw}\ncp -a \"$FW\" \"$DESTDIR/opt\"\n", {{tree("/opt/fw")}, 1}},
      {"c() { copy_file x \"${1:-/opt/a.bin}\"; }\nc /opt/b.bin\n"
       "copy_file x \"${X:+/opt/c.bin}\"\nS=/opt/d.bin\ncopy_file x \"${S:=/opt/e.bin}\"\n",
       {{file("/opt/a.bin"), file("/opt/b.bin"), file("/opt/c.bin"), file("/opt/d.bin"),
         file("/opt/e.bin")}}},
      // A pattern taken off a value's plain end or start, the shortest or the
      // longest it matches; where it may reach into what is worked out at run
      // time, that is what is left.
      {"x=/opt/a.bin.gz\ncopy_file x \"${x%.gz}\"\ncopy_file x \"/opt/${x##*/}\"\n"
       "copy_file x \"${x%%.*}.fw\"\ncopy_file x \"/opt/b/${x#/*/}\"\n",
       {{file("/opt/a.bin"), file("/opt/a.bin.gz"), file("/opt/a.fw"), file("/opt/b/a.bin.gz")}}},
      {"copy_file x \"${Y%.gz}\"\ncopy_file x \"/opt/${Y##*/}/b\"\n", {{within("/opt", "/b")}, 1}},
  });
  // A list of members the archive holds names them.
  const Files lists{{"/etc/list", "/opt/fw\nsub/b.bin\n"}};
  expect_copies({{"tar c -C /opt -T /etc/list | tar x -C \"$DESTDIR\"\n",
                  {{tree("/opt/fw"), tree("/opt/sub/b.bin")}}},
                 {"tar -c --files-from /etc/list -f \"$DESTDIR/l.tar\"\n", {{tree("/opt/fw")}, 1}}},
                lists);
}

// find's tests bound the paths it prints, and those it runs a command with,
// wherever they go: the last part of the path (-name, -iname), the path as
// find prints it and its depth (-path, -mindepth, -maxdepth) while the word
// is the one find printed, whether it prints files (-type). An expression
// this reading cannot follow, or a part of a pattern worked out at run time
// where it may be a character of the pattern, lets every path through.
TEST(ModuleScripts, FindsTestsBoundThePathsItPrints) {
  const FindTests libgcc{.names = {{"libgcc_s.so.[1-9]"}}};
  const FindTests bin{.names = {{"*.bin"}}};
  const Copied every{{file("/opt/fw"), within("/opt/fw")}};
  expect_copies({
      {"find /lib/ -type f -name \"libgcc_s.so.[1-9]\" | while read -r libgcc; do\n"
       "\tcopy_exec \"$libgcc\"\ndone\n",
       {{found("/lib", libgcc, true)}}},
      {"for f in $(find /lib/ -type f -name \"libgcc_s.so.[1-9]\"); do copy_exec \"$f\"; done\n",
       {{found("/lib", libgcc, true)}}},
      {"find /lib/ -type f -name \"libgcc_s.so.[1-9]\" -exec cp {} \"$DESTDIR/lib\" \\;\n"
       "find /lib/ -name \"libgcc_s.so.[1-9]\" | xargs cp -t \"$DESTDIR/lib\"\n",
       {{found("/lib", libgcc)}}},
      {"find /opt/ -mindepth 2 -maxdepth 3 -ipath '/OPT/fw/*' | while read -r f; do\n"
       "\tcopy_file x \"$f\"\ndone\n",
       {{found("/opt", {.paths = {{"/OPT/fw/*", true}},
                        .printed = "/opt/",
                        .least_depth = 2,
                        .most_depth = 3})}}},
      // The folder it starts from is printed where the tests let it through.
      {"find /opt/fw.bin -name '*.bin' -exec cp {} \"$DESTDIR\" \\;\n",
       {{file("/opt/fw.bin"), found("/opt/fw.bin", bin)}}},
      {"find /opt/fw -maxdepth 0 -exec cp {} \"$DESTDIR\" \\;\n", {{file("/opt/fw")}}},
      // Folders alone, in which copy_file finds no file; copied whole, what
      // is below them.
      {"find /opt -type d -name 'fw*' | while read -r d; do copy_file x \"$d\"; done\n",
       {{found("/opt", {.names = {{"fw*"}}, .files = false})}}},
      {"find /opt -type d -name 'fw*' | xargs -I{} cp -a {} \"$DESTDIR\"\n"
       "find -L /opt -type f -name 'fw*' | xargs -I{} cp -a {} \"$DESTDIR\"\n",
       {{within("/opt", "", true)}}},
      {"find /opt -type f -name '*.bin' | xargs -I{} cp -a {} \"$DESTDIR\"\n",
       {{CopiedFile{.path = "/opt", .whole = false, .tree = true, .found = bin}}}},
      // Tests after the action choose nothing it prints; the depths hold
      // wherever they stand. Tests not read let every path through.
      {"find /opt/fw -print -name '*.bin' -maxdepth 1 | xargs cp -t \"$DESTDIR\"\n",
       {{file("/opt/fw"), found("/opt/fw", {.most_depth = 1})}}},
      {"find /opt/fw -newer /etc/x -size +1k -name '*.bin' -exec cp {} \"$DESTDIR\" +\n",
       {{found("/opt/fw", bin)}}},
      // A pattern's part worked out at run time, as any text.
      {"find /opt/fw -name \"$X.bin\" | xargs cp -t \"$DESTDIR\"\n",
       {{found("/opt/fw", {.names = {{"*.bin"}}})}}},
      {"find /opt/fw -name \"[$X]\" | xargs cp -t \"$DESTDIR\"\n", every},
      {"find /opt/fw -name \"$X\\\\*\" | xargs cp -t \"$DESTDIR\"\n", every},
      {"find /opt/fw -name '*.bin' -o -name '*.txt' | xargs cp -t \"$DESTDIR\"\n", every},
      {"find /opt/fw ! -name '*.bin' | xargs cp -t \"$DESTDIR\"\n", every},
      {"find /opt/fw \\( -name '*.bin' \\) | xargs cp -t \"$DESTDIR\"\n", every},
      {"find /opt/fw -not -name '*.bin' -exec cp {} \"$DESTDIR\" \\;\n", every},
      {"find /opt/fw -frobnicate -name '*.bin' | xargs cp -t \"$DESTDIR\"\n", every},
      {"find /opt/fw -name '*.bin' $MORE | xargs cp -t \"$DESTDIR\"\n", every},
      {"find /opt/fw -name | xargs cp -t \"$DESTDIR\"\n", every},
      // The path's end where the word goes on after it; its depth and the
      // path find prints only where it is still the path find printed.
      {"find /opt/fw -name '*.bin' | while read -r f; do copy_file x \"$f.sig\"; done\n",
       {{within("/opt/fw")}}},
      {"find /opt/fw -maxdepth 1 -path '/opt/*' -name '*.bin' | while read -r f; do\n"
       "\tcopy_file x \"/mirror$f\"\ndone\n"
       "cd /opt && find fw -maxdepth 1 -name '*.bin' | xargs cp -t \"$DESTDIR\"\n",
       {{found("/mirror/opt/fw", bin), found("/opt/fw", bin)}}},
  });
}

// A command named by a word the shell works out runs each command the
// word's values name, with the fields after a value's first as its first
// words; one worked out at run time may be any, and its words count as
// copied. busybox, `command` and `exec` run the command they name.
TEST(ModuleScripts, ACommandNamedByAWordRunsEachCommandItsValuesName) {
  expect_copies({
      {"fn=copy_file\n$fn data /opt/a.bin\n", {{file("/opt/a.bin")}}},
      {"copy() { cp -a \"$1\" \"$DESTDIR/opt\"; }\nrun=copy\n\"$run\" /opt/fw\n",
       {{tree("/opt/fw")}}},
      {"CP=\"cp -a\"\n$CP /opt/fw \"$DESTDIR\"\n", {{tree("/opt/fw")}}},
      {"SUDO=\n$SUDO cp /opt/a.bin \"$DESTDIR\"\n", {{file("/opt/a.bin")}}},
      {"for c in copy_file copy_exec; do $c /opt/x /opt/y; done\n",
       {{file("/opt/y"), file("/opt/x", true)}}},
      {"each() { for f in /opt/a /opt/b; do \"$1\" x \"$f\"; done; }\neach copy_file\n",
       {{file("/opt/a"), file("/opt/b")}}},
      {"\"$TOOL\" /opt/a.bin -v /opt/fw\n", {{tree("/opt/a.bin"), tree("/opt/fw")}}},
      {"busybox cp -a /opt/fw \"$DESTDIR/opt\"\ncommand cp /opt/a.bin \"$DESTDIR\"\n"
       "exec cp /opt/b.bin \"$DESTDIR\"\n",
       {{tree("/opt/fw"), file("/opt/a.bin"), file("/opt/b.bin")}}},
      {"command -v cp >/dev/null\nbusybox --list\n", {}},
      // Those that run the command after their options, a shell among them.
      {"env -i PATH=/bin LC_ALL=C sh -c 'copy_file x /opt/a.bin'\n"
       "nice -n 5 sh -c 'copy_file x /opt/b.bin'\nnice -5 copy_file x /opt/c.bin\n"
       "timeout -s KILL 5 nohup setsid sh -c 'copy_file x /opt/d.bin'\n"
       "stdbuf -o L ionice -c 3 /bin/busybox sh -c 'copy_file x /opt/e.bin'\n",
       {{file("/opt/a.bin"), file("/opt/b.bin"), file("/opt/c.bin"), file("/opt/d.bin"),
         file("/opt/e.bin")}}},
      // cp itself, not a program whose every word counts whole.
      {"env cp /opt/a.bin \"$DESTDIR\"\n/usr/bin/env -- LC_ALL=C cp /opt/b.bin \"$DESTDIR\"\n",
       {{file("/opt/a.bin"), file("/opt/b.bin")}}},
      {"ionice -p 5\nenv\ntimeout 5\n", {}},
  });
}

// `sh -c TEXT NAME ARGS`, as bash and dash take it, reads TEXT as a script
// with NAME its "$0" and ARGS its "$@"; `sh FILE ARGS` reads the file's text
// so. The shell's `cd` leaves the hook's folder as it was; a file not kept,
// or commands read from the shell's input, may copy what nothing bounds.
TEST(ModuleScripts, AShellsTextIsReadWithItsOwnWords) {
  const Files files{{"/usr/share/tevra/copy.sh", "cp -a \"$1\" \"$DESTDIR/opt\"\n"}};
  expect_copies(
      {
          {"sh -c 'cp \"$@\" \"$DESTDIR/opt\"' sh /opt/a.bin /opt/b.bin\n",
           {{file("/opt/a.bin"), file("/opt/b.bin")}}},
          {"sh -c 'copy_file x \"$0\"' /opt/a.bin\n", {{file("/opt/a.bin")}}},
          {"bash -ec \"cp -a /opt/fw \\\"\\$DESTDIR\\\"\"\n", {{tree("/opt/fw")}}},
          {"for f in a b; do dash -c \"copy_file x /opt/$f.bin\"; done\n",
           {{file("/opt/a.bin"), file("/opt/b.bin")}}},
          {"sh -c 'cd /opt/fw && cp *.bin \"$DESTDIR\"'\ncp c.bin \"$DESTDIR\"\n",
           {{file("/opt/fw/*.bin"), within("", "/c.bin")}}},
          {"sh /usr/share/tevra/copy.sh /opt/fw\n", {{tree("/opt/fw")}}},
          // A shell named by its path is the same shell.
          {"/bin/sh -c 'cp /opt/a.bin \"$DESTDIR\"'\n/usr/bin/dash -c 'copy_file x /opt/b.bin'\n"
           "/bin/bash /usr/share/tevra/copy.sh /opt/fw\n",
           {{file("/opt/a.bin"), file("/opt/b.bin"), tree("/opt/fw")}}},
          {"sh -c 'copy_file x \"$1\"' sh \"$F\"\n", {{}, 1}},
          {"sh /usr/share/tevra/none.sh\nsh <\"$SCRIPT\"\n", {{}, 2}},
      },
      files);
}

// A relative name is one in the folder `cd` changes to, for the commands
// after it in the same shell: not after a subshell or a command of a
// pipeline, and in either folder after a `cd` that may not run. A hook
// works in a folder worked out at run time until it changes it.
TEST(ModuleScripts, RelativeNamesAreThoseOfTheFolderCdChangesTo) {
  const Files files{{"/usr/share/tevra/helper", "cp -a data \"$DESTDIR/opt\"\n"}};
  expect_copies(
      {
          {"cd /opt/fw\ncp *.bin \"$DESTDIR/fw\"\n", {{file("/opt/fw/*.bin")}}},
          {"cd /opt || exit 1\ncd fw/../fw/./sub\ncp -a . \"$DESTDIR/sub\"\n",
           {{tree("/opt/fw/sub")}}},
          {"cd /opt/fw && cp -r * \"$DESTDIR/fw\"\n", {{tree("/opt/fw/*")}}},
          {"for d in /opt/fw /opt/lib; do\n\tcd \"$d\"\n\tcp *.bin \"$DESTDIR/fw\"\ndone\n",
           {{file("/opt/fw/*.bin"), file("/opt/lib/*.bin")}}},
          {"enter() { cd /opt/fw; }\nenter\ncp a.bin \"$DESTDIR\"\n", {{file("/opt/fw/a.bin")}}},
          {"cd /usr/share/tevra\n. ./helper\n", {{tree("/usr/share/tevra/data")}}},
          {"cd \"$DESTDIR\"\ngzip -c /opt/a.bin >a.bin.gz\ncp -a /opt/fw opt/\n",
           {{tree("/opt/a.bin"), tree("/opt/fw")}}},
          {"(cd /opt/fw && cp a.bin \"$DESTDIR\")\ncp b.bin \"$DESTDIR\"\n",
           {{file("/opt/fw/a.bin"), within("", "/b.bin")}}},
          {"cd /opt/fw | true\ncp a.bin \"$DESTDIR\"\n", {{within("", "/a.bin")}}},
          {"[ -d /opt/fw ] && cd /opt/fw\ncp a.bin \"$DESTDIR\"\n",
           {{file("/opt/fw/a.bin"), within("", "/a.bin")}}},
          {"if [ -d /opt/fw ]; then cd /opt/fw; fi\ncp a.bin \"$DESTDIR\"\n",
           {{file("/opt/fw/a.bin"), within("", "/a.bin")}}},
          {"cd /opt/fw\ncd\ncp a.bin \"$DESTDIR\"\n", {{within("", "/a.bin")}}},
          {"cd \"$D\"/fw\ncp a.bin \"$DESTDIR\"\ncp *.bin \"$DESTDIR\"\n",
           {{within("", "/fw/a.bin")}, 1}},
      },
      files);
}

// A command the reading does not follow word by word that writes below
// $DESTDIR, by a word or by its output, puts there each file its words and
// its input name, a folder whole, and what the commands before it in a
// pipeline print of the files they read; one that only prints, where its
// output goes there; one that writes no file's data, nothing.
TEST(ModuleScripts, AnyOtherCommandWritingBelowDestdirCopiesWhatItNames) {
  expect_copies({
      {"mv /opt/fw \"$DESTDIR/opt/\"\n", {{tree("/opt/fw")}}},
      {"ln /opt/a.bin \"$DESTDIR/a.bin\"\n", {{file("/opt/a.bin")}}},
      {"gzip -c -9 /opt/a.bin >\"$DESTDIR/a.bin.gz\"\n", {{tree("/opt/a.bin")}}},
      {"dd if=/opt/a.bin of=\"$DESTDIR/a.bin\"\n", {{tree("/opt/a.bin")}}},
      {"tee \"$DESTDIR/a.bin\" </opt/a.bin >/dev/null\n", {{file("/opt/a.bin")}}},
      {"/usr/lib/tevra/pack --root=\"$DESTDIR\" --from=/opt/fw /opt/b\n",
       {{tree("/opt/fw"), tree("/opt/b")}}},
      {"gzip -c \"$F\" >\"$DESTDIR/f.gz\"\n", {{}, 1}},
      {"cat /opt/a.bin | gzip >\"$DESTDIR/a.gz\"\n", {{file("/opt/a.bin")}}},
      {"gzip -c /opt/a.bin | dd of=\"$DESTDIR/a.gz\"\n", {{tree("/opt/a.bin")}}},
      {"tar c -C /opt fw | zstd -q >\"$DESTDIR/fw.tar.zst\"\n", {{tree("/opt/fw")}}},
      {"find /opt/fw | cpio -o | gzip >\"$DESTDIR/fw.cpio.gz\"\n",
       {{file("/opt/fw"), within("/opt/fw")}}},
      {"sed -e 's/^#//' /etc/a.conf >\"$DESTDIR/etc/a.conf\"\n"
       "grep -v '^#' </etc/b.conf >\"$DESTDIR/etc/b.conf\"\n",
       // A word of a script or pattern names the files of that name, which a
       // system has none of.
       {{file("/etc/a.conf"), file("/etc/b.conf"), within("", "/s/^#/"), within("", "/^#")}}},
      {"grep -qs \"$X\" \"$DESTDIR/etc/passwd\"\ncmp -s \"$DESTDIR/bin/sh\" /bin/busybox\n"
       "sed -i '/^CREATE/s/^/#/' \"$DESTDIR/etc/mdadm.conf\"\n",
       {}},
      {"echo \"RESUME=$R\" >\"$DESTDIR/conf/resume\"\nprintf '%s\\0' \"$T\" >>\"$DESTDIR/t\"\n"
       "mkdir -p \"$DESTDIR/opt/$X\"\nrm -f \"$DESTDIR/$X\"\nchmod 0755 \"$DESTDIR/bin/$X\"\n"
       "ln -sf /opt/a.bin \"$DESTDIR/a.bin\"\nln -s -T /opt/fw \"$DESTDIR/fw\"\n"
       "ln \"$DESTDIR/bin/busybox\" \"$DESTDIR/bin/$X\"\n",
       {}},
      {"gzip -c /opt/a.bin >/tmp/a.gz\nmv /opt/fw /tmp\n", {}},
      // The commands of a compound command, a function or a shell whose
      // output goes into the image, or into a command that writes it there.
      {"for f in /opt/fw/*.bin; do cat \"$f\"; done >\"$DESTDIR/all\"\n"
       "{ cat /opt/a.bin; cat /opt/b.bin 2>/dev/null; } >\"$DESTDIR/x\"\n"
       "f() { cat /opt/c.bin; }\nf >\"$DESTDIR/x\"\n"
       "while read -r f; do cat \"$f\"; done <<EOF >\"$DESTDIR/x\"\n/opt/d.bin\nEOF\n"
       "(cd /opt && cat e.bin) | gzip >\"$DESTDIR/e.gz\"\n"
       "if true; then cat /opt/g.bin; fi 2>/dev/null >>\"$DESTDIR/x\"\n"
       "sh -c 'cat /opt/h.bin' | gzip >\"$DESTDIR/h.gz\"\n"
       "find /opt/fw -exec cat {} \\; | gzip >\"$DESTDIR/fw.gz\"\n",
       {{file("/opt/fw/*.bin"), file("/opt/a.bin"), file("/opt/b.bin"), file("/opt/c.bin"),
         file("/opt/d.bin"), file("/opt/e.bin"), file("/opt/g.bin"), file("/opt/h.bin"),
         file("/opt/fw"), within("/opt/fw")}}},
      {"{ cat /opt/a.bin; } | gzip >/tmp/x\nfor f in /opt/*; do cat \"$f\"; done >/tmp/y\n"
       "{ cat /opt/b.bin | wc -c; } >/tmp/z\n",
       {}},
  });
}

// A hook's function is read where it is called, with the words of the call
// in "$1", "$@" and a loop over them, and those `set` gives; a text it
// sources or evaluates, where it runs. A function of its own that no plain
// command calls is read with words worked out at run time, once more where
// it calls itself; a function of a library it sources, only where called.
// mkinitramfs's hook-functions, which every hook sources, are read on their
// own; a text that was not kept may copy what nothing bounds; a part of an
// evaluated text worked out at run time stands for words, not commands.
TEST(ModuleScripts, FunctionsAndTextsAreReadWhereTheHookRunsThem) {
  const Files files{
      {"/usr/share/tevra/helper",
       "copy_file x /opt/h.bin\nhelp_copy() { cp -a \"$1\" \"$DESTDIR/opt\"; }\n"},
      {"/usr/share/tevra/loop", ". /usr/share/tevra/loop\ncopy_file x /opt/loop.bin\n"},
      {"/usr/share/tevra/library",
       "lib_copy() { copy_file x \"$1\"; }\nlib_other() { copy_file y \"$NONE\"; }\n"},
      {"/usr/share/initramfs-tools/hook-functions", "copy_file x \"$1\"\n"}};
  expect_copies(
      {
          {"c() { copy_file x \"$1\"; }\nfor f in /opt/fw/a /opt/fw/b; do c \"$f\"; done\n",
           {{file("/opt/fw/a"), file("/opt/fw/b")}}},
          {"c() { copy_file x \"$2\"; }\nc label /opt/a\n", {{file("/opt/a")}}},
          {"c() { shift; copy_file x \"$1\"; }\nc /opt/a /opt/b\n",
           {{file("/opt/a"), file("/opt/b")}}},
          {"c() { for f in \"$@\"; do copy_file x \"$f\"; done; }\nc /opt/a \"/opt/b c\"\n",
           {{file("/opt/a"), file("/opt/b c")}}},
          {"c() { for f; do copy_file x \"$f\"; done; }\nc $LIST\n", {{}, 1}},
          {"c() { local p=\"$1\"; copy_file x \"$p\"; }\nc /opt/a\nc /opt/b\n",
           {{file("/opt/a"), file("/opt/b")}}},
          {"set -- /opt/fw/*\nfor f; do copy_file x \"$f\"; done\n", {{file("/opt/fw/*")}}},
          {"set -e\nfor f; do copy_file x \"$f\"; done\ncopy_file x \"/opt/$1\"\n",
           {{file("/opt")}}},
          {"c() { copy_file x \"$1\"; }\n", {{}, 1}},
          {"walk() { copy_file x \"$1\"; walk \"$1/sub\"; }\nwalk /opt/a\n", {{file("/opt/a")}, 1}},
          {". /usr/share/tevra/helper\nhelp_copy /opt/fw\n",
           {{file("/opt/h.bin"), tree("/opt/fw")}}},
          {"source /usr/share/tevra/loop\n", {{file("/opt/loop.bin")}}},
          {". /usr/share/initramfs-tools/hook-functions\ncopy_exec /sbin/a\n",
           {{file("/sbin/a", true)}}},
          {". /usr/share/other/helper\n. \"$CONF\"\n", {{}, 2}},
          {"eval \"copy_file data /opt/a\"\nfor i in 1 2; do eval \"cp /opt/$i "
           "\\\"\\$DESTDIR\\\"\"; "
           "done\n",
           {{file("/opt/a"), file("/opt/1"), file("/opt/2")}}},
          {"eval \"$SETTINGS\"\neval \"$(blkid -o export /dev/x)\"\n", {}},
          {"eval \"copy_file x $X\"\n", {{}, 1}},
          {". /usr/share/tevra/library\nlib_copy /opt/lib.bin\n", {{file("/opt/lib.bin")}}},
      },
      files);

  // A function's words are those of its calls at their places: a module's
  // name is not any of them.
  ModuleScripts modules;
  modules.read_hook("add() { manual_add_modules \"$2\"; }\nadd /lib/modules ext4\n");
  EXPECT_EQ(modules.names(), (Names{"ext4"}));
  EXPECT_FALSE(modules.takes_every_module());
}

// Each word that copies what nothing bounds counts once, however often it is
// read; every such word counts, in every hook.
TEST(ModuleScripts, EachWordNothingBoundsCountsOnce) {
  struct Case {
    const char* hook;
    std::size_t unknown;
    std::size_t programs;
  };
  const std::vector<Case> cases{
      {"while read -r file; do copy_exec \"$file\"; done < \"$DESTDIR/morefiles\"\n", 1, 1},
      {"c() { copy_file x \"$X\"; }\nc a\nc b\nfor i in 1 2 3; do c; done\n", 1, 0},
      {"copy_file x \"$X\"\ncopy_exec \"$Y\"\ncp -a \"$Z\" \"$DESTDIR\"\n", 3, 1},
      {"copy_file x /opt/a\ncopy_exec /sbin/b\n", 0, 0},
      {"CP=\"copy_exec $U\"\nc() { $CP; }\nc; c; c\n", 1, 1},
  };
  for (const auto& c : cases) {
    ModuleScripts scripts;
    scripts.read_hook(c.hook);
    EXPECT_EQ(scripts.unknown_copies(), c.unknown) << c.hook;
    EXPECT_EQ(scripts.unknown_programs(), c.programs) << c.hook;
  }
  ModuleScripts two;
  two.read_hook("copy_file x \"$X\"\n");
  two.read_hook("copy_file x \"$X\"\n");
  EXPECT_EQ(two.unknown_copies(), 2u);
  // Braces that would make more words than a word stands for, or take more
  // work than their words: the word is worked out at run time.
  const auto groups = [](std::string start, int count, const std::string& group) {
    for (int i = 0; i < count; ++i)
      start += group;
    return "copy_file x " + start + "\n";
  };
  for (const std::string& hook :
       {groups("/o/", 13, "{,a}"), groups("/opt/" + std::string(2000, 'x'), 8, "{a,b}"),
        groups("/opt/a", 40, "{,}")}) {
    ModuleScripts expanded;
    expanded.read_hook(hook);
    EXPECT_EQ(expanded.unknown_copies(), 1u) << hook.substr(0, 40);
    EXPECT_TRUE(expanded.copies().empty()) << hook.substr(0, 40);
  }
}

// A word that stands for more forms than kMostWords, none of them a list's,
// is worked out at run time rather than cut: here what find prints below
// thousands of folders.
TEST(ModuleScripts, AWordOfMoreFormsThanItStandsForIsNotCut) {
  std::string folders;
  for (std::size_t i = 0; i <= ModuleScripts::kMostWords / 2; ++i)
    folders += " /opt/d" + std::to_string(i);
  EXPECT_EQ(copied_by("for d in" + folders +
                      "; do\n\tfind \"$d\" -type f | while read -r f; do copy_file x \"$f\"; done\n"
                      "done\n"),
            (Copied{{}, 1}));
}

// The bytes a reading marks its forms with, where a hook's text or a list
// holds them, stand for what is worked out at run time: no path holds them.
TEST(ModuleScripts, BytesOfTheReadingsOwnInAHookAreWorkedOutAtRunTime) {
  const Files files{{"/etc/marks", std::string("\x01\x03") + "0\x03\n/opt/b\x03\n"}};
  EXPECT_EQ(
      copied_by("copy_file x \"/opt/\x03"
                "a\"\ncopy_file x \"\x03/opt/c\"\n"
                "tar c -C /usr \"\x03\x01\" | tar x -C \"$DESTDIR\"\n"
                "while read -r f; do copy_file x \"$f\"; done < /etc/marks\n"
                "copy_file x \"/srv/\x01\x04s2f7372762f.n78.f\x04\"\n",
                files),
      (Copied{{within("/opt"), within("", "/opt/c"), within("/usr", "", true), within("/srv")},
              1}));
}
