// The modules and firmware mkinitramfs's hooks add are read from their text
// as the shell would run it, in the forms Debian's own packages write them;
// a word that cannot be read is counted on the safe side.
#include "core/archive/module_scripts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tevra_installer;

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
      {"firmware by a plain name", "add_firmware audit-hook/01.bin\n", {}, {"audit-hook/01.bin"}},
      {"firmware by a word the shell works out",
       "for n in $(seq -w 1 20); do add_firmware audit-hook/$n.bin; done\n",
       {},
       {},
       Bound::None,
       true},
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
