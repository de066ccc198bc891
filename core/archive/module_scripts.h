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
// `modules="$modules ..."`. A word the shell would work out ($x, $(...))
// says nothing and is passed over.
//   ModuleScripts scripts;
//   scripts.read(hook_functions_text);
//   scripts.read(hook_text); ...
//   if (scripts.takes("kernel/drivers/scsi/sd_mod.ko") || scripts.names().contains("ext4")) ...
class ModuleScripts {
 public:
  void read(std::string_view script);

  // Whether the module at the path (below the kernel's modules folder) lies
  // in a folder copied whole and is not left out there: copy_modules_dir
  // leaves out every file and folder below it whose name matches one of its
  // patterns, "x.ko" standing for "x.ko*".
  bool takes(std::string_view path) const;
  // modprobe's names ("-" read as "_").
  const std::set<std::string, std::less<>>& names() const { return names_; }
  bool copies_folders() const { return !folders_.empty(); }
  void add_folder(std::string path) { folders_.push_back({std::move(path), {}}); }

 private:
  struct Folder {
    std::string path;
    std::vector<std::string> left_out;
  };
  void read_command(const std::vector<std::string>& words);

  std::vector<Folder> folders_;
  std::set<std::string, std::less<>> names_;
};

}  // namespace tevra_installer
