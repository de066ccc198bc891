#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/archive/archive_listing.h"
#include "core/archive/archive_tree.h"
#include "core/archive/modprobe_config.h"
#include "core/archive/module_info.h"
#include "core/archive/module_scripts.h"

namespace tevra_installer {

// What building the initramfs takes on the installed system's disks, at the
// most: `scratch` on the file system that holds /var/tmp while the tree and
// its archive are made there, `images` on the one that holds /boot, where the
// images stay.
struct InitramfsRoom {
  std::int64_t scratch = 0;
  std::int64_t images = 0;
  bool operator==(const InitramfsRoom&) const = default;
};

// What a system archive holds that the installation builds its initramfs
// from: the kernels, their modules and the firmware, and Debian's initramfs
// configuration. The archive's walk hands over every member, and the data of
// the files it wants (the configuration, the modules' dependency lists, the
// list of the drivers built into the kernel and the modules themselves, for
// the firmware they name) as it comes.
//   InitramfsSources sources;
//   sources.add_member(path, type, size, link);   // every member, type as in tar
//   if (sources.wants_data(path, size)) {
//     sources.start_data(path);
//     sources.add_data(piece); ...                // in order, in pieces of any size
//     sources.end_data();
//   }
//   InitramfsRoom room = sources.room();
// Paths are given relative to the archive's top, without "." parts ("etc",
// "usr/lib/modules/6.1.0-50-amd64/kernel/fs/ext4/ext4.ko").
class InitramfsSources {
 public:
  // The programs, libraries, scripts and configuration the initramfs holds
  // beside modules, firmware and what hooks copy (counted on their own):
  // what mkinitramfs copies itself (busybox, klibc, its scripts), the
  // dependency tables depmod makes for it, and what hooks write into the
  // tree otherwise (what a command prints there): about 17 MiB in Debian
  // 12's, all of it counted, made larger for the hooks a richer system has
  // (LVM, encryption, a boot splash).
  static constexpr std::int64_t kProgramsAndHooks = 48 << 20;
  // What is kept of the libraries programs need, all together: a desktop
  // system's tens of thousands of programs and libraries take a few
  // megabytes.
  static constexpr std::size_t kMostLibraries = 32 << 20;
  // The folders and names tried in the archive's names for the patterns and
  // words worked out at run time that hooks copy, all together; more count
  // as every file of the archive. A system of a million files takes a few
  // million.
  static constexpr std::size_t kMostTries = 1 << 26;
  // The paths looked up for the libraries of what copy_exec copies, each
  // library in each folder, and the folders each program has them looked
  // for in; more count as every file of the archive.
  static constexpr std::size_t kMostLookups = 1 << 18;
  // The files a hook may read: the lists below /etc it may read names from
  // (`cat FILE`, `< FILE`), mkinitramfs's own files and the files the hooks
  // read before them name (a list, a helper they source, a package's list of
  // files), the largest kept and all of them together; a system's
  // configuration takes a few megabytes. Any other text (a file without a
  // zero byte) is kept while all of them take kMostTexts, each counted
  // kTextOverhead bytes more: the hooks read after it may name it. One the
  // hooks read that was not kept is read in a later pass (unkept_texts); a
  // file larger than kLargestList names what nothing bounds.
  static constexpr std::uint64_t kLargestList = 1 << 20;
  static constexpr std::size_t kMostLists = 16 << 20;
  static constexpr std::size_t kMostTexts = 16 << 20;
  static constexpr std::size_t kTextOverhead = 128;
  // The paths and packages the hooks name that are looked for; a hook names
  // a few.
  static constexpr std::size_t kMostNamed = 1 << 16;
  // What the texts a later pass keeps take together (want_texts).
  static constexpr std::size_t kMostLateTexts = 16 << 20;
  // A later pass keeps too the other texts that lie before the last one it
  // wants, the latest kLateWindow bytes of them: a helper a hook sources
  // most often sources one its package put just before it. Where the last
  // one wanted has passed, what the texts kept name is worked out again, at
  // most kMostLatePlans times a pass, and those still to come are wanted in
  // the same pass.
  static constexpr std::size_t kLateWindow = 4 << 20;
  static constexpr int kMostLatePlans = 8;
  // The largest file whose data is taken, but for a module or the list of
  // the drivers built into the kernel, whose data is read as it comes: a
  // configuration file, a script or a dependency list.
  static constexpr std::uint64_t kLargestDataFile = 16 << 20;
  // What is kept of the files taken and of the firmware the modules name,
  // all together: a few megabytes in a Debian system, a dependency list
  // and hundreds of firmware names for each kernel.
  static constexpr std::size_t kMostKept = 64 << 20;
  // The kernels whose images are worked out one by one: a system keeps two
  // or three.
  static constexpr std::size_t kMostKernels = 64;

  // `link` is a symbolic link's target as the archive stores it, or the path
  // of a hard link's file as the other paths are given; empty for any other
  // member.
  void add_member(const std::string& path, unsigned char type, std::uint64_t size,
                  const std::string& link = {});
  // Whether the data of a regular file at the path is wanted.
  bool wants_data(const std::string& path, std::uint64_t size) const;
  void start_data(const std::string& path);
  void add_data(std::string_view piece);
  void end_data();
  // The whole data of a file at once.
  void take_data(const std::string& path, std::string_view data);

  // The texts the hooks read (a list, a helper they source, a package's
  // list of files) that the archive holds at most kLargestList of and that
  // were not kept, as other texts had filled the room before them, by where
  // their data lands. A later pass over the archive hands them over
  // (want_texts): where a text lies in the archive never changes the room.
  std::set<std::string> unkept_texts() const;
  // A later pass over the archive, whose members are counted but not added
  // again: the data of the files at the paths (unkept_texts()) is wanted,
  // each kept as a text the hooks read, whatever came before it, while those
  // kept so take kMostLateTexts together; and that of the texts before the
  // last of them (kLateWindow). The pass may stop where wants_more() says
  // nothing it wants can come any more; end_pass() where the archive ends.
  //   std::set<std::string> paths = sources.unkept_texts();
  //   sources.want_texts(paths);
  //   ... add_member, wants_data, start_data, add_data, end_data over the
  //   members again, while sources.wants_more()
  //   sources.end_pass();  // where the archive ended first
  //   InitramfsRoom room = sources.room();
  void want_texts(std::set<std::string> paths);
  bool wants_more();
  void end_pass();

  // For every kernel the archive holds with its modules (update-initramfs
  // builds an image for each) the tree of the image is counted: its modules,
  // the firmware they, the drivers built into the kernel and the hooks name,
  // what the hooks copy with copy_file and copy_exec, and
  // kProgramsAndHooks. The modules the modules files name are taken
  // whatever MODULES says, as mkinitramfs takes them; MODULES=list takes no
  // more; any other setting (most, Debian's default, dep, netboot) what the
  // archive's own auto_add_modules takes, the folders of the modules that
  // encryption, LVM and RAID need, and the modules packages put outside the
  // kernel's folder; both the modules the hooks add (read as ModuleScripts
  // reads them, every module of the kernel where a hook gives a word it
  // cannot read and names no folder of them), the graphics drivers where a
  // hook speaks of them, and what all these depend on. Where the archive has
  // no dependency list or no hook-functions that says what auto_add_modules
  // takes, every module may be taken but sound, video capture and wireless
  // network drivers that nothing names, which no initramfs of Debian holds.
  // A firmware file is looked for as mkinitramfs looks for it (updates/ and
  // the kernel's own folder first, in the compressed forms the archive's
  // add_firmware tries too) and counted where its links lead, in the
  // firmware folder or anywhere else in the archive; where a module taken
  // could not be read (compressed, as newer kernels ship them), or a hook
  // adds firmware by a word that cannot be read, all the firmware is counted
  // for that kernel. A file a hook copies is counted where its links lead,
  // each once: the file a plain path names, every file below a folder it
  // copies whole, every file a pattern matches (as the shell matches it) or
  // a word worked out at run time may name (as CopiedFile says), and for
  // each word nothing bounds, a program on the hook's PATH that nothing else
  // copies, the largest first; the files the hooks read (lists, helpers they
  // source, packages' lists of files) are those kept (kLargestList,
  // kMostLists, kMostTexts, and kMostLateTexts in later passes). What
  // copy_exec copies comes with the libraries ldd lists for it (those its
  // dynamic section needs, looked for in the folders it names, those of
  // ld.so.conf and the system's, with libgcc_s where libpthread is one, and
  // its interpreter), and theirs; where they cannot be read, every file of
  // those folders.
  // The tree is made in /var/tmp, archived there in one
  // uncompressed file with the early archive of CPU microcode beside it, and
  // compressed to /boot: a compressor of Debian's (gzip, zstd, xz, lzma,
  // bzip2) at least halves the modules and programs, any other is counted as
  // none; firmware and what hooks copy are counted whole.
  // Where the files taken are larger than kLargestDataFile or take more than
  // kMostKept together with the firmware names, as only a damaged archive
  // has them, every module and all the firmware (in every compressed form)
  // is counted for each kernel, every file of the archive as copied, and
  // nothing as compressed. Every module and all the firmware are counted
  // for each kernel too where there are more than kMostKernels.
  InitramfsRoom room() const;

 private:
  struct Module {
    std::int64_t bytes = 0;
    // The firmware it names; none when it could not be read.
    std::optional<std::vector<std::string>> firmware;
  };
  struct Kernel {
    bool image = false;           // boot/vmlinuz-<version>
    bool modules_folder = false;  // (usr/)lib/modules/<version>
    // The modules by their paths below the version's folder
    // ("kernel/fs/ext4/ext4.ko").
    std::map<std::string, Module> modules;
    std::string dependencies;  // modules.dep
    std::string aliases;       // modules.alias
    std::string softdeps;      // modules.softdep
    // What the drivers built into the kernel name; none when that took too
    // much to keep.
    std::optional<std::vector<std::string>> builtin_firmware{std::in_place};
  };
  struct Settings {
    std::string modules = "most";
    std::string compress = "zstd";
  };
  // What the configuration and the scripts say an image takes, whatever the
  // kernel.
  struct Plan {
    bool auto_add = true;  // any MODULES but list
    // Whether hook-functions says what auto_add_modules takes.
    bool known = true;
    // hook-functions' lists, with auto_add, and the hooks.
    ModuleScripts scripts;
    std::vector<std::string> named;  // by the modules files
    // More names than can be looked up: every module is taken.
    bool every_module = false;
    // The aliases and softdeps of modprobe's configuration.
    ModprobeRules modprobe;
    // The forms add_firmware looks for besides the name (".xz").
    std::vector<std::string> compressed;
  };

  Settings settings() const;
  // The texts the hooks read that were not kept, where they land, and the
  // packages whose list of files was looked for under the package's name
  // alone.
  struct Unkept {
    std::set<std::string> paths;
    std::set<std::string, std::less<>> packages;
  };
  // What the hooks read that was not kept is noted in `unkept`.
  Plan plan(const Settings& settings, Unkept* unkept = nullptr) const;
  void note_unkept(std::string_view path, Unkept& unkept) const;
  std::optional<std::vector<std::string>> named_modules() const;
  ModprobeRules modprobe_rules() const;
  std::vector<std::string> compressed_firmware() const;
  std::vector<const Module*> taken_modules(const Kernel& kernel, const Plan& plan) const;
  std::optional<std::vector<const Module*>> with_dependencies(
      const Kernel& kernel, const Plan& plan, std::vector<std::string> names,
      std::vector<std::string> modules) const;
  std::int64_t firmware_bytes(const std::string& version, const Kernel& kernel,
                              const std::vector<const Module*>& modules, const Plan& plan) const;
  std::optional<ArchiveTree::File> find_firmware(const std::string& version,
                                                 const std::string& name,
                                                 const std::vector<std::string>& compressed) const;
  std::optional<ArchiveTree::File> firmware_file(const std::string& path) const;
  std::int64_t all_firmware(const std::vector<std::string>& compressed) const;
  struct Copying;
  std::int64_t copied_bytes(const ModuleScripts& scripts) const;
  // Whether it sought in the listing (plain paths are looked up at once).
  bool copy_candidates(const CopiedFile& copied, ListingSearch& search, Copying& copying) const;
  void copy_any_programs(std::size_t words, std::size_t programs, Copying& copying) const;
  std::optional<std::string_view> list_text(std::string_view path) const;
  std::optional<std::string_view> package_list(std::string_view path) const;
  bool text_room(const std::string& path, std::uint64_t size) const;
  std::uint64_t text_left(const std::string& path) const;
  bool named(std::string_view path) const;
  void note_named(std::string_view hook);
  void keep_text(const std::string& path);
  void keep_in_window(std::string landed);
  void copy(const ArchiveTree::File& file, bool program, Copying& copying) const;
  std::optional<std::vector<std::string>> library_folders() const;
  void add_listed(const std::string& landed, unsigned char type, std::uint64_t size);
  void end_program(const std::string& path);
  void keep(std::size_t added, std::size_t dropped);
  void give_up();

  std::map<std::string, Kernel> kernels_;
  // Every path of the archive, and those of (usr/)lib/firmware that are no
  // folder; the bytes of the CPU microcode.
  ArchiveTree tree_;
  std::vector<std::string> firmware_paths_;
  std::int64_t microcode_ = 0;
  // The configuration files and module lists by path.
  std::map<std::string, std::string> files_;
  // The file whose data is coming: a module's and the built-in drivers' list
  // are read as they come, any other's kept.
  std::string data_path_;
  std::optional<ModuleFirmwareReader> module_reader_;
  std::optional<BuiltinFirmwareReader> builtin_reader_;
  // Reused from one object to the next, its buffer kept.
  ProgramLibrariesReader program_reader_;
  bool program_ = false;
  std::string data_;
  // What files_, the dependency lists and the firmware names take, about;
  // past kMostKept nothing more is kept and the room is counted whole.
  std::size_t kept_ = 0;
  bool unread_ = false;
  // The names of the members but folders, and the bytes of all files.
  ArchiveListing listing_;
  std::int64_t all_files_ = 0;
  // The lists below /etc and the other texts kept by where their data
  // lands, and their bytes; the data of a file that may be a text, while it
  // comes. What the hooks read so far name.
  std::map<std::string, std::string, std::less<>> lists_;
  std::size_t lists_kept_ = 0;
  std::size_t texts_kept_ = 0;
  std::string text_;
  bool text_coming_ = false;
  std::uint64_t text_most_ = 0;
  std::set<std::string, std::less<>> named_;
  std::set<std::string, std::less<>> named_packages_;
  // In a later pass, the texts wanted by where their data lands, what those
  // kept so take, and whether the data coming is one, or one of the texts
  // before the last wanted; the members passed, the place of the last
  // wanted, the texts before it by where their data lands, latest last, and
  // what they take, and what those kept so take in all passes; how often
  // what the texts kept name was worked out.
  std::optional<std::set<std::string>> late_;
  std::size_t late_kept_ = 0;
  bool late_text_ = false;
  bool window_text_ = false;
  std::uint32_t late_place_ = 0;
  std::optional<std::uint32_t> late_last_;
  std::deque<std::pair<std::string, std::string>> window_;
  std::size_t window_bytes_ = 0;
  std::size_t window_kept_ = 0;
  int late_plans_ = 0;
  // What ldd lists for each program and library, by the hash of the path
  // where its data lands, the libraries' names kept once; past
  // kMostLibraries no more is kept, and a file not read may need anything.
  struct Libraries {
    bool readable = true;
    std::vector<std::uint32_t> needed;
    std::vector<std::string> folders;
    std::string interpreter;
  };
  std::unordered_map<std::size_t, Libraries> libraries_;
  std::unordered_map<std::string, std::uint32_t> library_ids_;
  std::vector<const std::string*> library_names_;
  std::size_t libraries_kept_ = 0;
  bool libraries_overflowed_ = false;
};

}  // namespace tevra_installer
