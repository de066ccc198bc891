#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive/hook_files.h"

namespace tevra_installer {

// What mkinitramfs's shell scripts add to an initramfs, as far as their text
// says it plainly: the folders copy_modules_dir copies whole
// ("kernel/drivers/scsi"), with the names each leaves out, and the modules
// manual_add_modules and force_load add and auto_add_modules lists in
// `modules="$modules ..."`. In hook-functions a word the shell would work out
// ($x, $(...)) says nothing and is passed over: the functions are called with
// the words of their callers.
//
// A hook is read for more: the firmware add_firmware copies, the files
// copy_file and copy_exec copy, and those other commands write below
// $DESTDIR, the tree of the image (CopiedFile): cp, install, rsync, tar,
// cpio, xargs and find -exec as their options say (any other command these
// two run, with the paths they give it, as the hook would run it, its output
// theirs); any other command whose
// words or output write there (mv, ln, dd of=..., gzip -c F > ...) each file
// its words and input name, a folder whole, and what the commands before it
// in a pipeline print of the files they read, or the paths they print; one
// that only prints what it reads (cat, grep, sed) where its output goes
// there, its own or that of the compound command, function or shell it is
// in, or of one such piped into a command that writes what it reads there;
// one that writes no file's data (echo, mkdir, rm, ln -s) nothing.
// Its text is read as the shell reads it (ShellReader), with what it runs in
// its place: the files it sources with `.` (but hook-functions, read on its
// own), the texts it gives `eval` (a part worked out at run time standing
// for words, not commands) and those `sh -c`, `bash -c` and `dash -c` run
// with their own "$0" and "$@", as `sh FILE` runs the file's; each function
// it defines is read where it is called, with the words of the call, and one
// of its own text that no plain command calls, with words worked out at run
// time. A command named by a word the shell works out ("$fn" with
// fn=copy_file, `$CP -a` with CP="cp -a") is each command the word's values
// name; one worked out at run time may be any, each file its words name
// copied. busybox, `command` and `exec` run the command they name, env,
// nice, timeout, nohup, setsid, stdbuf and ionice the one after their
// options; a shell or busybox named by its path is the same. Each
// word stands for what the shell can give it:
//   - a variable in a `for` loop's body, the loop's words (a pattern kept as
//     the pattern, for what it matches); in the body of a `while` or `until`
//     loop whose condition reads lines with `read`, the fields of the lines
//     it reads; elsewhere every value the hook assigns it
//     ("BB_BIN=/bin/busybox"), none where it is a loop's or `read`'s;
//     $DESTDIR the image's tree;
//   - "${x:-WORD}" and "${x=WORD}" (with or without ":"), x's values and
//     WORD's; "${x:?MSG}" x's; "${x:+WORD}" WORD's and nothing;
//   - "$1", "$@" and the like, the words of the calls of the function it is
//     in and of the `set` commands there; outside a function, the hook's own
//     (none, as mkinitramfs runs it) and those `set` gives; "$0" the name
//     `sh -c` gives;
//   - $(...) and `...`, as what a command of these prints: `command -v` and
//     `which` a program on the hook's PATH (kHookPath) whose name matches the
//     word; `find DIR` DIR and every path below it that its tests let
//     through (FindTests, those before the action that prints; -o, "!",
//     parentheses or a primary not read let every path through); `ls DIR`
//     DIR and a name that is worked out at run time; `cat FILE` the lines
//     FILE holds in the archive; `dpkg-query -L PKG` the package's list of
//     files; sort, uniq, head, tail, tac and grep, some of the lines they
//     are given;
//   - `read` takes its lines from a file (`< FILE`, the loop's, a
//     here-document, its lines expanded as the shell expands them, a
//     process substitution's command) or from what the commands before it
//     in a pipeline print; mapfile and readarray so give their array each
//     line;
//   - bash's brace expansion each word it makes, an array ("${a[@]}") each
//     word assigned to it;
//   - a relative path, one in the folder the hook works in: the one
//     mkinitramfs runs it in, worked out at run time, until `cd` changes it
//     for the commands after it in the same shell (not after a subshell or
//     a command of a pipeline; in either folder after a `cd` that may not
//     run: after "&&" or "||", in a loop, `if` or `case`; pushd as cd, and
//     after popd one worked out at run time); what the
//     commands before one in a pipeline print or archive, in the folder
//     they work in, a subshell of `cd` and `tar c` among them.
// A value the shell splits into fields (`manual_add_modules $m` with
// m="e1000e igb") names a module or firmware by each field; copy_file and
// copy_exec copy its first, the fields after it, which name where to, counted
// too, and each field of the words after it where a word before, or one of
// no field, moves their places.
// A list of more lines than a word stands for is not cut: where a hook
// copies what it names, each of its lines counts.
// Anything else is worked out at run time. A word that is still not plain
// where a module or a folder of them is taken is counted on the safe side:
// the modules of the folders of the kernel's modules the hook names
// ("$MODULESDIR/kernel/crypto"), or, where it names none, every module of the
// kernel; where firmware is named, all there is; a copied file as CopiedFile
// says, and each word that nothing plain names, a text sourced that cannot
// be read, an eval of more texts than a word stands for, and an archive
// unpacked into the image from what nothing bounds, by unknown_copies().
//
// The work is bounded whatever the scripts hold: a word stands for at most
// kMostWords words (nested loops multiply), a value naming a variable whose
// value names another, or a command substitution nested in another, is worked
// out at run time past kDeepest of them, as are the words of a function
// called within itself or past kDeepestCalls calls (read once more so), and
// texts sourced or evaluated within each other past kDeepest; the names,
// firmware and copied files kept from all scripts are at most kMostNames
// each, the folders copied whole with the names they leave out
// kMostFolderPatterns. Past a bound the safe side is taken: more names or
// folders than that count as every module, more firmware as all of it, more
// copied files as every file of the archive, and a script that takes more
// than kMostWork words in all (each kBytesOfWord bytes of them a word more,
// and each loop a variable is looked for in and each command read), nests
// its commands more than kDeepest deep, keeps more than kMostCommands
// commands or kMostWork of their words, or is read after all scripts took
// kMostWorkInAll, as every module, all the firmware where it names
// add_firmware, and every file where it names a command that copies or
// $DESTDIR.
//   ModuleScripts scripts(file_text);  // the text of a file of the archive
//   scripts.read(hook_functions_text);
//   scripts.read_hook(hook_text); ...
//   if (scripts.takes("kernel/drivers/scsi/sd_mod.ko") || scripts.names().contains("ext4")) ...
class ModuleScripts {
 public:
  static constexpr std::size_t kMostWords = 4096;
  static constexpr std::size_t kMostNames = 1 << 16;
  static constexpr std::size_t kMostWork = 1 << 20;
  static constexpr std::size_t kMostWorkInAll = 8 * kMostWork;
  static constexpr std::size_t kBytesOfWord = 64;
  static constexpr std::size_t kDeepest = 100;
  static constexpr std::size_t kDeepestCalls = 16;
  static constexpr std::size_t kMostFolderPatterns = 1024;
  // A loop of no more rounds than this is read round by round, while the
  // rounds left take no more work than kMostRoundsWork.
  static constexpr std::size_t kMostRounds = 64;
  static constexpr std::size_t kMostRoundsWork = kMostWork / 16;
  static constexpr std::size_t kMostCommands = 1 << 16;
  // The folders mkinitramfs puts on the PATH its hooks run with.
  static constexpr std::string_view kHookPath[] = {"/usr/bin", "/sbin", "/bin"};

  // The text of a file of the installed system by its absolute path (a list
  // a hook reads, a file it sources, a package's list of files), where the
  // archive holds it and it was kept; none otherwise.
  using FileText = std::function<std::optional<std::string_view>(std::string_view path)>;

  explicit ModuleScripts(FileText file_text = {}) : file_text_(std::move(file_text)) {}

  void read(std::string_view script);
  void read_hook(std::string_view script);

  // Whether the module at the path (below the kernel's modules folder) lies
  // in a folder copied whole and is not left out there: copy_modules_dir
  // leaves out every file and folder below it whose name matches one of its
  // patterns, "x.ko" standing for "x.ko*".
  bool takes(std::string_view path) const;
  // modprobe's names ("-" read as "_"), as the scripts give them: a name may
  // be an alias of modprobe's. A pattern a hook quotes ("e1000*") is such a
  // name, as modprobe takes it: an alias's pattern may match it, no module's
  // name does.
  const std::set<std::string, std::less<>>& names() const { return names_; }
  // The firmware the hooks add by plain names, as add_firmware looks for it.
  const std::set<std::string>& firmware() const { return firmware_; }
  // What the hooks leave in the image, each file once at each place
  // (HookFiles).
  const std::set<CopiedFile>& copies() const { return files_.image(); }
  bool takes_every_module() const { return every_module_; }
  bool takes_all_firmware() const { return all_firmware_; }
  // How many words of the hooks copy a file nothing bounds (a variable a
  // hook never assigns, a line of a file it makes, a text it sources that
  // was not kept), each word once however often it is read, and how many of
  // them copy_exec copies.
  std::size_t unknown_copies() const { return files_.unbounded_words().size(); }
  std::size_t unknown_programs() const { return files_.unbounded_programs().size(); }
  bool copies_unknown() const { return unknown_copies() > 0; }
  bool copies_unknown_program() const { return unknown_programs() > 0; }
  bool copies_every_file() const { return every_file_; }
  bool copies_folders() const { return !folders_.empty(); }
  void add_folder(std::string path) { keep_folder(std::move(path), {}); }

 private:
  FileText file_text_;
  struct Folder {
    std::string path;  // may hold a shell pattern ("kernel/arch/*/crypto")
    std::vector<std::string> left_out;
  };
  class Reading;
  void read(std::string_view script, bool hook);
  void read_command(const std::vector<std::string_view>& words, Reading& reading);
  void add_names(const std::vector<std::string>& forms, Reading& reading);
  void add_name(std::string name);
  Landing copied_to(const std::vector<std::string_view>& words, std::size_t source,
                    Reading& reading);
  void add_copies(const std::vector<std::string>& forms, const void* word, bool program, bool tree,
                  const Landing& landing, Reading& reading);
  void add_copy(std::string form, const void* word, bool program, bool tree, const Landing& landing,
                Reading& reading);
  void keep_folder(std::string path, const std::vector<std::string>& left_out);
  void give_up(std::string_view script);

  std::vector<Folder> folders_;
  std::size_t folder_patterns_ = 0;
  std::size_t work_ = 0;  // of all scripts read
  std::set<std::string, std::less<>> names_;
  std::set<std::string> firmware_;
  HookFiles files_;
  // The readings made, each hook's one: their words are told apart so.
  std::size_t readings_ = 0;
  bool every_module_ = false;
  bool all_firmware_ = false;
  bool every_file_ = false;
};

}  // namespace tevra_installer
