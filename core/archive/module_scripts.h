#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// The modules mkinitramfs's shell scripts add to an initramfs, as far as
// their text says them plainly: the folders copy_modules_dir copies whole
// ("kernel/drivers/scsi"), with the names each leaves out, and the modules
// manual_add_modules and force_load add and auto_add_modules lists in
// `modules="$modules ..."`. In hook-functions a word the shell would work
// out ($x, $(...)) says nothing and is passed over: the functions are called
// with the words of their callers.
//
// A hook is read for more: the firmware add_firmware copies, and the words a
// `for` loop over plain words gives its variable ("for m in a b; do
// manual_add_modules "$m"; done" adds a and b). A word in a hook that is
// still not plain where one of those four commands takes a module, a folder
// or a firmware file is counted on the safe side: the modules of the folders
// of the kernel's modules the hook names ("$MODULESDIR/kernel/crypto"), or,
// where it names none, every module of the kernel; the firmware, all there
// is.
//   ModuleScripts scripts;
//   scripts.read(hook_functions_text);
//   scripts.read_hook(hook_text); ...
//   if (scripts.takes("kernel/drivers/scsi/sd_mod.ko") || scripts.names().contains("ext4")) ...
class ModuleScripts {
 public:
  void read(std::string_view script);
  void read_hook(std::string_view script);

  // Whether the module at the path (below the kernel's modules folder) lies
  // in a folder copied whole and is not left out there: copy_modules_dir
  // leaves out every file and folder below it whose name matches one of its
  // patterns, "x.ko" standing for "x.ko*".
  bool takes(std::string_view path) const;
  // modprobe's names ("-" read as "_").
  const std::set<std::string, std::less<>>& names() const { return names_; }
  // The firmware the hooks add by plain names, as add_firmware looks for it.
  const std::set<std::string>& firmware() const { return firmware_; }
  bool takes_every_module() const { return every_module_; }
  bool takes_all_firmware() const { return all_firmware_; }
  bool copies_folders() const { return !folders_.empty(); }
  void add_folder(std::string path) { folders_.push_back({std::move(path), {}}); }

 private:
  struct Folder {
    std::string path;  // may hold a shell pattern ("kernel/arch/*/crypto")
    std::vector<std::string> left_out;
  };
  struct Reading;
  void read(std::string_view script, bool hook);
  void read_command(const std::vector<std::string>& words, Reading& reading);

  std::vector<Folder> folders_;
  std::set<std::string, std::less<>> names_;
  std::set<std::string> firmware_;
  bool every_module_ = false;
  bool all_firmware_ = false;
};

}  // namespace tevra_installer
