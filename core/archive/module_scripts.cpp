#include "core/archive/module_scripts.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "core/archive/copy_commands.h"
#include "core/archive/modprobe_config.h"
#include "core/archive/shell_reader.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kCopyFolder = "copy_modules_dir";
constexpr std::array<std::string_view, 2> kAddModules = {"manual_add_modules", "force_load"};
constexpr std::string_view kAddFirmware = "add_firmware";
constexpr std::string_view kCopyFile = "copy_file";
constexpr std::string_view kCopyExec = "copy_exec";
// hook-functions' ways to put a file's bytes before the image's archive and
// after it.
constexpr std::string_view kEarlyImage = "prepend_earlyinitramfs";
constexpr std::string_view kAppendedImage = "catenate_cpiogz";
// auto_add_modules gathers the modules it names so: modules="$modules a b".
constexpr std::string_view kGathered = "modules=\"$modules";
// How a hook names the kernel's modules folder: mkinitramfs exports
// MODULESDIR, and /lib/modules/$version is the same.
constexpr std::string_view kModulesVariable = "MODULESDIR";
constexpr std::string_view kModulesFolder = "/lib/modules/";
// What mkinitramfs exports for the tree of the image it builds.
constexpr std::string_view kImageVariable = "DESTDIR";
// mkinitramfs's functions, which every hook sources: read on their own, the
// words of their functions come from the hooks' calls.
constexpr std::string_view kHookFunctions = "/usr/share/initramfs-tools/hook-functions";
// Where dpkg keeps the list of each package's files.
constexpr std::string_view kPackageLists = "/var/lib/dpkg/info/";
// The commands a script past the bounds may copy files into the image with.
constexpr std::array<std::string_view, 16> kCopying = {
    kCopyFile, kCopyExec, "cp",   "install", "rsync",  "tar", "cpio", "xargs",
    "find",    "cat",     "eval", ".",       "source", "sh",  "bash", "dash"};
// The paths by which a command reads its own input.
constexpr std::array<std::string_view, 3> kStandardInput = {"/dev/stdin", "/dev/fd/0",
                                                            "/proc/self/fd/0"};
// The shells a hook may run a text or a file of commands with.
constexpr std::array<std::string_view, 3> kShells = {"sh", "bash", "dash"};
// The programs that run the command after their options (and env's
// assignments, timeout's duration) with its words as they stand: the
// options of theirs that take the next word as a value, and those after
// which they run no command of the hook's words (ionice -p) or run it
// elsewhere than the reading can follow (env -C, env -S), whose words are
// then counted as any program's.
struct Wrapper {
  std::string_view name;
  std::array<std::string_view, 6> valued;
  std::array<std::string_view, 6> refused;
};
constexpr std::array<Wrapper, 7> kWrappers = {{
    {"env", {"-u", "--unset"}, {"-C", "--chdir", "-S", "--split-string"}},
    {"nice", {"-n", "--adjustment"}, {}},
    {"timeout", {"-s", "--signal", "-k", "--kill-after"}, {}},
    {"nohup", {}, {}},
    {"setsid", {}, {}},
    {"stdbuf", {"-i", "--input", "-o", "--output", "-e", "--error"}, {}},
    {"ionice",
     {"-c", "--class", "-n", "--classdata"},
     {"-p", "--pid", "-P", "--pgid", "-u", "--uid"}},
}};
// What a command that the reading does not follow word by word does with
// the files its words name: those that write no file's data (they print or
// test their words, make, remove or change what they name), those that
// write only what they print of the files they read, and any other, which
// may write any of them anywhere its words say.
enum class Role { NoData, Printing, Any };
struct CommandRole {
  std::string_view name;
  Role role;
};
constexpr std::array<CommandRole, 32> kRoles = {{
    {"echo", Role::NoData},     {"printf", Role::NoData},  {"test", Role::NoData},
    {"[", Role::NoData},        {"true", Role::NoData},    {":", Role::NoData},
    {"mkdir", Role::NoData},    {"rm", Role::NoData},      {"rmdir", Role::NoData},
    {"chmod", Role::NoData},    {"chown", Role::NoData},   {"chgrp", Role::NoData},
    {"touch", Role::NoData},    {"mknod", Role::NoData},   {"mkfifo", Role::NoData},
    {"basename", Role::NoData}, {"dirname", Role::NoData}, {"readlink", Role::NoData},
    {"realpath", Role::NoData}, {"read", Role::NoData},    {"cat", Role::Printing},
    {"grep", Role::Printing},   {"egrep", Role::Printing}, {"fgrep", Role::Printing},
    {"cmp", Role::Printing},    {"diff", Role::Printing},  {"sed", Role::Printing},
    {"head", Role::Printing},   {"tail", Role::Printing},  {"wc", Role::Printing},
    {"cut", Role::Printing},    {"ls", Role::Printing},
}};
// The commands whose output this reading tells as the paths or names they
// print (printed_by), not the data of files.
constexpr std::array<std::string_view, 6> kPrintingNames = {"find",  "ls",   "command",
                                                            "which", "dpkg", "dpkg-query"};
// The words of hooks are read into forms (hook_form): a byte no path holds
// where the shell works a part out at run time, kImage after it for
// $DESTDIR, kList for the values of a list too long to put into forms
// (Reading::LongList).
using namespace hook_form;
// find's words (find_words).
struct FindWords;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// modprobe's name of a module: "sd-mod.ko" is "sd_mod".
std::string modprobe_name(std::string name) {
  name = name.substr(0, name.find(".ko"));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

bool starts_list(std::string_view form) {
  return form.size() >= 2 && form[0] == kUnknown && form[1] == kList;
}

// The form followed by another, two unknown parts meeting as one (a list's
// values keep the part before them).
std::string joined(const std::string& form, std::string_view more) {
  if (!form.empty() && form.back() == kUnknown && more.starts_with(kUnknown) && !starts_list(more))
    more.remove_prefix(1);
  return form + std::string(more);
}

// A text of a script or a list with the byte that marks a list's values in
// a form read as what is worked out at run time: no path holds it.
std::string without_own_bytes(std::string text) {
  std::replace(text.begin(), text.end(), kList, kUnknown);
  std::replace(text.begin(), text.end(), kFound, kUnknown);
  return text;
}

// Where a command's output goes that names no file: the terminal, a
// descriptor of the kernel's, nothing.
bool names_no_file(const std::string& form) {
  return form.empty() || form.starts_with("/dev/") || form.starts_with("/proc/");
}

// The form with each list's values worked out at run time.
std::string without_lists(std::string_view form) {
  std::string plain;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == kList) {
      i = std::min(form.find(kList, i + 1), form.size());
      continue;
    }
    if (form[i] != kUnknown || !plain.ends_with(kUnknown))
      plain += form[i];
  }
  return plain;
}

std::vector<std::string> without_lists(const std::vector<std::string>& forms) {
  std::vector<std::string> plain;
  for (const std::string& form : forms)
    plain.push_back(without_lists(form));
  return plain;
}

std::size_t bytes_of(const std::vector<std::string>& forms) {
  std::size_t bytes = 0;
  for (const std::string& form : forms)
    bytes += form.size();
  return bytes;
}

void sort_unique(std::vector<std::string>& forms) {
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
}

// The text of a word written plainly whose pattern characters are all
// quoted ("e1000*", 'e1000*'): the shell hands the pattern on as it is.
// None for any other word.
std::optional<std::string> quoted_pattern(std::string_view word) {
  const std::vector<WordPart> parts = word_parts(word);
  if (parts.empty() || std::any_of(parts.begin(), parts.end(), [](const WordPart& part) {
        return part.kind != WordPart::Kind::Text || (!part.quoted && has_pattern(part.text));
      }))
    return std::nullopt;
  std::string text;
  for (const WordPart& part : parts)
    text += part.text;
  if (!has_pattern(text))
    return std::nullopt;
  return text;
}

// The lines of a text, as `read` and the commands that print lines take them.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The fields of a form split at blanks and newlines, as the shell splits a
// value it expands.
std::vector<std::string> split_fields(std::string_view form) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < form.size()) {
    const std::size_t end = std::min(form.find_first_of(" \t\n", at), form.size());
    if (end > at)
      fields.emplace_back(form.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// Whether the shell splits what the word's expansions give into fields.
bool splits(const std::vector<WordPart>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](const WordPart& part) {
    return !part.quoted && part.kind != WordPart::Kind::Text;
  });
}

// Whether a form may be more than one field: a blank in it, or a part
// worked out at run time but $DESTDIR, a folder mkinitramfs makes.
bool may_split(std::string_view form) {
  if (in_image(form))
    form.remove_prefix(2);
  return form.find_first_of(" \t\n") != std::string_view::npos ||
         form.find(kUnknown) != std::string_view::npos;
}

// Whether tar writes or reads its archive through its output or input.
bool streamed(const TarWords& tar) {
  return !tar.file || tar.file->forms == std::vector<std::string>{"-"};
}

// A simple command's words after its assignments: the command's name as
// plain text, its word, its arguments and its assignments.
struct Call {
  std::string name;
  std::string_view word;
  std::vector<std::string_view> arguments;
  std::vector<std::string_view> assignments;
};

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0)
    return false;
  std::string_view name = word.substr(0, equals);
  if (name.ends_with('+'))
    name.remove_suffix(1);
  return is_shell_name(name);
}

// A program named by its path is the one of its file's name: /bin/sh is sh.
std::string_view file_name(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// How many of a wrapper's words come before the command it runs; none where
// it runs none the reading can follow. A refused option may be joined to its
// value ("-C/opt", "--chdir=/opt").
std::optional<std::size_t> wrapped_command(const Wrapper& wrapper,
                                           const std::vector<std::string_view>& words) {
  const auto among = [](std::string_view option, const auto& options) {
    return std::any_of(options.begin(), options.end(), [&](std::string_view each) {
      return !each.empty() &&
             (option == each || (option.starts_with(each) &&
                                 (!each.starts_with("--") || option[each.size()] == '=')));
    });
  };
  std::size_t i = 1;
  while (i < words.size()) {
    const auto option = plain_text(words[i]);
    if (!option || !option->starts_with('-') || (*option == "-" && wrapper.name != "env"))
      break;
    if (*option == "--") {
      ++i;
      break;
    }
    if (among(*option, wrapper.refused))
      return std::nullopt;
    const bool valued =
        std::find(wrapper.valued.begin(), wrapper.valued.end(), *option) != wrapper.valued.end();
    i += valued ? 2 : 1;
  }
  if (wrapper.name == "env") {
    while (i < words.size() && is_assignment(words[i]))
      ++i;
  }
  if (wrapper.name == "timeout")
    ++i;
  if (i >= words.size())
    return std::nullopt;
  return i;
}

// None where the command names none, or a name the shell works out.
std::optional<Call> call_of(const ShellCommand& command) {
  if (command.kind != ShellCommand::Kind::Simple)
    return std::nullopt;
  const auto& words = command.words;
  const auto name = std::find_if_not(words.begin(), words.end(), is_assignment);
  if (name == words.end())
    return std::nullopt;
  auto text = plain_text(*name);
  if (!text)
    return std::nullopt;
  return Call{std::move(*text), *name, {name + 1, words.end()}, {words.begin(), name}};
}

Role role_of(const Call& call) {
  if (call.name == "ln") {
    // A symbolic link holds no data: -s among the options, before those
    // that take a value.
    for (const std::string_view word : call.arguments) {
      const auto option = plain_text(word);
      if (!option || !option->starts_with('-') || *option == "--")
        break;
      if (*option == "--symbolic" ||
          (!option->starts_with("--") &&
           option->substr(0, option->find_first_of("St")).find('s') != std::string::npos))
        return Role::NoData;
    }
  }
  const auto row = std::find_if(kRoles.begin(), kRoles.end(),
                                [&](const CommandRole& each) { return each.name == call.name; });
  return row == kRoles.end() ? Role::Any : row->role;
}

// Whether the command copies files as its words say: cp, install, rsync,
// mv, and ln making hard links.
bool copies_by_words(const std::string& name, const Call& call) {
  return name == "cp" || name == "install" || name == "rsync" || name == "mv" ||
         (name == "ln" && role_of(call) != Role::NoData);
}

// The options of a filter that prints some of the lines it reads, as
// sort, uniq, head, tail and grep take them, none of them naming a file:
// whether they keep it one.
bool passes_lines(const Call& call) {
  const std::string& name = call.name;
  if (name == "cat" || name == "tac")
    return call.arguments.empty();
  if (name != "sort" && name != "uniq" && name != "head" && name != "tail" && name != "grep")
    return false;
  bool pattern = name != "grep";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const auto option = plain_text(call.arguments[i]);
    if (!option)
      return false;
    if (!option->starts_with('-') || *option == "-") {
      // grep's pattern, then the files it reads in place of its input.
      if (pattern)
        return false;
      pattern = true;
      continue;
    }
    const bool numbers = name == "head" || name == "tail";
    if ((numbers && (*option == "-n" || *option == "--lines")) ||
        (name == "grep" && *option == "-e")) {
      pattern = pattern || name == "grep";
      ++i;
      continue;
    }
    if (option->starts_with("--")) {
      if (*option == "--count" || option->starts_with("--output") ||
          option->starts_with("--bytes") || option->starts_with("--files0-from") ||
          option->starts_with("--only"))
        return false;
      continue;
    }
    // Short options: those that print other than whole lines, or name a file,
    // aside.
    const std::string_view allowed = name == "grep"   ? "vEFGixwsh"
                                     : name == "sort" ? "bdfgiMhnRrVsuz"
                                     : name == "uniq" ? "diuz"
                                                      : "n0123456789qvz";
    if (option->find_first_not_of(allowed, 1) != std::string::npos)
      return false;
  }
  return pattern;
}

// The folders of the kernel's modules a hook names, below "$MODULESDIR" or
// "/lib/modules/$version": "kernel/crypto", "kernel/arch/*/crypto"; up to
// the last "/" before a word the shell works out; empty for the whole
// folder or anything in it but kernel/.
std::vector<std::string> named_folders(const std::vector<std::string>& lines) {
  std::vector<std::string> folders;
  const auto folder_at = [&](std::string_view line, std::size_t at) {
    std::string_view folder = line.substr(at);
    folder = folder.substr(0, std::min(folder.find_first_of(" \t\"';)}|&<>`"), folder.size()));
    if (const std::size_t shell = folder.find('$'); shell != std::string_view::npos)
      folder = folder.substr(0, std::min(folder.rfind('/', shell), shell));
    while (folder.starts_with('/'))
      folder.remove_prefix(1);
    while (folder.ends_with('/'))
      folder.remove_suffix(1);
    // Only below kernel/ a folder holds modules and nothing else
    // ("modules.builtin" is a list of them).
    if (folder != "kernel" && !folder.starts_with("kernel/"))
      folder = {};
    folders.emplace_back(folder);
  };
  for (const std::string_view line : lines) {
    for (std::size_t at = line.find(kModulesVariable); at != std::string_view::npos;
         at = line.find(kModulesVariable, at + 1)) {
      // "${d#"$MODULESDIR/"}" takes the folder off a path: it names none.
      const std::string_view before = line.substr(0, at);
      if (before.ends_with("#$") || before.ends_with("#\"$") || before.ends_with("#${") ||
          before.ends_with("#\"${"))
        continue;
      std::size_t after = at + kModulesVariable.size();
      while (after < line.size() && (line[after] == '}' || line[after] == '"'))
        ++after;
      if (after == line.size() || line[after] != '/')
        folders.emplace_back();
      else
        folder_at(line, after);
    }
    for (std::size_t at = line.find(kModulesFolder); at != std::string_view::npos;
         at = line.find(kModulesFolder, at + 1)) {
      const std::size_t version = line.find('/', at + kModulesFolder.size());
      if (version == std::string_view::npos)
        folders.emplace_back();
      else
        folder_at(line, version);
    }
  }
  return folders;
}

// Whether the script names the command as a word of its own, or as a
// variable's value, which may name the command to run.
bool names_command(std::string_view script, std::string_view name) {
  const auto bounds = [](char c) {
    return is_blank(c) || std::string_view("\n;&|(){}`\"'=").find(c) != std::string_view::npos;
  };
  for (std::size_t at = script.find(name); at != std::string_view::npos;
       at = script.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || bounds(script[at - 1])) && (end == script.size() || bounds(script[end])))
      return true;
  }
  return false;
}

}  // namespace

namespace {

// Gives a member of the reading a value while a part of the hook is read,
// and its own value back however that reading ends.
template <typename T>
class Lending {
 public:
  Lending(T& member, T value) : member_(member), own_(std::exchange(member, std::move(value))) {}
  ~Lending() { member_ = std::move(own_); }
  Lending(const Lending&) = delete;
  Lending& operator=(const Lending&) = delete;

 private:
  T& member_;
  T own_;
};

}  // namespace

// Where a reading stands: the loops it is in, innermost last, each with the
// forms of the words its variables take (none for a loop that sets none),
// and the calls of the hook's functions it is in, each with the words of
// its positional parameters; whether a hook gave a word that could not be
// read where a module or a folder of them is taken; the words that copy
// what nothing bounds; and, in a hook, the values it assigns each variable
// and the functions it defines. A form is a word with kUnknown where the
// shell works a part out at run time.
class ModuleScripts::Reading {
 public:
  Reading(bool hook, const FileText& file_text, ModuleScripts& scripts)
      : hook_(hook), serial_(++scripts.readings_), file_text_(file_text), scripts_(scripts) {}

  // Reads the script, and the texts it sources and evaluates; false where
  // it cannot be parsed in the bounds.
  bool read(std::string_view script);

  bool hook() const { return hook_; }
  bool exhausted() const { return failed_ || work_ > kMostWork; }
  std::size_t work() const { return work_; }
  HookWord word(const void* word) const { return {serial_, word}; }
  // Counts the paths of the hook's files looked at.
  void looked(std::size_t paths) { work_ += paths; }

  // The forms a word stands for in the loops and calls the reading is in:
  // each variable's values and each command's output put in, at most
  // kMostWords of them; past that its variables are worked out at run time.
  // A list's values, and what find's tests say of a part, are worked out at
  // run time here; copied_forms keeps them.
  std::vector<std::string> forms(std::string_view word) { return forms(word, true); }
  std::vector<std::string> copied_forms(std::string_view word) {
    return forms(word_parts(word), true);
  }
  // The fields a word gives a command: its forms whole where the shell does
  // not split it, and each form's fields where it does, a long list's
  // values its words; `moves` where a form gives other than one field,
  // which moves the words after it to other places. A part worked out at
  // run time is taken for one field: the word counts what nothing bounds
  // already.
  struct Fields {
    std::vector<std::string> fields;
    bool moves = false;
  };
  Fields fields(std::string_view word);
  // Each value of a list a form stands for, the form's other parts around
  // it.
  void each_list_value(const std::string& form, const std::function<void(std::string)>& each);
  // The forms a path takes in the folders the hook may work in: a relative
  // one in each of them.
  std::vector<std::string> in_folders(const std::string& form);
  // A word that copies what nothing bounds into the image, each counted
  // once.
  void unbounded(const void* word, bool program) {
    scripts_.files_.unbounded(anywhere_in_image(word), this->word(word), program);
  }
  // A place in the image worked out at run time, told apart by its word.
  static Landing anywhere_in_image(const void* word) {
    return {.forms = {kImageRoot + "/" + kUnknown}, .kind = Landing::Kind::Named, .word = word};
  }

  bool unreadable_modules = false;

 private:
  // What a loop's variables take: every value at once, and where there are
  // few, each round's (a word naming one of them names it with the others
  // of its round, as a copy's source and its target do).
  struct Loop {
    std::vector<std::pair<std::string, std::vector<std::string>>> variables;
    std::vector<std::vector<std::string>> rounds;
  };
  // The positional parameters of the hook or of a call of its function: the
  // call's words, or the hook's runs, and the `set` commands of its body,
  // whose words are worked out where the parameters are; with `shift`
  // there, a parameter may be any word after its place.
  struct Frame {
    std::vector<std::vector<CommandWord>> calls;
    std::vector<const ShellCommand*> sets;
    bool shifts = false;
    // "$0": a shell's name as `sh -c` gives it; worked out at run time
    // where it is none.
    std::vector<std::string> zero;
  };
  // A list read whole that has more lines than a word stands for, kept as
  // it is: its lines, or a field of them as `read` splits them, or their
  // words as `for` splits them.
  struct LongList {
    std::string_view text;
    bool strip_tabs = false;
    std::optional<std::size_t> field;
    std::size_t fields = 1;
    bool raw = false;
    bool whole = false;
    bool words = false;
  };
  // How `read` splits lines: into its variables, each field of a line at
  // blanks, the last the rest of it.
  struct Splitting {
    std::vector<std::string> variables;
    bool raw = false;
    bool known = true;
    bool whole = false;
  };
  // A text read in the hook's place, and what is kept of it while the
  // reading lasts: its commands, which the functions it defines point
  // into, and its here-documents.
  struct Text {
    std::string owned;
    std::string_view text;
    std::vector<ShellCommand> commands;
    std::deque<Heredoc> heredocs;
  };
  // What the hook assigns a variable: the words of its assignments, none
  // where it reads it or loops over it (outside the loop, its value is the
  // last word's or what the loop's body made of it).
  struct Assigned {
    std::vector<std::string_view> words;
    bool unknown = false;
    bool evaluating = false;
    std::optional<std::vector<std::string>> forms;
  };
  using Upstream = std::vector<const ShellCommand*>;

  void assign(std::string_view name, std::optional<std::string_view> value);
  Text* parse(Text text);
  void read_in_place(Text text);
  void note_definitions(const std::vector<ShellCommand>& commands);
  void note_frame(const std::vector<ShellCommand>& commands, Frame& frame);

  void walk(const std::vector<ShellCommand>& commands, const Upstream& upstream);
  void walk(const ShellCommand& command, const Upstream& upstream);
  void walk_command(const ShellCommand& command, const Upstream& upstream);
  void change_folder(const Call& call);
  // The folders the hook may work in, kept before a command that may not
  // run or that runs in a subshell, and what it may leave afterwards.
  std::vector<std::string> kept_folders();
  void may_have_left(std::vector<std::string> folders);
  std::vector<std::string> paths_of(std::string_view word);
  void run(const ShellCommand& command, const Upstream& upstream);
  void run_words(const ShellCommand& command, std::vector<std::string_view> words,
                 const std::vector<std::string_view>& assignments, const Upstream& upstream);
  void run_named(const ShellCommand& command, const std::vector<std::string_view>& words,
                 const std::vector<std::string_view>& assignments, const Upstream& upstream);
  void dispatch(const ShellCommand& command, const Call& call, const Upstream& upstream);
  std::string_view made_word(const std::string& text);
  void run_shell(const Call& call);
  void call_function(const std::string& name, const std::vector<std::string_view>& words,
                     bool unknown);
  void call_unread_functions();
  void source(const Call& call);
  void evaluate(const Call& call);

  void walk_loop(Loop loop, const Upstream& upstream, const std::vector<ShellCommand>& body);
  Loop for_loop(const ShellCommand& loop);
  Loop read_loop(const ShellCommand& loop, const Upstream& upstream);
  const std::vector<std::string>& values_of(std::string_view name, bool in_loops);
  std::vector<std::string> positional(std::string_view which);
  std::vector<std::string> forms(const std::vector<WordPart>& parts, bool in_loops);
  std::vector<std::string> forms(std::string_view word, bool in_loops);
  std::vector<std::string> otherwise_forms(const std::string& word, bool in_loops);
  std::vector<std::string> trimmed(const std::vector<std::string>& values, const std::string& op,
                                   const std::string& word, bool in_loops);
  std::vector<CommandWord> arguments_of(const std::vector<std::string_view>& words);
  std::vector<std::string> output_of(const std::string& script, bool in_loops);
  std::vector<std::string> printed(const Upstream& commands);
  std::vector<std::string> printed_by(const ShellCommand& command);
  std::vector<std::string> on_path(const Call& call);
  std::vector<std::string> found(const Call& call);
  std::vector<std::string> found_paths(const FindWords& find);
  std::vector<std::string> listed(const Call& call);
  std::vector<std::string> package_files(const Call& call);
  std::vector<std::string> made_temporary(const Call& call);
  std::vector<std::string> path_parts(const Call& call);
  std::vector<std::string> file_lines(const std::vector<std::string_view>& words);
  std::optional<std::string_view> path_text(const std::string& path);
  std::vector<std::string> text_lines(const std::vector<std::string_view>& texts, bool strip_tabs);
  std::vector<std::string> input_lines(const std::vector<Redirection>& input);
  void map_lines(const ShellCommand& command, const Call& call, const Upstream& upstream);
  void note_listed(const ShellCommand& command);
  const std::vector<std::string>* listed(const std::string& path) const;
  std::vector<std::string> heredoc_lines(const Heredoc& heredoc);
  Splitting splitting(const Call& call) const;
  void split_line(std::string line, const Splitting& how,
                  std::vector<std::vector<std::string>>& fields);
  void read_fields(const Call& call, const std::vector<std::string>& lines, Loop& read);
  std::optional<LongList> list_of(std::string_view form) const;
  std::optional<std::string> as_list_words(const std::string& form);
  std::string list_marker(LongList list);

  // What commands write, below $DESTDIR or elsewhere (HookFiles).
  void write(const ShellCommand& command, const Call& call, const Upstream& upstream);
  bool writes_image(const std::vector<std::string>& forms) const;
  std::vector<CommandWord> with_input(std::vector<CommandWord> words, const ShellCommand& command);
  std::vector<std::string> places(const std::vector<std::string>& forms);
  Landing output_place(const ShellCommand& command);
  void copy_words(const std::string& name, const std::vector<CommandWord>& words, const void* word);
  void find_runs(const ShellCommand& command, const Call& call);
  void xargs_runs(const ShellCommand& command, const Call& call, const Upstream& upstream);
  void run_made(const ShellCommand& runner, const Call& call, const std::vector<CommandWord>& words,
                bool input);
  void tar_writes(const ShellCommand& command, const Call& call, const Upstream& upstream);
  void cpio_writes(const ShellCommand& command, const Call& call, const Upstream& upstream);
  void unpacked(const ShellCommand& command, const Call& call, const Upstream& upstream,
                Landing landing, const std::optional<CommandWord>& file);
  void archived(const TarWords& tar, const void* word, const Landing& landing);
  std::vector<std::string> items_of(const ShellCommand& command, const Upstream& upstream);
  void data_writes(const ShellCommand& command, const Call& call, const Upstream& upstream);
  void printed_data(const Upstream& upstream, const Landing& landing);
  bool runs_commands(const Call& call) const;
  void walk_into(const ShellCommand& command, const Upstream& upstream, const Landing& landing);
  void in_upstream_folders(const std::function<void()>& read);
  bool archives_only(const ShellCommand& command);
  // The paths below $DESTDIR the words name.
  std::vector<std::string> image_words(const std::vector<std::string_view>& words);
  void named_data(const ShellCommand& command, const Call& call, bool tree, const Landing& landing);
  bool run_script(const Call& call);
  bool shell_script(const std::string& path);

  // Counts the bytes of forms about to be made; whether the work allows
  // them.
  bool afford(std::size_t bytes) {
    work_ += bytes / kBytesOfWord;
    return !exhausted();
  }
  // The lines, or unknown_ past kMostWords.
  std::vector<std::string> bounded(std::vector<std::string> lines) {
    sort_unique(lines);
    if (lines.size() > kMostWords)
      return unknown_;
    return lines;
  }

  bool hook_;
  std::size_t serial_;
  const FileText& file_text_;
  ModuleScripts& scripts_;
  std::deque<Text> texts_;
  std::map<std::string, Assigned, std::less<>> assigned_;
  // The lines the hook printed into files outside the image, by their
  // forms.
  std::map<std::string, std::vector<std::string>> listed_;
  std::map<std::string, std::vector<const ShellCommand*>, std::less<>> functions_;
  std::set<std::string, std::less<>> own_functions_;
  std::set<std::string, std::less<>> called_;
  std::set<std::string, std::less<>> read_unknown_;
  std::vector<std::string> calling_;
  std::vector<Frame> frames_;
  bool reading_sets_ = false;
  std::vector<std::string> sourcing_;
  std::size_t texts_open_ = 0;
  // The words a variable's value gives a command it names, each kept once
  // while the reading lasts: the calls made of them point into it, and a
  // word that copies what nothing bounds counts once however often it is
  // made.
  std::set<std::string, std::less<>> made_words_;
  // The words of the commands find and xargs run, each with the word of the
  // hook's it is made of: one that copies what nothing bounds counts once
  // for each.
  std::set<std::pair<const void*, std::string>> run_words_;
  // The folders the hook may work in, as forms: the one mkinitramfs runs it
  // in, worked out at run time, until `cd` changes it.
  std::vector<std::string> folders_{std::string(1, kUnknown)};
  std::vector<LongList> long_lists_;
  std::size_t work_ = 0;
  bool failed_ = false;
  // The values and outputs being worked out, each inside the last.
  std::size_t depth_ = 0;
  // Whether the forms being made are those of a loop's body.
  bool in_loops_ = true;
  // Where the output of the commands being read goes: the files a compound
  // command, a function's call or a text read in the hook's place is
  // redirected to, or the folder of a command it is piped into that writes
  // what it reads there (tar x); none for the hook's own output.
  Landing output_to_;
  // The folders the commands of the pipeline being read start in: those
  // before a command name their files there, whatever folder its own `cd`
  // changes to.
  std::vector<std::string> upstream_folders_{std::string(1, kUnknown)};
  // Whether the forms made took a positional parameter, which is not the
  // same in every call, and the values of a variable made so.
  bool positional_taken_ = false;
  std::vector<std::string> per_call_;

 public:
  std::vector<Loop> loops;
  const std::vector<std::string> unknown_{std::string(1, kUnknown)};
  const std::vector<std::string> image_{std::string{kUnknown, kImage}};
};

void ModuleScripts::Reading::assign(std::string_view name, std::optional<std::string_view> value) {
  if (!hook_)
    return;
  Assigned& assigned = assigned_[std::string(name)];
  if (value)
    assigned.words.push_back(*value);
  else
    assigned.unknown = true;
}

// A text's assignments are noted as it is parsed: a text read in the hook's
// place may change what values already worked out stand for.
ModuleScripts::Reading::Text* ModuleScripts::Reading::parse(Text text) {
  Text& kept = texts_.emplace_back(std::move(text));
  if (!kept.owned.empty())
    kept.text = kept.owned;
  ShellReader reader(
      kept.text,
      [this](std::string_view name, std::optional<std::string_view> value) { assign(name, value); },
      {.deepest = kDeepest, .most_commands = kMostCommands, .most_words = kMostWork});
  kept.commands = reader.read();
  kept.heredocs = reader.take_heredocs();
  work_ += reader.tokens() + kept.text.size() / kBytesOfWord;
  for (auto& [name, assigned] : assigned_)
    assigned.forms.reset();
  if (reader.failed()) {
    failed_ = true;
    return nullptr;
  }
  note_definitions(kept.commands);
  return &kept;
}

bool ModuleScripts::Reading::read(std::string_view script) {
  const Text* text = parse({.text = script});
  if (!text)
    return false;
  // mkinitramfs runs a hook without words where it builds the image.
  Frame hook{.calls = {{}}};
  note_frame(text->commands, hook);
  frames_.push_back(std::move(hook));
  walk(text->commands, {});
  if (hook_)
    call_unread_functions();
  return !failed_;
}

// A sourced or evaluated text runs where it is met: its `set` commands
// give the parameters of the call it is in.
void ModuleScripts::Reading::read_in_place(Text text) {
  if (texts_open_ >= kDeepest || !afford(text.text.size() + text.owned.size())) {
    failed_ = true;
    return;
  }
  const Text* kept = parse(std::move(text));
  if (!kept)
    return;
  note_frame(kept->commands, frames_.back());
  ++texts_open_;
  walk(kept->commands, {});
  --texts_open_;
}

// The functions a hook defines, wherever it defines them, those of its own
// text apart.
void ModuleScripts::Reading::note_definitions(const std::vector<ShellCommand>& commands) {
  if (!hook_)
    return;
  for (const ShellCommand& command : commands) {
    ++work_;
    if (command.kind == ShellCommand::Kind::Function) {
      const std::string name(command.words.front());
      functions_[name].push_back(&command);
      if (texts_.size() == 1)
        own_functions_.insert(name);
    }
    note_definitions(command.condition);
    note_definitions(command.body);
  }
}

// The `set` and `shift` commands of a function's body or a hook, not those
// of the functions it defines.
void ModuleScripts::Reading::note_frame(const std::vector<ShellCommand>& commands, Frame& frame) {
  for (const ShellCommand& command : commands) {
    if (command.kind == ShellCommand::Kind::Function)
      continue;
    if (const auto call = call_of(command)) {
      if (call->name == "set")
        frame.sets.push_back(&command);
      frame.shifts = frame.shifts || call->name == "shift";
    }
    note_frame(command.condition, frame);
    note_frame(command.body, frame);
  }
}

void ModuleScripts::Reading::walk(const std::vector<ShellCommand>& commands,
                                  const Upstream& upstream) {
  for (const ShellCommand& command : commands) {
    if (exhausted())
      return;
    walk(command, upstream);
  }
}

// Each command in the order the script gives them, with the words its
// loops' variables take; a command in a pipeline reads what those before it
// print, and so do those of a compound command there. The folder `cd`
// changes to is the hook's after it, but in a subshell (a command of a
// pipeline among them); after a command that may not run (one after "&&" or
// "||", a loop, `if`, `case`) the hook may be in either.
void ModuleScripts::Reading::walk(const ShellCommand& command, const Upstream& upstream) {
  ++work_;
  // `exec` of redirections alone sends the output of the commands after it
  // where they say, that of any descriptor among them: `>&3` names no file
  // of its own.
  if (const auto call = call_of(command);
      hook_ && call && call->name == "exec" && call->arguments.empty() && !command.output.empty()) {
    if (Landing place = output_place(command); !place.forms.empty())
      output_to_ = std::move(place);
    return;
  }
  note_listed(command);
  // The commands of a compound command whose output goes to a file write
  // there by theirs, whatever else they redirect: a descriptor's number
  // ("2>/dev/null") is not told apart.
  const bool compound =
      command.kind != ShellCommand::Kind::Simple && command.kind != ShellCommand::Kind::Pipeline;
  const Lending output(output_to_, compound ? output_place(command) : output_to_);
  const bool subshell = command.subshell;
  const bool may_not_run = command.conditional || command.branches ||
                           command.kind == ShellCommand::Kind::For ||
                           command.kind == ShellCommand::Kind::While;
  if (!subshell && !may_not_run) {
    walk_command(command, upstream);
  } else {
    std::vector<std::string> before = kept_folders();
    walk_command(command, upstream);
    if (subshell)
      folders_ = std::move(before);
    else
      may_have_left(std::move(before));
  }
}

void ModuleScripts::Reading::walk_command(const ShellCommand& command, const Upstream& upstream) {
  switch (command.kind) {
    case ShellCommand::Kind::Simple:
      run(command, upstream);
      return;
    case ShellCommand::Kind::Pipeline: {
      // Only the last command's output is the pipeline's.
      const Landing into = output_to_;
      const Lending upstream_folders(upstream_folders_, kept_folders());
      Upstream before;
      for (const ShellCommand& part : command.body) {
        if (exhausted())
          break;
        const Lending folders(folders_, kept_folders());
        const Lending output(output_to_, &part == &command.body.back() ? into : Landing{});
        walk(part, before);
        before.push_back(&part);
      }
      return;
    }
    case ShellCommand::Kind::For:
      walk_loop(for_loop(command), {}, command.body);
      return;
    case ShellCommand::Kind::While: {
      Loop loop = read_loop(command, upstream);
      loops.push_back(loop);
      walk(command.condition, upstream);
      loops.pop_back();
      walk_loop(std::move(loop), {}, command.body);
      return;
    }
    case ShellCommand::Kind::Function:
      // A hook's function is read where it is called; hook-functions' where
      // it is defined.
      if (!hook_)
        walk(command.body, {});
      return;
    case ShellCommand::Kind::Block:
      walk(command.body, upstream);
      return;
    case ShellCommand::Kind::Other:
      return;
  }
}

// A loop's body is read for each round where it has few, as long as that
// is little work: then what is read of the rest of them, at once.
void ModuleScripts::Reading::walk_loop(Loop loop, const Upstream& upstream,
                                       const std::vector<ShellCommand>& body) {
  std::size_t round = 0;
  for (; round < loop.rounds.size() && !exhausted(); ++round) {
    Loop one;
    for (std::size_t v = 0; v < loop.variables.size(); ++v)
      one.variables.emplace_back(loop.variables[v].first,
                                 std::vector<std::string>{loop.rounds[round][v]});
    const std::size_t before = work_;
    loops.push_back(std::move(one));
    walk(body, upstream);
    loops.pop_back();
    const std::size_t left = loop.rounds.size() - round - 1;
    if (left > 0 && (work_ - before) * left > kMostRoundsWork) {
      ++round;
      break;
    }
  }
  if (round == loop.rounds.size() && round > 0)
    return;
  loops.push_back(std::move(loop));
  walk(body, upstream);
  loops.pop_back();
}

// Keeping them is work: a damaged hook may make many of them.
std::vector<std::string> ModuleScripts::Reading::kept_folders() {
  work_ += folders_.size();
  return folders_;
}

void ModuleScripts::Reading::may_have_left(std::vector<std::string> folders) {
  folders_.insert(folders_.end(), folders.begin(), folders.end());
  folders_ = bounded(std::move(folders_));
}

// `cd DIR` works in DIR, a relative one in the folder it works in; `cd`
// alone, `cd -` or `cd ~` in one worked out at run time.
void ModuleScripts::Reading::change_folder(const Call& call) {
  auto operand = call.arguments.begin();
  while (operand != call.arguments.end()) {
    const auto option = plain_text(*operand);
    if (!option || !option->starts_with('-') || *option == "-")
      break;
    ++operand;
    if (*option == "--")
      break;
  }
  const auto text = operand == call.arguments.end() ? std::nullopt : plain_text(*operand);
  if (operand == call.arguments.end() || text == "-" || (text && text->starts_with('~'))) {
    folders_ = unknown_;
    return;
  }
  std::vector<std::string> folders;
  for (const std::string& form : forms(*operand)) {
    for (std::string& folder : in_folders(form))
      folders.push_back(std::move(folder));
  }
  folders_ = folders.empty() ? unknown_ : bounded(std::move(folders));
}

std::vector<std::string> ModuleScripts::Reading::in_folders(const std::string& form) {
  if (form.empty() || form.starts_with('/') || form.starts_with(kUnknown) ||
      !afford(folders_.size() * form.size()))
    return {form};
  std::vector<std::string> paths;
  for (const std::string& folder : folders_) {
    if (folder == unknown_.front())
      paths.push_back(form);
    else
      paths.push_back(lexical_path(joined(folder, "/" + form)));
  }
  return paths;
}

// The paths a word names in the folders the hook may work in.
std::vector<std::string> ModuleScripts::Reading::paths_of(std::string_view word) {
  std::vector<std::string> paths;
  for (const std::string& form : forms(word, in_loops_)) {
    for (std::string& path : in_folders(form))
      paths.push_back(std::move(path));
  }
  return paths;
}

// A command that adds modules, firmware or files, and the names
// `modules="$modules ..."` gathers; in a hook also one that reads a text in
// its place, calls a function of the hook or writes into the image.
void ModuleScripts::Reading::run(const ShellCommand& command, const Upstream& upstream) {
  const auto& words = command.words;
  for (const std::string_view word : words) {
    if (!word.starts_with(kGathered))
      continue;
    std::string_view names = word.substr(kGathered.size());
    if (names.ends_with('"'))
      names.remove_suffix(1);
    std::vector<std::string_view> split{kAddModules[0]};
    for (const std::string_view name : shell_fields(names))
      split.push_back(name);
    scripts_.read_command(split, *this);
  }
  const auto name = std::find_if_not(words.begin(), words.end(), is_assignment);
  if (name != words.end())
    run_words(command, {name, words.end()}, {words.begin(), name}, upstream);
}

// A command's words from its name on. busybox, `command` and `exec` run
// the command their next word names, and env, nice, timeout and the other
// wrappers the one after their options; a name the shell works out, each
// command its values name.
void ModuleScripts::Reading::run_words(const ShellCommand& command,
                                       std::vector<std::string_view> words,
                                       const std::vector<std::string_view>& assignments,
                                       const Upstream& upstream) {
  while (!words.empty()) {
    const auto name = plain_text(words.front());
    if (!name) {
      run_named(command, words, assignments, upstream);
      return;
    }
    const auto next = words.size() > 1 ? plain_text(words[1]) : std::nullopt;
    const bool option = next && next->starts_with('-');
    const std::string_view program = file_name(*name);
    if (hook_ && (program == "busybox" || *name == "command" || *name == "exec") && !option) {
      words.erase(words.begin());
      continue;
    }
    const auto wrapper = std::find_if(kWrappers.begin(), kWrappers.end(),
                                      [&](const Wrapper& each) { return each.name == program; });
    const auto wrapped =
        hook_ && wrapper != kWrappers.end() ? wrapped_command(*wrapper, words) : std::nullopt;
    if (wrapped) {
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(*wrapped));
      continue;
    }
    dispatch(command, Call{*name, words.front(), {words.begin() + 1, words.end()}, assignments},
             upstream);
    return;
  }
}

// A command named by a word the shell works out ("$copy", `$CP -a`) runs
// each command the word's values name, the fields after a value's first
// its first words; a value of no field leaves the name to the next word.
// A name worked out at run time may be any command, copy_file and cp among
// them: each file its words name counts, a folder whole.
void ModuleScripts::Reading::run_named(const ShellCommand& command,
                                       const std::vector<std::string_view>& words,
                                       const std::vector<std::string_view>& assignments,
                                       const Upstream& upstream) {
  if (!hook_)
    return;
  const std::vector<WordPart> parts = word_parts(words.front());
  const std::vector<std::string_view> rest(words.begin() + 1, words.end());
  std::set<std::vector<std::string>> commands;
  bool any = false;
  for (const std::string& form : without_lists(forms(parts, true))) {
    std::vector<std::string> fields =
        splits(parts) ? split_fields(form) : std::vector<std::string>{form};
    any = any || (!fields.empty() && !is_plain(fields.front()));
    if (fields.empty() || is_plain(fields.front()))
      commands.insert(std::move(fields));
  }
  if (any)
    named_data(command, Call{std::string(), words.front(), rest, assignments}, true,
               anywhere_in_image(words.front().data()));
  for (const std::vector<std::string>& fields : commands) {
    if (exhausted())
      return;
    std::vector<std::string_view> named;
    for (const std::string& field : fields)
      named.push_back(made_word(field));
    named.insert(named.end(), rest.begin(), rest.end());
    run_words(command, std::move(named), assignments, upstream);
  }
}

// A word that stands for the text as it is.
std::string_view ModuleScripts::Reading::made_word(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  afford(quoted.size());
  return *made_words_.insert(quoted + "'").first;
}

void ModuleScripts::Reading::dispatch(const ShellCommand& command, const Call& call,
                                      const Upstream& upstream) {
  const std::string& name = call.name;
  if (name == kCopyFolder || name == kAddFirmware || name == kCopyFile || name == kCopyExec ||
      name == kEarlyImage || name == kAppendedImage || is_one_of(name, kAddModules)) {
    std::vector<std::string_view> added{name};
    added.insert(added.end(), call.arguments.begin(), call.arguments.end());
    scripts_.read_command(added, *this);
    return;
  }
  if (!hook_)
    return;
  const Lending output(output_to_, output_place(command));
  if (name == "cd" || name == "pushd")
    change_folder(call);
  else if (name == "popd")
    folders_ = unknown_;
  else if (name == "mapfile" || name == "readarray")
    map_lines(command, call, upstream);
  else if (name == "." || name == "source")
    source(call);
  else if (name == "eval")
    evaluate(call);
  else if (is_one_of(file_name(name), kShells))
    run_shell(call);
  else if (functions_.contains(name))
    call_function(name, call.arguments, false);
  else if (!run_script(call))
    write(command, call, upstream);
}

// `sh -c TEXT NAME ARGS` reads TEXT as a script of a shell of its own, NAME
// its "$0" and ARGS its "$@", as `eval` reads its text; `sh FILE ARGS` the
// file's text so, as far as it was kept. The shell works in the hook's
// folder; its `cd` leaves the hook's as it was. One that reads its commands
// from its input may run what nothing bounds.
void ModuleScripts::Reading::run_shell(const Call& call) {
  const auto& words = call.arguments;
  bool text = false;
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const auto option = plain_text(words[i]);
    if (!option || !(option->starts_with('-') || option->starts_with('+')))
      break;
    if (*option == "--" || *option == "-") {
      ++i;
      break;
    }
    if (*option == "-o" || *option == "+o" || *option == "--rcfile" || *option == "--init-file")
      ++i;
    else if (!option->starts_with("--"))
      text = text || option->find('c') != std::string::npos;
  }
  if (i >= words.size()) {
    unbounded(call.word.data(), false);
    return;
  }
  Frame frame;
  const std::size_t first = i + (text ? 2 : 1);
  if (text && i + 1 < words.size())
    frame.zero = forms(words[i + 1]);
  frame.calls = {arguments_of(
      {words.begin() + static_cast<std::ptrdiff_t>(std::min(first, words.size())), words.end()})};
  std::vector<std::string> texts;
  if (text) {
    texts = forms(words[i]);
  } else {
    for (const std::string& path : paths_of(words[i])) {
      const auto file = path_text(path);
      if (!file) {
        unbounded(call.word.data(), false);
        continue;
      }
      frame.zero.push_back(path);
      texts.emplace_back(*file);
    }
  }
  // One frame for every text: a copy for each would be work nothing counts.
  std::vector<std::string> folders = kept_folders();
  frames_.push_back(std::move(frame));
  for (std::string& script : texts) {
    if (exhausted())
      break;
    read_in_place({.owned = std::move(script)});
    folders_ = folders;
  }
  frames_.pop_back();
}

// A program of the archive named by its path whose file is a shell's script,
// handed a path of the image, runs as `sh FILE` runs it: its text is read
// with the words it is given. A program of any other kind may write there
// what its words name (data_writes).
bool ModuleScripts::Reading::run_script(const Call& call) {
  if (!call.name.starts_with('/') || image_words(call.arguments).empty() ||
      !shell_script(call.name))
    return false;
  std::vector<std::string_view> words{call.word};
  words.insert(words.end(), call.arguments.begin(), call.arguments.end());
  run_shell(Call{"sh", call.word, std::move(words), call.assignments});
  return true;
}

// Whether the archive's file at the path starts with a line that runs it
// with sh, bash or dash, by their path or through env.
bool ModuleScripts::Reading::shell_script(const std::string& path) {
  const auto text = path_text(path);
  if (!text || !text->starts_with("#!"))
    return false;
  const std::string_view line = text->substr(2, text->find('\n') - 2);
  std::vector<std::string> words = split_fields(line);
  if (!words.empty() && file_name(words.front()) == "env") {
    words.erase(words.begin());
    while (!words.empty() && words.front().starts_with('-'))
      words.erase(words.begin());
  }
  return !words.empty() && is_one_of(file_name(words.front()), kShells);
}

// A function called within itself, or past kDeepestCalls calls, is read
// once more with its words worked out at run time, and no more.
void ModuleScripts::Reading::call_function(const std::string& name,
                                           const std::vector<std::string_view>& words,
                                           bool unknown) {
  called_.insert(name);
  unknown = unknown || calling_.size() >= kDeepestCalls ||
            std::find(calling_.begin(), calling_.end(), name) != calling_.end();
  if (unknown && !read_unknown_.insert(name).second)
    return;
  Frame frame;
  if (unknown)
    frame.calls = {{CommandWord{unknown_, true}}};
  else
    frame.calls = {arguments_of(words)};
  calling_.push_back(name);
  const std::vector<const ShellCommand*> bodies = functions_[name];
  for (const ShellCommand* body : bodies) {
    Frame each = frame;
    note_frame(body->body, each);
    frames_.push_back(std::move(each));
    walk(body->body, {});
    frames_.pop_back();
  }
  calling_.pop_back();
}

// A function of the hook's own that no plain command calls may still be
// called (by a name worked out at run time, from a trap): read with its
// words unknown. Those of a text it sources (a library of functions, like
// mkinitramfs's scripts/functions) run where the hook calls them.
void ModuleScripts::Reading::call_unread_functions() {
  for (const std::string& name : own_functions_) {
    if (exhausted())
      return;
    if (!called_.contains(name))
      call_function(name, {}, true);
  }
}

// `. FILE`: the file's text read in the hook's place, as far as it was
// kept; a file not kept, or a name worked out at run time, may copy what
// nothing bounds.
void ModuleScripts::Reading::source(const Call& call) {
  if (call.arguments.empty())
    return;
  for (const std::string& path : paths_of(call.arguments.front())) {
    if (path == kHookFunctions ||
        std::find(sourcing_.begin(), sourcing_.end(), path) != sourcing_.end())
      continue;
    const auto text = is_plain(path) && path.starts_with('/') && !has_pattern(path) && file_text_
                          ? file_text_(path)
                          : std::nullopt;
    if (!text) {
      unbounded(call.word.data(), false);
      continue;
    }
    sourcing_.push_back(path);
    read_in_place({.text = *text});
    sourcing_.pop_back();
  }
}

// `eval`'s words joined are read in the hook's place. A part of them worked
// out at run time is taken for the words it stands in, not for commands of
// its own: hooks evaluate what a command prints to set variables
// (`eval "$(blkid -o export "$dev")"`), and a word of a command that copies
// is counted as any other.
void ModuleScripts::Reading::evaluate(const Call& call) {
  std::vector<std::string> texts{std::string()};
  for (const std::string_view word : call.arguments) {
    const std::vector<std::string> more = forms(word);
    if (texts.size() * more.size() > kMostWords || !afford(bytes_of(texts) * more.size())) {
      unbounded(call.word.data(), false);
      return;
    }
    std::vector<std::string> next;
    for (const std::string& text : texts) {
      for (const std::string& form : more)
        next.push_back(text.empty() ? form : text + " " + form);
    }
    texts = std::move(next);
  }
  for (std::string& text : texts)
    read_in_place({.owned = std::move(text)});
}

// What a `for` loop's variable takes: its words split into fields, as the
// shell splits a variable's value; a pattern stays as it is, for what it
// matches, and a long list's values stay its words.
ModuleScripts::Reading::Loop ModuleScripts::Reading::for_loop(const ShellCommand& loop) {
  if (!hook_ || loop.words.empty() || !is_shell_name(loop.words.front()))
    return {};
  std::vector<std::string_view> words(loop.words.begin() + 1, loop.words.end());
  if (!loop.listed)
    words = {"\"$@\""};
  std::vector<std::string> fields;
  for (const std::string_view word : words) {
    const std::vector<WordPart> parts = word_parts(word);
    for (std::string& form : forms(parts, true)) {
      if (!splits(parts)) {
        fields.push_back(std::move(form));
      } else if (auto list = as_list_words(form)) {
        fields.push_back(std::move(*list));
      } else {
        for (std::string& field : split_fields(without_lists(form)))
          fields.push_back(std::move(field));
      }
    }
  }
  sort_unique(fields);
  if (fields.size() > kMostWords)
    fields = unknown_;
  Loop made{{{std::string(loop.words.front()), std::move(fields)}}};
  const std::vector<std::string>& values = made.variables.front().second;
  if (values.size() <= kMostRounds && values != unknown_) {
    for (const std::string& value : values)
      made.rounds.push_back({value});
  }
  return made;
}

// What the variables a `while` or `until` loop's `read` sets take: the
// fields of the lines it reads, from its own input, the loop's or what the
// commands before the loop in a pipeline print.
ModuleScripts::Reading::Loop ModuleScripts::Reading::read_loop(const ShellCommand& loop,
                                                               const Upstream& upstream) {
  Loop read;
  if (!hook_)
    return read;
  for (const ShellCommand& command : loop.condition) {
    const auto call = call_of(command);
    if (!call || call->name != "read")
      continue;
    const std::vector<std::string> lines = !command.input.empty() ? input_lines(command.input)
                                           : !loop.input.empty()  ? input_lines(loop.input)
                                           : !upstream.empty()    ? printed(upstream)
                                                                  : unknown_;
    read_fields(*call, lines, read);
  }
  return read;
}

const std::vector<std::string>& ModuleScripts::Reading::values_of(std::string_view name,
                                                                  bool in_loops) {
  if (!hook_)
    return unknown_;
  if (in_loops) {
    // A damaged hook may open loops it never closes: each looked in is work.
    work_ += loops.size();
    for (auto loop = loops.rbegin(); loop != loops.rend(); ++loop) {
      for (const auto& [variable, words] : loop->variables) {
        if (variable == name)
          return words;
      }
    }
  }
  const auto found = assigned_.find(name);
  if (found == assigned_.end())
    return name == kImageVariable ? image_ : unknown_;
  Assigned& assigned = found->second;
  if (assigned.unknown || assigned.evaluating)
    return unknown_;
  // Deeper, the value is worked out at run time, as it is met again at a
  // lesser depth.
  if (depth_ >= kDeepest)
    return unknown_;
  if (!assigned.forms) {
    // Wherever the hook assigns it, what loops it is in have ended or not
    // begun: their variables are worked out then. A value made of a
    // positional parameter is that of the call it is met in.
    assigned.evaluating = true;
    ++depth_;
    const bool taken = std::exchange(positional_taken_, false);
    std::vector<std::string> values;
    for (const std::string_view word : assigned.words) {
      const std::vector<std::string> more = forms(word_parts(word), false);
      values.insert(values.end(), more.begin(), more.end());
    }
    sort_unique(values);
    if (values.size() > kMostWords)
      values = unknown_;
    --depth_;
    assigned.evaluating = false;
    if (std::exchange(positional_taken_, taken || positional_taken_)) {
      // Used before the next value is looked up.
      per_call_ = std::move(values);
      return per_call_;
    }
    assigned.forms = std::move(values);
  }
  return *assigned.forms;
}

// "$@" and "$*" stand for each word of the calls, "$N" for the word at its
// place, any after a word the shell may make many words, or with `shift`;
// and empty where a call has fewer words. The words of `set` are worked out
// where the parameters are taken, those they give themselves aside.
std::vector<std::string> ModuleScripts::Reading::positional(std::string_view which) {
  if (!hook_ || frames_.empty())
    return unknown_;
  if (which == "0") {
    if (frames_.back().zero.empty())
      return unknown_;
    positional_taken_ = true;
    return frames_.back().zero;
  }
  positional_taken_ = true;
  const bool shifts = frames_.back().shifts;
  std::vector<std::vector<CommandWord>> calls = frames_.back().calls;
  const std::vector<const ShellCommand*> sets = frames_.back().sets;
  if (!std::exchange(reading_sets_, true)) {
    for (const ShellCommand* set : sets) {
      const std::vector<std::string_view> words = call_of(*set)->arguments;
      auto first = words.begin();
      // Options ("-e", "-o pipefail") before "--" or a word that is none.
      for (; first != words.end(); ++first) {
        const auto text = plain_text(*first);
        if (text && (*text == "-o" || *text == "+o")) {
          ++first;
          continue;
        }
        if (!text || (!text->starts_with('-') && !text->starts_with('+')) || *text == "--")
          break;
      }
      if (first == words.end())
        continue;
      if (plain_text(*first) == "--")
        ++first;
      calls.push_back(arguments_of({first, words.end()}));
    }
    reading_sets_ = false;
  }
  const bool all = which == "@" || which == "*";
  std::size_t place = 0;
  for (const char digit : which)
    place = std::min<std::size_t>(place * 10 + static_cast<std::size_t>(digit - '0'), 1 << 20);
  std::vector<std::string> values;
  for (const std::vector<CommandWord>& words : calls) {
    bool reached = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
      reached = reached || (words[i].spread && i < place);
      if (all || reached || i + 1 == place || (shifts && i + 1 >= place))
        values.insert(values.end(), words[i].forms.begin(), words[i].forms.end());
    }
    if (!all && (reached || shifts || words.size() < place))
      values.emplace_back();
  }
  return bounded(std::move(values));
}

namespace {

// The texts bash's brace expansion makes of an unquoted text, a group of
// two words or more at a time ("/opt/{a,b}.bin": "/opt/a.bin" and
// "/opt/b.bin"); the text itself where it holds none; none where the texts
// made on the way would take more than `bytes` (each a byte more, however
// short), as the word is then worked out at run time. A shell without it
// finds no such file: the files bash would copy are counted.
std::optional<std::vector<std::string>> brace_expanded(const std::string& text,
                                                       std::size_t& bytes) {
  // The first group to close that has a comma of its own.
  struct Group {
    std::size_t open = 0;
    std::vector<std::size_t> commas;
  };
  std::vector<Group> open;
  for (std::size_t close = 0; close < text.size(); ++close) {
    const char c = text[close];
    if (c == '{') {
      open.push_back({close, {}});
    } else if (c == ',' && !open.empty()) {
      open.back().commas.push_back(close);
    } else if (c == '}' && !open.empty()) {
      Group group = std::move(open.back());
      open.pop_back();
      if (group.commas.empty())
        continue;
      group.commas.push_back(close);
      std::vector<std::string> texts;
      std::size_t from = group.open + 1;
      for (const std::size_t comma : group.commas) {
        std::string one =
            text.substr(0, group.open) + text.substr(from, comma - from) + text.substr(close + 1);
        if (one.size() + 1 > bytes)
          return std::nullopt;
        bytes -= one.size() + 1;
        auto more = brace_expanded(one, bytes);
        if (!more)
          return std::nullopt;
        for (std::string& each : *more)
          texts.push_back(std::move(each));
        from = comma + 1;
      }
      return texts;
    }
  }
  return std::vector<std::string>{text};
}

}  // namespace

// A form may grow as long as all of its values: the bytes made count too.
std::vector<std::string> ModuleScripts::Reading::forms(const std::vector<WordPart>& parts,
                                                       bool in_loops) {
  std::vector<std::string> forms{std::string()};
  for (const WordPart& part : parts) {
    if (part.kind == WordPart::Kind::Text) {
      if (!afford(forms.size() * part.text.size()))
        return unknown_;
      std::size_t brace_bytes = kMostWords * kBytesOfWord;
      const auto expanded = part.quoted || part.text.find('{') == std::string::npos
                                ? std::vector<std::string>{part.text}
                                : brace_expanded(part.text, brace_bytes);
      if (!expanded)
        return unknown_;
      const std::vector<std::string>& texts = *expanded;
      if (texts.size() > 1) {
        if (forms.size() * texts.size() > kMostWords || !afford(forms.size() * bytes_of(texts)))
          return unknown_;
        std::vector<std::string> next;
        for (const std::string& form : forms) {
          for (const std::string& text : texts)
            next.push_back(form + without_own_bytes(text));
        }
        forms = std::move(next);
        continue;
      }
      const std::string text = without_own_bytes(part.text);
      for (std::string& form : forms)
        form += text;
      continue;
    }
    std::vector<std::string> made;
    if (part.kind == WordPart::Kind::Output)
      made = output_of(part.text, in_loops);
    if (part.kind == WordPart::Kind::Positional) {
      made = positional(part.text);
      // "$@" of no words is no word alone, and nothing within one.
      if (made.empty() && parts.size() > 1)
        made.emplace_back();
    }
    if (!part.trim.empty()) {
      made = trimmed(part.kind == WordPart::Kind::Variable ? values_of(part.text, in_loops) : made,
                     part.trim, *part.otherwise, in_loops);
    } else if (part.otherwise) {
      // Whether the parameter is set, or empty, is worked out at run time:
      // its value or the word's, the word's or nothing.
      if (part.kind == WordPart::Kind::Variable)
        made = values_of(part.text, in_loops);
      else if (part.kind == WordPart::Kind::Alternative)
        made = {std::string()};
      const std::vector<std::string> other = otherwise_forms(*part.otherwise, in_loops);
      made.insert(made.end(), other.begin(), other.end());
      sort_unique(made);
    }
    const std::vector<std::string>& values =
        part.kind == WordPart::Kind::Variable && !part.otherwise ? values_of(part.text, in_loops)
        : part.otherwise || part.kind == WordPart::Kind::Output ||
                part.kind == WordPart::Kind::Positional
            ? made
            : unknown_;
    if (forms.size() * values.size() > kMostWords) {
      for (std::string& form : forms)
        form = joined(form, unknown_.front());
      sort_unique(forms);
      continue;
    }
    if (!afford(values.size() * bytes_of(forms) + forms.size() * bytes_of(values)))
      return unknown_;
    std::vector<std::string> next;
    next.reserve(forms.size() * values.size());
    for (const std::string& form : forms) {
      for (const std::string& value : values)
        next.push_back(joined(form, value));
    }
    forms = std::move(next);
  }
  sort_unique(forms);
  work_ += forms.size();
  return forms;
}

namespace {

// A shell pattern as its parts between "*"s, each a run of elements that
// match one character each (a letter, "?", a bracket expression), told by
// the ASCII characters they match as fnmatch matches them: a value is
// matched against it in time linear in the value's length times the
// pattern's, where fnmatch on each end of it takes the square of the value's.
class StarPattern {
 public:
  // None where the pattern holds what the table does not tell (a byte past
  // ASCII, which may be part of a character of more, a backslash at its
  // end).
  static std::optional<StarPattern> of(std::string_view pattern) {
    StarPattern made;
    made.parts_.emplace_back();
    std::map<std::string, std::size_t, std::less<>> known;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (static_cast<unsigned char>(c) >= kCharacters)
        return std::nullopt;
      if (c == '*') {
        if (!made.parts_.back().empty() || made.parts_.size() == 1)
          made.parts_.emplace_back();
        continue;
      }
      std::string_view element = pattern.substr(i, 1);
      if (c == '\\') {
        if (i + 1 == pattern.size() || static_cast<unsigned char>(pattern[i + 1]) >= kCharacters)
          return std::nullopt;
        element = pattern.substr(i++, 2);
      } else if (c == '[') {
        const std::size_t end = bracket_end(pattern, i);
        if (end != std::string_view::npos) {
          element = pattern.substr(i, end + 1 - i);
          i = end;
        }
      }
      auto [at, added] = known.try_emplace(std::string(element), made.elements_.size());
      if (added)
        made.elements_.push_back(matched_by(at->first));
      made.parts_.back().push_back(at->second);
      ++made.size_;
    }
    // A trailing "*" ends with an empty part, as a leading one starts with one.
    return made;
  }

  // Where "%" and "#" take it off: the shortest or longest end from `from`
  // on, or start up to `to`, of the text that the pattern matches; none
  // where it matches none.
  std::optional<std::size_t> end_from(std::string_view text, std::size_t from, bool longest) const;
  std::optional<std::size_t> start_to(std::string_view text, std::size_t to, bool longest) const;
  // Nor a value that holds a byte past ASCII.
  static bool matches_in(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) < kCharacters; });
  }
  // The bytes of work matching it against the value takes, about, and
  // telling the characters its elements match took.
  std::size_t work(std::string_view value) const {
    return value.size() * std::max<std::size_t>(size_, 1);
  }
  std::size_t made_work() const { return elements_.size() * kCharacters; }

 private:
  static constexpr std::size_t kCharacters = 128;
  using Matched = std::array<bool, kCharacters>;

  // The "]" that closes the bracket expression opened at `open`, as fnmatch
  // reads it; none where none does and "[" is a letter.
  static std::size_t bracket_end(std::string_view pattern, std::size_t open) {
    std::size_t at = open + 1;
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^'))
      ++at;
    if (at < pattern.size() && pattern[at] == ']')
      ++at;
    while (at < pattern.size() && pattern[at] != ']') {
      if (pattern[at] == '[' && at + 1 < pattern.size() &&
          std::string_view(":=.").find(pattern[at + 1]) != std::string_view::npos) {
        const std::size_t close = pattern.find(std::string{pattern[at + 1], ']'}, at + 2);
        if (close == std::string_view::npos)
          return std::string_view::npos;
        at = close + 2;
        continue;
      }
      at += pattern[at] == '\\' ? 2 : 1;
    }
    return at < pattern.size() ? at : std::string_view::npos;
  }

  static Matched matched_by(const std::string& element) {
    Matched matched{};
    for (std::size_t c = 1; c < kCharacters; ++c) {
      const char text[2] = {static_cast<char>(c), '\0'};
      matched[c] = ::fnmatch(element.c_str(), text, 0) == 0;
    }
    return matched;
  }

  // Whether the part matches the text at `at`, which holds it.
  bool part_at(const std::vector<std::size_t>& part, std::string_view text, std::size_t at) const {
    for (std::size_t i = 0; i < part.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[at + i]);
      if (c >= kCharacters || !elements_[part[i]][c])
        return false;
    }
    return true;
  }

  std::vector<Matched> elements_;
  // The parts between "*"s: one where it has none.
  std::vector<std::vector<std::size_t>> parts_;
  std::size_t size_ = 0;
};

std::optional<std::size_t> StarPattern::end_from(std::string_view text, std::size_t from,
                                                 bool longest) const {
  const std::vector<std::size_t>& first = parts_.front();
  if (parts_.size() == 1) {
    if (text.size() < from + first.size() || !part_at(first, text, text.size() - first.size()))
      return std::nullopt;
    return text.size() - first.size();
  }
  // The parts after the first put as far to the end as they go: the end
  // matches where the first part starts it and ends before them.
  std::size_t rest = text.size();
  for (std::size_t i = parts_.size() - 1; i > 0; --i) {
    const std::vector<std::size_t>& part = parts_[i];
    const bool last = i == parts_.size() - 1;
    std::optional<std::size_t> put;
    for (std::size_t at = rest; at >= from + part.size(); --at) {
      if (part_at(part, text, at - part.size())) {
        put = at - part.size();
        break;
      }
      if (last)
        break;
    }
    if (!put)
      return std::nullopt;
    rest = *put;
  }
  if (rest < from + first.size())
    return std::nullopt;
  const std::size_t most = rest - first.size();
  for (std::size_t i = 0; i <= most - from; ++i) {
    const std::size_t at = longest ? from + i : most - i;
    if (part_at(first, text, at))
      return at;
  }
  return std::nullopt;
}

std::optional<std::size_t> StarPattern::start_to(std::string_view text, std::size_t to,
                                                 bool longest) const {
  const std::vector<std::size_t>& first = parts_.front();
  if (first.size() > to || !part_at(first, text, 0))
    return std::nullopt;
  if (parts_.size() == 1)
    return first.size();
  // The parts before the last put as near the start as they go: the start
  // matches where the last part ends it and starts after them.
  std::size_t rest = first.size();
  for (std::size_t i = 1; i + 1 < parts_.size(); ++i) {
    const std::vector<std::size_t>& part = parts_[i];
    std::optional<std::size_t> put;
    for (std::size_t at = rest; at + part.size() <= to; ++at) {
      if (part_at(part, text, at)) {
        put = at + part.size();
        break;
      }
    }
    if (!put)
      return std::nullopt;
    rest = *put;
  }
  const std::vector<std::size_t>& last = parts_.back();
  const std::size_t least = rest + last.size();
  if (least > to)
    return std::nullopt;
  for (std::size_t i = 0; i <= to - least; ++i) {
    const std::size_t length = longest ? to - i : least + i;
    if (part_at(last, text, length - last.size()))
      return length;
  }
  return std::nullopt;
}

// What "${x%WORD}" and the like leave of a value: the shortest or longest
// end ("%") or start ("#") the pattern matches taken off its plain end or
// start, as the shell takes it off. Where it matches none of that, it may
// match what is worked out at run time: the value keeps its plain start
// ("%") or end ("#") up to that, and the longest match of a pattern with "*"
// may reach anywhere into it.
std::string trim_form(const std::string& value, std::string_view op, const std::string& pattern,
                      const std::optional<StarPattern>& star) {
  const std::string markers{kUnknown, kImage, kList};
  const std::size_t first = value.find_first_of(markers);
  const bool plain = first == std::string::npos;
  const bool longest = op.size() == 2;
  if (!plain && longest && pattern.find('*') != std::string::npos)
    return std::string(1, kUnknown);
  const std::size_t from = plain ? 0 : value.find_last_of(markers) + 1;
  const std::size_t to = plain ? value.size() : first;
  if (star && StarPattern::matches_in(value)) {
    if (op.front() == '%') {
      const auto at = star->end_from(value, from, longest);
      return value.substr(0, at.value_or(plain ? value.size() : from));
    }
    const auto length = star->start_to(value, to, longest);
    return length ? value.substr(*length) : value.substr(plain ? 0 : first);
  }
  const auto matches = [&](std::size_t from, std::size_t length) {
    return ::fnmatch(pattern.c_str(), value.substr(from, length).c_str(), 0) == 0;
  };
  if (op.front() == '%') {
    for (std::size_t i = 0; i <= value.size() - from; ++i) {
      const std::size_t at = longest ? from + i : value.size() - i;
      if (matches(at, std::string::npos))
        return value.substr(0, at);
    }
    return value.substr(0, plain ? value.size() : from);
  }
  for (std::size_t i = 0; i <= to; ++i) {
    const std::size_t length = longest ? to - i : i;
    if (matches(0, length))
      return value.substr(length);
  }
  return value.substr(plain ? 0 : first);
}

// The bytes of work taking the pattern off the value takes: where it is
// not matched in linear time, fnmatch on each of its ends.
std::size_t trim_work(const std::string& value, const std::string& pattern,
                      const std::optional<StarPattern>& star) {
  if (star && StarPattern::matches_in(value))
    return star->work(value);
  return value.size() * (value.size() + pattern.size());
}

}  // namespace

// The values a parameter's expansion leaves when it takes a pattern off
// them; worked out at run time where the pattern is.
std::vector<std::string> ModuleScripts::Reading::trimmed(const std::vector<std::string>& values,
                                                         const std::string& op,
                                                         const std::string& word, bool in_loops) {
  const std::vector<std::string> patterns = otherwise_forms(word, in_loops);
  if (patterns.size() != 1 || !is_plain(patterns.front()) ||
      patterns.front().find(kList) != std::string::npos)
    return unknown_;
  const std::string& pattern = patterns.front();
  const std::optional<StarPattern> star = StarPattern::of(pattern);
  if (star && !afford(star->made_work()))
    return unknown_;
  std::vector<std::string> left;
  for (const std::string& value : values) {
    if (value == unknown_.front()) {
      left.push_back(value);
      continue;
    }
    if (!afford(trim_work(value, pattern, star)))
      return unknown_;
    left.push_back(trim_form(value, op, pattern, star));
  }
  sort_unique(left);
  return left;
}

// The word a parameter's expansion gives in place of its value, nested in
// another more than kDeepest deep worked out at run time.
std::vector<std::string> ModuleScripts::Reading::otherwise_forms(const std::string& word,
                                                                 bool in_loops) {
  if (depth_ >= kDeepest)
    return unknown_;
  ++depth_;
  std::vector<std::string> made = forms(word_parts(word), in_loops);
  --depth_;
  return made;
}

std::vector<std::string> ModuleScripts::Reading::forms(std::string_view word, bool in_loops) {
  std::vector<std::string> plain = without_lists(forms(word_parts(word), in_loops));
  for (std::string& form : plain)
    form = without_found(form);
  sort_unique(plain);
  return plain;
}

ModuleScripts::Reading::Fields ModuleScripts::Reading::fields(std::string_view word) {
  const std::vector<WordPart> parts = word_parts(word);
  Fields made;
  for (std::string& form : forms(parts, true)) {
    if (!splits(parts)) {
      made.fields.push_back(std::move(form));
    } else if (auto list = as_list_words(form)) {
      made.fields.push_back(std::move(*list));
    } else {
      const std::vector<std::string> each = split_fields(without_lists(form));
      made.moves = made.moves || each.size() != 1;
      made.fields.insert(made.fields.end(), each.begin(), each.end());
    }
  }
  return made;
}

// The words given to a function or `set`: a word the shell splits into
// fields or expands as a pattern, or "$@", may be any number of them.
std::vector<CommandWord> ModuleScripts::Reading::arguments_of(
    const std::vector<std::string_view>& words) {
  std::vector<CommandWord> arguments;
  for (const std::string_view word : words) {
    const std::vector<WordPart> parts = word_parts(word);
    CommandWord argument{.spread =
                             std::any_of(parts.begin(), parts.end(), [](const WordPart& part) {
                               return (!part.quoted && has_pattern(part.text)) ||
                                      (part.kind == WordPart::Kind::Positional &&
                                       (part.text == "@" || part.text == "*"));
                             })};
    for (std::string& form : forms(parts, true)) {
      if (!splits(parts)) {
        argument.forms.push_back(std::move(form));
      } else if (auto list = as_list_words(form)) {
        argument.forms.push_back(std::move(*list));
        argument.spread = true;
      } else {
        argument.spread = argument.spread || may_split(without_lists(form));
        for (std::string& field : split_fields(without_lists(form)))
          argument.forms.push_back(std::move(field));
      }
    }
    argument.forms = bounded(std::move(argument.forms));
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// What a command substitution prints, a line a form: that of one pipeline
// whose first command prints paths or lines this reading can tell and whose
// others pass some of them on; worked out at run time otherwise. Nested in
// another more than kDeepest deep, it is worked out at run time too.
std::vector<std::string> ModuleScripts::Reading::output_of(const std::string& script,
                                                           bool in_loops) {
  if (!hook_ || depth_ >= kDeepest || !afford(script.size()))
    return unknown_;
  ShellReader reader(
      script, [](std::string_view, std::optional<std::string_view>) {},
      {.deepest = kDeepest, .most_commands = kMostCommands, .most_words = kMostWork});
  const std::vector<ShellCommand> commands = reader.read();
  work_ += reader.tokens();
  if (reader.failed() || commands.size() != 1 || reader.pipelines() != 1)
    return unknown_;
  const ShellCommand& command = commands.front();
  Upstream parts{&command};
  if (command.kind == ShellCommand::Kind::Pipeline) {
    parts.clear();
    for (const ShellCommand& part : command.body)
      parts.push_back(&part);
  }
  ++depth_;
  const Lending loops(in_loops_, in_loops);
  std::vector<std::string> lines = printed(parts);
  --depth_;
  return lines;
}

std::vector<std::string> ModuleScripts::Reading::printed(const Upstream& commands) {
  if (commands.empty())
    return unknown_;
  for (std::size_t i = 1; i < commands.size(); ++i) {
    const auto call = call_of(*commands[i]);
    if (!call || !passes_lines(*call) || !commands[i]->input.empty())
      return unknown_;
  }
  return printed_by(*commands.front());
}

// The lines a command prints, where it is one whose output can be told.
std::vector<std::string> ModuleScripts::Reading::printed_by(const ShellCommand& command) {
  const auto call = call_of(command);
  if (!call)
    return unknown_;
  const std::string& name = call->name;
  if (name == "command" || name == "which")
    return on_path(*call);
  if (name == "find")
    return found(*call);
  if (name == "ls")
    return listed(*call);
  if (name == "dpkg-query" || name == "dpkg")
    return package_files(*call);
  if (name == "cat" && !call->arguments.empty())
    return file_lines(call->arguments);
  if (name == "mktemp")
    return made_temporary(*call);
  if (name == "dirname" || name == "basename" || name == "realpath" || name == "readlink")
    return path_parts(*call);
  if (passes_lines(*call))
    return input_lines(command.input);
  return unknown_;
}

// `command -v NAME` and `which NAME` print the path of a program named so on
// the PATH, or NAME itself where it holds a "/"; a name worked out at run
// time matches any name there. A name nothing of which is plain may be any
// program: worked out at run time.
std::vector<std::string> ModuleScripts::Reading::on_path(const Call& call) {
  std::vector<std::string_view> names = call.arguments;
  if (call.name == "command") {
    if (names.empty() || plain_text(names.front()) != "-v")
      return unknown_;
    names.erase(names.begin());
  }
  std::vector<std::string> lines;
  for (const std::string_view name : names) {
    if (const auto option = plain_text(name); option && option->starts_with('-'))
      continue;
    for (const std::string& form : forms(name, in_loops_)) {
      if (form.find('/') != std::string::npos || form == unknown_.front()) {
        lines.push_back(form);
        continue;
      }
      for (const std::string_view folder : kHookPath)
        lines.push_back(std::string(folder) + "/" + as_pattern(form));
    }
  }
  return bounded(std::move(lines));
}

namespace {

// find's words: the paths it starts from, after its options, and its
// expression; whether -L follows symbolic links.
struct FindWords {
  std::vector<std::string_view> starts;
  std::vector<std::string_view> expression;
  bool follows = false;
};

FindWords find_words(const std::vector<std::string_view>& words) {
  FindWords find;
  std::size_t i = 0;
  while (i < words.size()) {
    const auto option = plain_text(words[i]);
    if (option &&
        (*option == "-H" || *option == "-L" || *option == "-P" || option->starts_with("-O"))) {
      find.follows = find.follows || *option == "-L";
      ++i;
    } else if (option && *option == "-D") {
      i += 2;
    } else {
      break;
    }
  }
  for (; i < words.size(); ++i) {
    const auto text = plain_text(words[i]);
    if (text && (text->starts_with('-') || *text == "(" || *text == "!" || *text == ","))
      break;
    find.starts.push_back(words[i]);
  }
  find.expression.assign(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                         words.end());
  return find;
}

// find's primaries by the words they take after them: the tests read for
// the paths they let through, those passed over as letting through any, and
// the actions, which print or run a command with the paths the tests before
// them let through. -exec and its kind take the words up to ";" or "+".
enum class FindRole { Read, Passed, Action };
struct FindPrimary {
  std::string_view name;
  std::size_t words;
  FindRole role;
};
constexpr std::array<FindPrimary, 69> kFindPrimaries = {{
    {"-name", 1, FindRole::Read},
    {"-iname", 1, FindRole::Read},
    {"-path", 1, FindRole::Read},
    {"-ipath", 1, FindRole::Read},
    {"-wholename", 1, FindRole::Read},
    {"-iwholename", 1, FindRole::Read},
    {"-type", 1, FindRole::Read},
    {"-mindepth", 1, FindRole::Read},
    {"-maxdepth", 1, FindRole::Read},
    {"-amin", 1, FindRole::Passed},
    {"-anewer", 1, FindRole::Passed},
    {"-atime", 1, FindRole::Passed},
    {"-cmin", 1, FindRole::Passed},
    {"-cnewer", 1, FindRole::Passed},
    {"-ctime", 1, FindRole::Passed},
    {"-fstype", 1, FindRole::Passed},
    {"-gid", 1, FindRole::Passed},
    {"-group", 1, FindRole::Passed},
    {"-ilname", 1, FindRole::Passed},
    {"-inum", 1, FindRole::Passed},
    {"-iregex", 1, FindRole::Passed},
    {"-links", 1, FindRole::Passed},
    {"-lname", 1, FindRole::Passed},
    {"-mmin", 1, FindRole::Passed},
    {"-mtime", 1, FindRole::Passed},
    {"-newer", 1, FindRole::Passed},
    {"-perm", 1, FindRole::Passed},
    {"-regex", 1, FindRole::Passed},
    {"-samefile", 1, FindRole::Passed},
    {"-size", 1, FindRole::Passed},
    {"-uid", 1, FindRole::Passed},
    {"-used", 1, FindRole::Passed},
    {"-user", 1, FindRole::Passed},
    {"-xtype", 1, FindRole::Passed},
    {"-context", 1, FindRole::Passed},
    {"-regextype", 1, FindRole::Passed},
    {"-files0-from", 1, FindRole::Passed},
    {"-daystart", 0, FindRole::Passed},
    {"-depth", 0, FindRole::Passed},
    {"-d", 0, FindRole::Passed},
    {"-follow", 0, FindRole::Passed},
    {"-mount", 0, FindRole::Passed},
    {"-xdev", 0, FindRole::Passed},
    {"-noleaf", 0, FindRole::Passed},
    {"-empty", 0, FindRole::Passed},
    {"-executable", 0, FindRole::Passed},
    {"-readable", 0, FindRole::Passed},
    {"-writable", 0, FindRole::Passed},
    {"-nogroup", 0, FindRole::Passed},
    {"-nouser", 0, FindRole::Passed},
    {"-true", 0, FindRole::Passed},
    {"-false", 0, FindRole::Passed},
    {"-a", 0, FindRole::Passed},
    {"-and", 0, FindRole::Passed},
    {"-print", 0, FindRole::Action},
    {"-print0", 0, FindRole::Action},
    {"-ls", 0, FindRole::Action},
    {"-prune", 0, FindRole::Action},
    {"-quit", 0, FindRole::Action},
    {"-delete", 0, FindRole::Action},
    {"-printf", 1, FindRole::Action},
    {"-fprint", 1, FindRole::Action},
    {"-fprint0", 1, FindRole::Action},
    {"-fls", 1, FindRole::Action},
    {"-fprintf", 2, FindRole::Action},
    {"-ignore_readdir_race", 0, FindRole::Passed},
    {"-noignore_readdir_race", 0, FindRole::Passed},
    {"-warn", 0, FindRole::Passed},
    {"-nowarn", 0, FindRole::Passed},
}};
constexpr std::array<std::string_view, 4> kFindRunning = {"-exec", "-execdir", "-ok", "-okdir"};

// -newerXY compares times as -newer does.
std::optional<FindPrimary> find_primary(std::string_view name) {
  const auto row = std::find_if(kFindPrimaries.begin(), kFindPrimaries.end(),
                                [&](const FindPrimary& primary) { return primary.name == name; });
  if (row != kFindPrimaries.end())
    return *row;
  if (name.starts_with("-newer") && name.size() == 8)
    return FindPrimary{name, 1, FindRole::Passed};
  return std::nullopt;
}

bool matches(const FindTests::Pattern& pattern, const std::string& text) {
  return ::fnmatch(pattern.text.c_str(), text.c_str(), pattern.fold ? FNM_CASEFOLD : 0) == 0;
}

// The pattern find is given: the word's one form, a part worked out at run
// time standing for any text. None for a word of more forms, or where such
// a part may stand in brackets or after a backslash, which would take it for
// the characters of a pattern.
std::optional<FindTests::Pattern> find_pattern(const std::vector<std::string>& forms, bool fold) {
  if (forms.size() != 1 ||
      (!is_plain(forms.front()) && forms.front().find_first_of("[\\") != std::string::npos))
    return std::nullopt;
  FindTests::Pattern pattern{.fold = fold};
  for (const char c : forms.front()) {
    if (c != kImage)
      pattern.text += c == kUnknown ? '*' : c;
  }
  return pattern;
}

// A depth find is given; none where it is worked out at run time.
std::optional<std::size_t> find_depth(const std::vector<std::string>& forms) {
  std::size_t depth = 0;
  if (forms.size() != 1 || forms.front().empty())
    return std::nullopt;
  const std::string& text = forms.front();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), depth);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return depth;
}

using FormsOf = std::function<std::vector<std::string>(std::string_view word)>;

// A test read into what find prints: the last -mindepth and -maxdepth hold
// wherever they stand; the others before the first action. -type's letters
// other than "d" print other than folders.
void read_find_test(std::string_view name, const std::vector<std::string>& forms, bool acted,
                    FoundMarker& found) {
  FindTests& tests = found.tests;
  if (name == "-mindepth" || name == "-maxdepth") {
    const auto depth = find_depth(forms);
    if (name == "-mindepth")
      tests.least_depth = depth.value_or(0);
    else
      tests.most_depth = depth.value_or(FindTests::kAnyDepth);
    return;
  }
  if (acted)
    return;
  if (name == "-type") {
    if (forms.size() != 1 || !is_plain(forms.front()))
      return;
    const std::string& letters = forms.front();
    found.folders = found.folders && letters.find('d') != std::string::npos;
    tests.files = tests.files && letters.find_first_not_of("d,") != std::string::npos;
    return;
  }
  const bool fold = name.starts_with("-i");
  const auto pattern = find_pattern(forms, fold);
  if (!pattern)
    return;
  if (name.ends_with("name") && !name.ends_with("wholename"))
    tests.names.push_back(*pattern);
  else
    tests.paths.push_back(*pattern);
}

// What find's expression says of the paths it prints, or runs a command
// with: the tests before its first action, as far as they are read. None
// where it holds what this reading does not follow (-o, "!", parentheses,
// a primary it does not know, one whose words are missing), which may let
// through any path. With symbolic links followed, -type tells nothing of
// the link.
std::optional<FoundMarker> find_tests(const std::vector<std::string_view>& expression, bool follows,
                                      const FormsOf& forms_of) {
  FoundMarker found;
  bool acted = false;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const auto name = plain_text(expression[i]);
    if (!name)
      return std::nullopt;
    if (is_one_of(*name, kFindRunning)) {
      while (i + 1 < expression.size() && plain_text(expression[i + 1]) != ";" &&
             plain_text(expression[i + 1]) != "+")
        ++i;
      ++i;
      acted = true;
      continue;
    }
    const auto primary = find_primary(*name);
    if (!primary || i + primary->words >= expression.size())
      return std::nullopt;
    follows = follows || *name == "-follow";
    if (primary->role == FindRole::Read)
      read_find_test(*name, forms_of(expression[i + 1]), acted, found);
    acted = acted || primary->role == FindRole::Action;
    i += primary->words;
  }
  if (follows)
    found.folders = found.tests.files = true;
  return found;
}

// Whether the tests let through more than every path below a folder, but
// the folder itself.
bool narrows(const FoundMarker& found) {
  const FindTests& tests = found.tests;
  return !tests.names.empty() || !tests.paths.empty() || tests.least_depth > 1 ||
         tests.most_depth != FindTests::kAnyDepth || !tests.files;
}

// Whether find may print the path it starts from, given as `given` and
// without the slashes at its end as `start`: its depth is 0, and its name
// is its last part.
bool prints_start(const FindTests& tests, const std::string& given, const std::string& start) {
  if (tests.least_depth > 0)
    return false;
  if (start == "/")
    return true;
  // A name or path worked out at run time may be any.
  const std::string name = start.substr(start.rfind('/') + 1);
  return (!is_plain(name) ||
          std::all_of(tests.names.begin(), tests.names.end(),
                      [&](const auto& pattern) { return matches(pattern, name); })) &&
         (!is_plain(given) ||
          std::all_of(tests.paths.begin(), tests.paths.end(),
                      [&](const auto& pattern) { return matches(pattern, given); }));
}

}  // namespace

// find prints each path it starts from and every one below them, as far as
// its tests let them through; with -printf "%f\n" or "%P\n" names that are
// worked out at run time. Other ways of printing are worked out at run time.
std::vector<std::string> ModuleScripts::Reading::found(const Call& call) {
  const FindWords find = find_words(call.arguments);
  const auto& words = find.expression;
  bool names = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto text = plain_text(words[i]);
    if (!text)
      continue;
    if (*text == "-exec" || *text == "-execdir" || *text == "-ok" || *text == "-okdir" ||
        text->starts_with("-fprint") || *text == "-fls" || *text == "-ls")
      return unknown_;
    if (*text == "-printf") {
      const auto format = i + 1 < words.size() ? plain_text(words[++i]) : std::nullopt;
      if (format == "%f\\n" || format == "%P\\n")
        names = true;
      else if (format != "%p\\n")
        return unknown_;
    }
  }
  if (names || find.starts.empty())
    return unknown_;
  return found_paths(find);
}

// The paths below a folder find starts from stand for the paths its tests
// let through there, which the form carries.
std::vector<std::string> ModuleScripts::Reading::found_paths(const FindWords& find) {
  const auto tests = find_tests(find.expression, find.follows,
                                [this](std::string_view word) { return forms(word, in_loops_); });
  std::vector<std::string> lines;
  for (const std::string_view start : find.starts) {
    for (std::string form : forms(start, in_loops_)) {
      const std::string given = form;
      while (form.size() > 1 && form.ends_with('/'))
        form.pop_back();
      std::string below = joined(form + "/", unknown_.front());
      if (tests && narrows(*tests)) {
        FoundMarker marker = *tests;
        marker.start = form + "/";
        if (is_plain(given))
          marker.tests.printed = given.ends_with('/') ? given : given + "/";
        below += marker_text(marker);
        // Each form carries the tests' patterns anew.
        if (!afford(below.size()))
          return unknown_;
      }
      if (!tests || tests->tests.most_depth > 0)
        lines.push_back(std::move(below));
      if (!tests || prints_start(tests->tests, given, form))
        lines.push_back(std::move(form));
    }
  }
  return bounded(std::move(lines));
}

// ls prints each file it is given and the names in each folder: those are
// worked out at run time; with -d the folders themselves. Options that
// print more than names aside.
std::vector<std::string> ModuleScripts::Reading::listed(const Call& call) {
  bool options = true, folders = false;
  std::vector<std::string> lines;
  for (const std::string_view word : call.arguments) {
    const auto text = plain_text(word);
    if (options && text && text->starts_with('-') && *text != "-") {
      if (*text == "--") {
        options = false;
        continue;
      }
      if (text->find_first_not_of("1aAdrtSUvXcuB", 1) != std::string::npos)
        return unknown_;
      folders = folders || text->find('d') != std::string::npos;
      continue;
    }
    const std::vector<std::string> more = forms(word, in_loops_);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  if (lines.empty() || !folders)
    lines.push_back(unknown_.front());
  return bounded(std::move(lines));
}

// mktemp prints the path of what it makes: its template with the X's at its
// end worked out at run time, in the folder -p or --tmpdir names (/tmp
// where none is named, or without a template), a template's own folder, or
// the one the hook works in.
std::vector<std::string> ModuleScripts::Reading::made_temporary(const Call& call) {
  std::vector<std::string> folders;
  std::vector<std::string> templates;
  bool in_temporary = false;
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const auto option = plain_text(call.arguments[i]);
    if (option && *option == "-p" && i + 1 < call.arguments.size()) {
      const std::vector<std::string> more = forms(call.arguments[++i], in_loops_);
      folders.insert(folders.end(), more.begin(), more.end());
      in_temporary = true;
    } else if (option && option->starts_with("--tmpdir=")) {
      folders.push_back(option->substr(9));
      in_temporary = true;
    } else if (option && (*option == "-t" || *option == "--tmpdir")) {
      in_temporary = true;
    } else if (!option || !option->starts_with('-')) {
      const std::vector<std::string> more = forms(call.arguments[i], in_loops_);
      templates.insert(templates.end(), more.begin(), more.end());
    } else if (option->find_first_not_of("dqu", 1) != std::string::npos) {
      return unknown_;
    }
  }
  if (templates.empty()) {
    templates.push_back("tmp.XXXXXXXXXX");
    in_temporary = true;
  }
  if (in_temporary && folders.empty())
    folders.push_back("/tmp");
  std::vector<std::string> lines;
  for (std::string form : templates) {
    const std::size_t xs = form.find_last_not_of('X') + 1;
    if (xs < form.size())
      form = joined(form.substr(0, xs), std::string(1, kUnknown));
    if (!in_temporary) {
      const std::vector<std::string> paths = in_folders(form);
      lines.insert(lines.end(), paths.begin(), paths.end());
      continue;
    }
    for (const std::string& folder : folders)
      lines.push_back(form.starts_with('/') ? form : joined(folder + "/", form));
  }
  lines = bounded(std::move(lines));
  for (const std::string& line : lines)
    scripts_.files_.make(line);
  return lines;
}

// dirname prints the folder of each path, basename its last name, realpath
// and readlink -f or -m the path itself, ".." and "." taken out (the
// links on its way are not followed).
std::vector<std::string> ModuleScripts::Reading::path_parts(const Call& call) {
  const std::string& name = call.name;
  std::vector<std::string> lines;
  bool options = true;
  bool followed = name == "realpath";
  for (const std::string_view word : call.arguments) {
    const auto option = plain_text(word);
    if (options && option && option->starts_with('-') && *option != "-") {
      options = *option != "--";
      followed = followed || *option == "-f" || *option == "-m" || *option == "-e" ||
                 option->starts_with("--canonicalize");
      if (name == "basename" || name == "dirname" ||
          (name == "realpath" && *option != "-m" && *option != "-e" && *option != "-s"))
        return unknown_;
      continue;
    }
    for (std::string form : forms(word, in_loops_)) {
      form = folder_path(std::move(form));
      const std::size_t slash = form.rfind('/');
      if (name == "dirname")
        lines.push_back(slash == std::string::npos ? "."
                        : slash == 0               ? "/"
                                                   : form.substr(0, slash));
      else if (name == "basename")
        lines.push_back(slash == std::string::npos ? form : form.substr(slash + 1));
      else if (!followed)
        return unknown_;
      else
        for (std::string& path : in_folders(form))
          lines.push_back(lexical_path(path));
    }
    // basename's second word is a suffix it takes off.
    if (name == "basename")
      break;
  }
  return bounded(std::move(lines));
}

// `dpkg-query -L PKG` prints the list of the package's files dpkg keeps.
std::vector<std::string> ModuleScripts::Reading::package_files(const Call& call) {
  bool listing = false;
  std::vector<std::string_view> texts;
  for (const std::string_view word : call.arguments) {
    const auto text = plain_text(word);
    if (text && text->starts_with('-')) {
      listing = listing || *text == "-L" || *text == "--listfiles";
      continue;
    }
    if (!listing)
      return unknown_;
    for (const std::string& package : forms(word, in_loops_)) {
      if (!is_plain(package) || package.find('/') != std::string::npos || has_pattern(package))
        return unknown_;
      const auto list = path_text(std::string(kPackageLists) + package + ".list");
      if (!list)
        return unknown_;
      texts.push_back(*list);
    }
  }
  return listing ? text_lines(texts, false) : unknown_;
}

// The lines of the files of the archive the words name plainly, as `cat` and
// `<` read them.
std::vector<std::string> ModuleScripts::Reading::file_lines(
    const std::vector<std::string_view>& words) {
  std::vector<std::string_view> texts;
  std::vector<std::string> printed;
  for (const std::string_view word : words) {
    for (const std::string& path : paths_of(word)) {
      if (const auto* lines = listed(path)) {
        printed.insert(printed.end(), lines->begin(), lines->end());
        continue;
      }
      const auto text = path_text(path);
      if (!text)
        return unknown_;
      texts.push_back(*text);
    }
  }
  std::vector<std::string> lines = text_lines(texts, false);
  if (printed.empty())
    return lines;
  lines.insert(lines.end(), printed.begin(), printed.end());
  return bounded(std::move(lines));
}

std::optional<std::string_view> ModuleScripts::Reading::path_text(const std::string& path) {
  if (!is_plain(path) || !path.starts_with('/') || has_pattern(path) || !file_text_)
    return std::nullopt;
  const auto text = file_text_(path);
  if (!text || !afford(text->size()))
    return std::nullopt;
  return text;
}

// Texts of more lines together than a word stands for are kept whole, for
// what they name.
std::vector<std::string> ModuleScripts::Reading::text_lines(
    const std::vector<std::string_view>& texts, bool strip_tabs) {
  std::size_t count = 0;
  for (const std::string_view text : texts)
    count += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  std::vector<std::string> lines;
  for (const std::string_view text : texts) {
    if (count > kMostWords) {
      lines.push_back(list_marker({.text = text, .strip_tabs = strip_tabs}));
      continue;
    }
    for (std::string& line : lines_of(text)) {
      if (strip_tabs)
        line.erase(0, line.find_first_not_of('\t'));
      lines.push_back(without_own_bytes(std::move(line)));
    }
  }
  sort_unique(lines);
  return lines;
}

// The lines a command's input gives it: the last redirection's, a file's,
// a here-document's or a word's.
std::vector<std::string> ModuleScripts::Reading::input_lines(
    const std::vector<Redirection>& input) {
  if (input.empty())
    return unknown_;
  const Redirection& last = input.back();
  if (last.op == "<<<")
    return forms(word_parts(last.word), in_loops_);
  if (last.heredoc)
    return heredoc_lines(*last.heredoc);
  if (last.word.starts_with("<(") && last.word.ends_with(')'))
    return output_of(std::string(last.word.substr(2, last.word.size() - 3)), in_loops_);
  return file_lines({last.word});
}

// What a command or pipeline whose lines can be told (find, ls, cat, and
// sort or grep after them) prints into a file is a list the hook may read
// later (`find DIR > "$t/list"; xargs -a "$t/list" cp -t "$DESTDIR"`): its
// lines, added to those printed there before.
void ModuleScripts::Reading::note_listed(const ShellCommand& command) {
  if (!hook_ || (command.kind != ShellCommand::Kind::Simple &&
                 (command.kind != ShellCommand::Kind::Pipeline || command.body.empty())))
    return;
  const ShellCommand& last =
      command.kind == ShellCommand::Kind::Simple ? command : command.body.back();
  std::vector<std::string> paths;
  for (const Redirection& output : last.output) {
    if (output.op != ">" && output.op != ">>" && output.op != ">|")
      continue;
    for (std::string& path : places(forms(output.word, true))) {
      if (!names_no_file(path) && !in_image(path))
        paths.push_back(std::move(path));
    }
  }
  if (paths.empty())
    return;
  const auto call =
      call_of(command.kind == ShellCommand::Kind::Simple ? command : command.body.front());
  if (!call || !(call->name == "find" || call->name == "ls" || call->name == "cat"))
    return;
  Upstream parts{&command};
  if (command.kind == ShellCommand::Kind::Pipeline) {
    parts.clear();
    for (const ShellCommand& part : command.body)
      parts.push_back(&part);
  }
  const std::vector<std::string> lines = printed(parts);
  if (lines == unknown_ || !afford(paths.size() * bytes_of(lines)))
    return;
  for (const std::string& path : paths) {
    std::vector<std::string>& kept = listed_[path];
    kept.insert(kept.end(), lines.begin(), lines.end());
    kept = bounded(std::move(kept));
  }
}

const std::vector<std::string>* ModuleScripts::Reading::listed(const std::string& path) const {
  const auto found = listed_.find(path);
  return found == listed_.end() ? nullptr : &found->second;
}

// mapfile and readarray give their array (MAPFILE where they name none)
// the lines they read, besides what it held: those of their input, or what
// the commands before them in a pipeline print.
void ModuleScripts::Reading::map_lines(const ShellCommand& command, const Call& call,
                                       const Upstream& upstream) {
  std::string name = "MAPFILE";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const auto word = plain_text(call.arguments[i]);
    if (!word) {
      name.clear();
      break;
    }
    if (*word == "-d" || *word == "-n" || *word == "-O" || *word == "-s" || *word == "-u" ||
        *word == "-C" || *word == "-c")
      ++i;
    else if (!word->starts_with('-'))
      name = *word;
  }
  if (!is_shell_name(name))
    return;
  std::vector<std::string> values = !command.input.empty() ? input_lines(command.input)
                                    : !upstream.empty()    ? printed(upstream)
                                                           : unknown_;
  if (const auto found = assigned_.find(name);
      found != assigned_.end() && (!found->second.words.empty() || found->second.forms)) {
    const std::vector<std::string>& before = values_of(name, false);
    values.insert(values.end(), before.begin(), before.end());
  }
  sort_unique(values);
  Assigned& assigned = assigned_[name];
  assigned.forms = values.size() > kMostWords ? unknown_ : std::move(values);
}

// The shell expands a here-document's lines as it expands a word in double
// quotes, where its delimiter is unquoted.
std::vector<std::string> ModuleScripts::Reading::heredoc_lines(const Heredoc& heredoc) {
  if (!afford(heredoc.body.size()))
    return unknown_;
  if (!heredoc.expanded)
    return text_lines({heredoc.body}, heredoc.strip_tabs);
  if (static_cast<std::size_t>(std::count(heredoc.body.begin(), heredoc.body.end(), '\n')) >
      kMostWords)
    return unknown_;
  std::vector<std::string> lines;
  for (std::string line : lines_of(heredoc.body)) {
    if (heredoc.strip_tabs)
      line.erase(0, line.find_first_not_of('\t'));
    for (const std::string& form : forms(word_parts(line, true), in_loops_)) {
      for (std::string& each : lines_of(form))
        lines.push_back(std::move(each));
    }
  }
  return bounded(std::move(lines));
}

// `read` sets each variable to a field of the line, the last to the rest of
// it, where IFS splits the line at blanks; with IFS empty, the first to the
// line. Options other than -r and -p, and IFS set to anything else, make
// the fields worked out at run time.
ModuleScripts::Reading::Splitting ModuleScripts::Reading::splitting(const Call& call) const {
  Splitting how;
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const auto text = plain_text(call.arguments[i]);
    if (text && *text == "-r")
      how.raw = true;
    else if (text && *text == "-p")
      ++i;
    else if (text && is_shell_name(*text))
      how.variables.push_back(*text);
    else
      how.known = false;
  }
  for (const std::string_view assignment : call.assignments) {
    if (!assignment.starts_with("IFS="))
      continue;
    const auto value = plain_text(assignment.substr(4));
    how.whole = value && value->empty();
    how.known = how.known && value && value->find_first_not_of(" \t\n") == std::string::npos;
  }
  if (call.assignments.empty() && assigned_.contains("IFS") && how.variables.size() > 1)
    how.known = false;
  return how;
}

// A field where a part worked out at run time may hold blanks ends there,
// and the fields after it are worked out at run time. Without -r a
// backslash quotes the byte after it.
void ModuleScripts::Reading::split_line(std::string line, const Splitting& how,
                                        std::vector<std::vector<std::string>>& fields) {
  if (!how.raw)
    line.erase(std::remove(line.begin(), line.end(), '\\'), line.end());
  std::string_view rest = line;
  if (!how.whole) {
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    rest.remove_suffix(rest.size() - std::min(rest.find_last_not_of(" \t") + 1, rest.size()));
  }
  const std::size_t count = how.variables.size();
  for (std::size_t v = 0; v < count; ++v) {
    if (v + 1 == count || how.whole) {
      fields[v].emplace_back(v == 0 || !how.whole ? rest : std::string_view());
      rest = {};
      continue;
    }
    const std::size_t blank = std::min(rest.find_first_of(" \t"), rest.size());
    const std::size_t unknown = rest.find(kUnknown);
    if (unknown < blank) {
      fields[v].emplace_back(rest.substr(0, unknown + 1));
      for (++v; v < count; ++v)
        fields[v].push_back(unknown_.front());
      return;
    }
    fields[v].emplace_back(rest.substr(0, blank));
    rest.remove_prefix(blank);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  }
}

// A long list read stays whole: each variable takes its field of each
// line.
void ModuleScripts::Reading::read_fields(const Call& call, const std::vector<std::string>& lines,
                                         Loop& read) {
  const Splitting how = splitting(call);
  const std::size_t count = how.variables.size();
  std::vector<std::vector<std::string>> fields(count);
  for (const std::string& line : lines) {
    if (!how.known || !afford(line.size()))
      break;
    const auto list = list_of(line);
    if (!list) {
      split_line(line, how, fields);
      continue;
    }
    for (std::size_t v = 0; v < count; ++v) {
      LongList field = *list;
      field.field = v;
      field.fields = count;
      field.raw = how.raw;
      field.whole = how.whole;
      fields[v].push_back(list->field || list->words ? unknown_.front() : list_marker(field));
    }
  }
  // Each line a round, where a loop reads these alone.
  const bool rounds = read.variables.empty() && how.known && lines != unknown_ &&
                      lines.size() <= kMostRounds &&
                      std::all_of(fields.begin(), fields.end(),
                                  [&](const auto& each) { return each.size() == lines.size(); });
  read.rounds.clear();
  for (std::size_t line = 0; rounds && line < lines.size(); ++line) {
    std::vector<std::string> round;
    for (std::size_t v = 0; v < count; ++v)
      round.push_back(fields[v][line]);
    read.rounds.push_back(std::move(round));
  }
  for (std::size_t v = 0; v < count; ++v) {
    std::vector<std::string> values =
        how.known && lines != unknown_ ? bounded(std::move(fields[v])) : unknown_;
    if (values.empty())
      values = {std::string()};
    read.variables.emplace_back(how.variables[v], std::move(values));
  }
}

// The list a form is the marker of, alone.
std::optional<ModuleScripts::Reading::LongList> ModuleScripts::Reading::list_of(
    std::string_view form) const {
  if (!starts_list(form) || form.back() != kList || form.size() < 4)
    return std::nullopt;
  const std::string_view number = form.substr(2, form.size() - 3);
  if (number.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const std::size_t index = std::stoul(std::string(number));
  if (index >= long_lists_.size())
    return std::nullopt;
  return long_lists_[index];
}

// A list's values split into words, as `for` splits its words.
std::optional<std::string> ModuleScripts::Reading::as_list_words(const std::string& form) {
  auto list = list_of(form);
  if (!list)
    return std::nullopt;
  list->words = true;
  return list_marker(*list);
}

// Past kMostNames lists, a list's values are worked out at run time.
std::string ModuleScripts::Reading::list_marker(LongList list) {
  if (long_lists_.size() >= kMostNames)
    return unknown_.front();
  long_lists_.push_back(list);
  return std::string{kUnknown, kList} + std::to_string(long_lists_.size() - 1) + kList;
}

void ModuleScripts::Reading::each_list_value(const std::string& form,
                                             const std::function<void(std::string)>& each) {
  const std::size_t at = form.find(std::string{kUnknown, kList});
  const std::size_t end = at == std::string::npos ? at : form.find(kList, at + 2);
  const auto list = end == std::string::npos
                        ? std::nullopt
                        : list_of(std::string_view(form).substr(at, end - at + 1));
  if (!list || !afford(list->text.size())) {
    each(without_lists(form));
    return;
  }
  const std::string before = form.substr(0, at);
  const std::string after = without_lists(form.substr(end + 1));
  Splitting how{
      .variables = std::vector<std::string>(list->fields), .raw = list->raw, .whole = list->whole};
  for (std::string line : lines_of(list->text)) {
    line = without_own_bytes(std::move(line));
    if (list->strip_tabs)
      line.erase(0, line.find_first_not_of('\t'));
    std::vector<std::string> values{line};
    if (list->field) {
      std::vector<std::vector<std::string>> fields(list->fields);
      split_line(std::move(line), how, fields);
      values = std::move(fields[*list->field]);
    }
    for (const std::string& value : values) {
      if (!list->words) {
        each(before + value + after);
        continue;
      }
      for (const std::string& word : split_fields(value))
        each(before + word + after);
    }
  }
}

// A path below $DESTDIR, or a relative one where the hook works in the
// image's folder.
bool ModuleScripts::Reading::writes_image(const std::vector<std::string>& forms) const {
  const bool relative_in_image = std::any_of(folders_.begin(), folders_.end(), in_image);
  return std::any_of(forms.begin(), forms.end(), [&](const std::string& form) {
    return in_image(form) || (relative_in_image && !form.empty() && !form.starts_with('/') &&
                              !form.starts_with(kUnknown));
  });
}

// The paths the forms name, a relative one in each folder the hook may work
// in.
std::vector<std::string> ModuleScripts::Reading::places(const std::vector<std::string>& forms) {
  std::vector<std::string> paths;
  for (const std::string& form : without_lists(forms)) {
    for (std::string& path : in_folders(form))
      paths.push_back(std::move(path));
  }
  return paths;
}

// The files the command's output is redirected to, or where that of the
// commands it is in goes: it writes there what it prints.
Landing ModuleScripts::Reading::output_place(const ShellCommand& command) {
  Landing own{.kind = Landing::Kind::Into};
  for (const Redirection& output : command.output) {
    for (std::string& path : places(forms(output.word, true))) {
      if (!names_no_file(path))
        own.forms.push_back(std::move(path));
    }
    own.word = output.word.data();
  }
  return own.forms.empty() ? output_to_ : own;
}

// What cp, install, rsync, tar, cpio and any other command write, below
// $DESTDIR or elsewhere, also run by find and xargs.
void ModuleScripts::Reading::write(const ShellCommand& command, const Call& call,
                                   const Upstream& upstream) {
  const std::string& name = call.name;
  if (copies_by_words(name, call))
    copy_words(name, with_input(arguments_of(call.arguments), command), call.word.data());
  else if (name == "find")
    find_runs(command, call);
  else if (name == "xargs")
    xargs_runs(command, call, upstream);
  else if (name == "tar")
    tar_writes(command, call, upstream);
  else if (name == "cpio")
    cpio_writes(command, call, upstream);
  else
    data_writes(command, call, upstream);
}

// A word that names the command's own input (/dev/stdin) names the files
// its input is read from.
std::vector<CommandWord> ModuleScripts::Reading::with_input(std::vector<CommandWord> words,
                                                            const ShellCommand& command) {
  std::vector<std::string> input;
  for (const Redirection& redirection : command.input) {
    if (redirection.op == "<" || redirection.op == "<>")
      input = copied_forms(redirection.word);
  }
  for (CommandWord& word : words) {
    if (word.forms.size() == 1 && is_one_of(word.forms.front(), kStandardInput))
      word.forms = input.empty() ? unknown_ : input;
  }
  return words;
}

// cp, install and rsync copy their sources to their target, mv moves them
// there, ln links them there (a hard link: the file's data, once more in
// the image's archive).
void ModuleScripts::Reading::copy_words(const std::string& name,
                                        const std::vector<CommandWord>& words, const void* word) {
  const auto copying = copying_words(name, words);
  if (!copying)
    return;
  const Landing landing{.forms = places(copying->target.forms),
                        .kind = copying->parents       ? Landing::Kind::Below
                                : copying->into_folder ? Landing::Kind::Folder
                                                       : Landing::Kind::Named,
                        .word = word};
  for (const CommandWord& source : copying->sources) {
    std::vector<std::string> forms = source.forms;
    // A link to a file of the image holds no bytes of its own there: the
    // image's archive keeps the data of a file's links once.
    if (name == "ln")
      std::erase_if(forms, [&](const std::string& form) { return writes_image({form}); });
    scripts_.add_copies(forms, word, false, copying->tree, landing, *this);
  }
}

namespace {

// Whether the name is that of a command copy_words reads.
bool copies_by_words(const CommandWord& name) {
  return name.forms.size() == 1 && (name.forms.front() == "cp" || name.forms.front() == "install" ||
                                    name.forms.front() == "rsync");
}

}  // namespace

// Each path find finds, below each path it starts from, is given to the
// commands of its -exec, which run as the hook would run them, with find's
// input and output.
void ModuleScripts::Reading::find_runs(const ShellCommand& command, const Call& call) {
  const FindWords find = find_words(call.arguments);
  const CommandWord found{found_paths(find), true};
  for (const std::vector<CommandWord>& run : find_commands(arguments_of(find.expression), found)) {
    if (exhausted())
      return;
    if (copies_by_words(run.front()))
      copy_words(run.front().forms.front(), std::vector<CommandWord>(run.begin() + 1, run.end()),
                 call.word.data());
    else
      run_made(command, call, run, true);
  }
}

// A command find or xargs runs, of words worked out already: a word of one
// plain form is its text, any other "${N}" of a frame whose parameters are
// the words (a word find or xargs makes many is the last, which moves no
// other). It runs as a command of the hook's, a shell's text, a function or
// any program, with the output of the find or xargs that runs it (xargs's
// input is its own).
void ModuleScripts::Reading::run_made(const ShellCommand& runner, const Call& call,
                                      const std::vector<CommandWord>& words, bool input) {
  ShellCommand run{.kind = ShellCommand::Kind::Simple, .output = runner.output};
  if (input)
    run.input = runner.input;
  std::vector<std::string_view> made;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::vector<std::string>& forms = words[i].forms;
    const bool text = forms.size() == 1 && is_plain(forms.front()) &&
                      forms.front().find(kList) == std::string::npos;
    std::string word =
        text ? std::string(made_word(forms.front())) : "\"${" + std::to_string(i + 1) + "}\"";
    afford(word.size());
    made.push_back(run_words_.insert({call.word.data(), std::move(word)}).first->second);
  }
  frames_.push_back({.calls = {words}});
  run_words(run, std::move(made), {}, {});
  frames_.pop_back();
}

// xargs runs its command with the items it reads: what the commands before
// it in a pipeline print, or its file's lines.
void ModuleScripts::Reading::xargs_runs(const ShellCommand& command, const Call& call,
                                        const Upstream& upstream) {
  const XargsWords xargs = xargs_words(arguments_of(call.arguments));
  if (xargs.command.empty())
    return;
  CommandWord items{.spread = true};
  if (xargs.input_file) {
    std::vector<std::string_view> texts;
    std::vector<std::string> printed;
    for (const std::string& form : without_lists(xargs.input_file->forms)) {
      const std::vector<std::string> paths = in_folders(form);
      if (const auto* lines = paths.size() == 1 ? listed(paths.front()) : nullptr) {
        printed.insert(printed.end(), lines->begin(), lines->end());
        continue;
      }
      const auto text = paths.size() == 1 ? path_text(paths.front()) : std::nullopt;
      if (!text) {
        texts.clear();
        items.forms = unknown_;
        break;
      }
      texts.push_back(*text);
    }
    if (items.forms.empty()) {
      if (!texts.empty())
        items.forms = text_lines(texts, false);
      items.forms.insert(items.forms.end(), printed.begin(), printed.end());
      items.forms = bounded(std::move(items.forms));
    }
  } else {
    items.forms = items_of(command, upstream);
  }
  const auto words = with_items(xargs, items, kMostWords);
  const CommandWord& name = xargs.command.front();
  if (!words) {
    unbounded(call.word.data(), false);
  } else if (copies_by_words(name)) {
    copy_words(name.forms.front(), std::vector<CommandWord>(words->begin() + 1, words->end()),
               call.word.data());
  } else {
    run_made(command, call, *words, false);
  }
}

// tar unpacking what `tar c` before it archives puts there each member
// whole, below the folder it unpacks into as below the one it was archived
// from; an archive of any other kind may hold what nothing bounds, as
// compressed data may unpack to any size. `tar c` writing its archive to a
// file puts its members' data there.
void ModuleScripts::Reading::tar_writes(const ShellCommand& command, const Call& call,
                                        const Upstream& upstream) {
  const TarWords tar = tar_words(arguments_of(call.arguments), kMostWords);
  if (tar.create) {
    Landing into = streamed(tar) ? output_place(command)
                                 : Landing{.forms = places(tar.file->forms),
                                           .kind = Landing::Kind::Into,
                                           .word = call.word.data()};
    if (!into.forms.empty())
      archived(tar, call.word.data(), into);
    return;
  }
  if (!tar.extract)
    return;
  const Landing landing{
      .forms = places(tar.directory ? tar.directory->forms : std::vector<std::string>{"."}),
      .kind = Landing::Kind::Below,
      .word = call.word.data()};
  // A compound command before it that only changes folders and archives
  // puts there what its `tar c` commands archive, as if they wrote it there.
  if (streamed(tar) && command.input.empty() && upstream.size() == 1 &&
      upstream.front()->kind == ShellCommand::Kind::Block && archives_only(*upstream.front())) {
    in_upstream_folders([&] { walk_into(*upstream.front(), {}, landing); });
    return;
  }
  const auto source = upstream.size() == 1 ? call_of(*upstream.front()) : std::nullopt;
  const TarWords archive = source && source->name == "tar"
                               ? tar_words(arguments_of(source->arguments), kMostWords)
                               : TarWords{};
  if (!streamed(tar) || !command.input.empty() || !archive.create || !streamed(archive)) {
    unpacked(command, call, upstream, landing, streamed(tar) ? std::nullopt : tar.file);
    return;
  }
  in_upstream_folders([&] { archived(archive, call.word.data(), landing); });
}

// Relative names of what the commands before a command in a pipeline print
// or archive are those of the folders they work in.
void ModuleScripts::Reading::in_upstream_folders(const std::function<void()>& read) {
  const Lending folders(folders_, upstream_folders_);
  read();
}

// What `tar c` archives: each member whole, those the lines of its lists
// name among them (a relative one in the folder of the -C before the list),
// each below the folder of the -C before it; members of a list not kept, or
// that its words do not name, what nothing bounds.
void ModuleScripts::Reading::archived(const TarWords& tar, const void* word,
                                      const Landing& landing) {
  if (tar.listed) {
    scripts_.files_.unbounded(landing, this->word(word));
    return;
  }
  for (std::size_t i = 0; i < tar.members.size(); ++i) {
    const CommandWord& member = tar.members[i];
    for (std::size_t j = 0; j < member.forms.size(); ++j) {
      Landing below = landing;
      below.base = i < tar.bases.size() && j < tar.bases[i].size() ? tar.bases[i][j] : "";
      scripts_.add_copies({member.forms[j]}, word, false, true, below, *this);
    }
  }
  for (const TarWords::List& list : tar.lists) {
    std::vector<std::string_view> texts;
    for (const std::string& form : without_lists(list.file.forms)) {
      for (const std::string& path : in_folders(form)) {
        if (const auto text = path_text(path))
          texts.push_back(*text);
        else
          scripts_.files_.unbounded(landing, this->word(word));
      }
    }
    const std::vector<std::string> folders =
        list.directory ? without_lists(list.directory->forms) : std::vector<std::string>{""};
    for (const std::string& line : text_lines(texts, false)) {
      for (const std::string& folder : folders) {
        const bool relative = !folder.empty() && !line.starts_with('/');
        if (!afford(folder.size() + line.size()))
          return;
        Landing below = landing;
        below.base = relative ? folder : "";
        scripts_.add_copies({relative ? joined(folder + "/", line) : line}, word, false, true,
                            below, *this);
      }
    }
  }
}

// An archive unpacked (`tar x -f FILE`, `cpio -i`) puts where it unpacks at
// least its own bytes, and what a compressed one unpacks to, which nothing
// bounds; so does one read from what the commands before it print.
void ModuleScripts::Reading::unpacked(const ShellCommand& command, const Call& call,
                                      const Upstream& upstream, Landing landing,
                                      const std::optional<CommandWord>& file) {
  landing.kind = Landing::Kind::Folder;
  if (file)
    scripts_.add_copies(file->forms, call.word.data(), false, false, landing, *this);
  for (const Redirection& input : command.input) {
    if (input.op == "<" || input.op == "<>")
      scripts_.add_copies(copied_forms(input.word), input.word.data(), false, false, landing,
                          *this);
  }
  if (!upstream.empty())
    in_upstream_folders([&] { printed_data(upstream, landing); });
  scripts_.files_.unbounded(landing, word(call.word.data()));
}

// `cpio -p` copies each path it reads, a folder's files where they are
// read, below its folder as below the one it works in; `cpio -o` writing its
// archive to a file puts their data there.
void ModuleScripts::Reading::cpio_writes(const ShellCommand& command, const Call& call,
                                         const Upstream& upstream) {
  const CpioWords cpio = cpio_words(arguments_of(call.arguments));
  const void* word = call.word.data();
  if (cpio.extract && !cpio.create) {
    unpacked(
        command, call, upstream,
        {.forms = places(cpio.directory ? cpio.directory->forms : std::vector<std::string>{"."}),
         .word = word},
        cpio.file);
    return;
  }
  const Landing landing = cpio.target   ? Landing{.forms = places(cpio.target->forms), .word = word}
                          : cpio.create ? (cpio.file ? Landing{.forms = places(cpio.file->forms),
                                                               .kind = Landing::Kind::Into,
                                                               .word = word}
                                                     : output_place(command))
                                        : Landing{};
  if (landing.forms.empty())
    return;
  if (upstream.empty())
    scripts_.add_copies(items_of(command, upstream), word, false, false, landing, *this);
  else
    in_upstream_folders([&] {
      scripts_.add_copies(items_of(command, upstream), word, false, false, landing, *this);
    });
}

// The lines a command reads: what the commands before it in a pipeline
// print, or its input's.
std::vector<std::string> ModuleScripts::Reading::items_of(const ShellCommand& command,
                                                          const Upstream& upstream) {
  return !upstream.empty()        ? printed(upstream)
         : !command.input.empty() ? input_lines(command.input)
                                  : unknown_;
}

namespace {

// The path a form of a word names: an option's value ("--file=/opt/a"), a
// setting's ("if=/opt/a"), or the form itself; none for an option without
// a value.
std::optional<std::string> named_path(const std::string& form) {
  const std::size_t equals = form.find('=');
  const bool setting =
      equals != std::string::npos && form.find_first_of("/" + std::string(1, kUnknown)) > equals;
  if (setting)
    return form.substr(equals + 1);
  if (form.starts_with('-') && form != "-")
    return std::nullopt;
  return form;
}

}  // namespace

// A command the reading does not follow word by word (dd, gzip -c, tee, a
// program of the system's) that writes below $DESTDIR by a word (a path
// there, "of=$DESTDIR/x"), or writes its output to a file, may put there
// the data of each file its words and its input name, a folder with every
// file below it; so may the commands before it in a pipeline, whose output
// it reads, and it may read the paths they print. One that only prints what
// it reads (cat, grep, sed) writes only by its output, the data of the
// files it reads, those of the image among them; one that writes no file's
// data (mkdir, echo, ln -s) nothing.
void ModuleScripts::Reading::data_writes(const ShellCommand& command, const Call& call,
                                         const Upstream& upstream) {
  const Role role = role_of(call);
  if (role == Role::NoData)
    return;
  Landing landing = output_place(command);
  if (role == Role::Any) {
    std::vector<std::string> written = image_words(call.arguments);
    landing.forms.insert(landing.forms.end(), written.begin(), written.end());
    if (!written.empty())
      landing.word = call.word.data();
  }
  if (landing.forms.empty())
    return;
  landing.kind = Landing::Kind::Into;
  named_data(command, call, role == Role::Any, landing);
  if (upstream.empty())
    return;
  in_upstream_folders([&] {
    printed_data(upstream, landing);
    const std::vector<std::string> paths = printed(upstream);
    if (paths != unknown_)
      scripts_.add_copies(paths, call.word.data(), false, false, landing, *this);
  });
}

// Whether the command's output is that of streamed `tar c` commands alone,
// with `cd` and commands that print no file's data among them.
bool ModuleScripts::Reading::archives_only(const ShellCommand& command) {
  if (command.kind == ShellCommand::Kind::Block)
    return std::all_of(command.body.begin(), command.body.end(),
                       [&](const ShellCommand& each) { return archives_only(each); });
  const auto call = call_of(command);
  if (!call)
    return false;
  if (call->name == "tar") {
    const TarWords tar = tar_words(arguments_of(call->arguments), kMostWords);
    return tar.create && streamed(tar);
  }
  return call->name == "cd" || role_of(*call) == Role::NoData;
}

// The files whose data the commands of a pipeline print: what cat, gzip -c
// or a program print of the files their words name, what `tar c` and `cpio
// -o` archive; not what find, ls or echo print, which is no file's data.
void ModuleScripts::Reading::printed_data(const Upstream& upstream, const Landing& landing) {
  for (std::size_t i = 0; i < upstream.size(); ++i) {
    const auto source = call_of(*upstream[i]);
    if (!source || runs_commands(*source)) {
      walk_into(*upstream[i], {upstream.begin(), upstream.begin() + i}, landing);
      continue;
    }
    if (source->name == "tar") {
      const TarWords tar = tar_words(arguments_of(source->arguments), kMostWords);
      if (tar.create && streamed(tar))
        archived(tar, source->word.data(), landing);
      else if (!tar.create)
        named_data(*upstream[i], *source, true, landing);
      continue;
    }
    if (source->name == "cpio") {
      if (cpio_words(arguments_of(source->arguments)).create)
        scripts_.add_copies(items_of(*upstream[i], {upstream.begin(), upstream.begin() + i}),
                            source->word.data(), false, false, landing, *this);
      continue;
    }
    const Role role = role_of(*source);
    if (role != Role::NoData && !is_one_of(source->name, kPrintingNames))
      named_data(*upstream[i], *source, role == Role::Any, landing);
  }
}

// A command of a pipeline that runs others (a compound command, a
// function, a shell, find or xargs, a command named by a word the shell
// works out) is read again where what it prints goes to a file, as if its
// output were redirected there, in the folders the pipeline starts in.
void ModuleScripts::Reading::walk_into(const ShellCommand& command, const Upstream& upstream,
                                       const Landing& landing) {
  const Lending folders(folders_, kept_folders());
  const Lending output(output_to_, landing);
  walk(command, upstream);
}

bool ModuleScripts::Reading::runs_commands(const Call& call) const {
  const std::string_view name = file_name(call.name);
  return name == "find" || name == "xargs" || name == "eval" || name == "." || name == "source" ||
         name == "busybox" || name == "command" || name == "exec" || is_one_of(name, kShells) ||
         functions_.contains(call.name) ||
         std::any_of(kWrappers.begin(), kWrappers.end(),
                     [&](const Wrapper& wrapper) { return wrapper.name == name; });
}

std::vector<std::string> ModuleScripts::Reading::image_words(
    const std::vector<std::string_view>& words) {
  std::vector<std::string> written;
  for (const std::string_view word : words) {
    for (const std::string& form : forms(word)) {
      if (auto path = named_path(form)) {
        for (std::string& place : in_folders(*path)) {
          if (in_image(place))
            written.push_back(std::move(place));
        }
      }
    }
  }
  return written;
}

// The files the command's words name (outside the image, where it may
// write into it by them), and those its input is read from.
void ModuleScripts::Reading::named_data(const ShellCommand& command, const Call& call, bool tree,
                                        const Landing& landing) {
  for (const std::string_view word : call.arguments) {
    std::vector<std::string> paths;
    for (const std::string& form : copied_forms(word)) {
      auto path = named_path(form);
      if (path && !(tree && writes_image({*path})))
        paths.push_back(std::move(*path));
    }
    for (std::string& path : paths) {
      const bool folder = tree && path.starts_with('/');
      scripts_.add_copies({std::move(path)}, word.data(), false, folder, landing, *this);
    }
  }
  for (const Redirection& input : command.input) {
    if (input.op == "<" || input.op == "<>")
      scripts_.add_copies(copied_forms(input.word), input.word.data(), false, false, landing,
                          *this);
  }
}

void ModuleScripts::read(std::string_view script) {
  read(script, false);
}

void ModuleScripts::read_hook(std::string_view script) {
  read(script, true);
}

void ModuleScripts::read(std::string_view script, bool hook) {
  if (work_ > kMostWorkInAll) {
    give_up(script);
    return;
  }
  Reading reading(hook, file_text_, *this);
  const bool read = reading.read(script);
  work_ += reading.work();
  if (!read || reading.exhausted()) {
    give_up(script);
    return;
  }
  if (!reading.unreadable_modules)
    return;
  const std::vector<std::string> folders = named_folders(shell_logical_lines(script));
  if (folders.empty() || std::find(folders.begin(), folders.end(), "") != folders.end()) {
    every_module_ = true;
    return;
  }
  for (const std::string& folder : folders)
    add_folder(folder);
}

void ModuleScripts::read_command(const std::vector<std::string_view>& words, Reading& reading) {
  const std::string_view command = words.front();
  if (command == kAddFirmware) {
    if (!reading.hook() || words.size() < 2)
      return;
    for (const std::string& form : without_lists(reading.fields(words[1]).fields)) {
      if (!is_plain(form) || has_pattern(form) || firmware_.size() >= kMostNames)
        all_firmware_ = true;
      else
        firmware_.insert(form);
    }
    return;
  }
  if (command == kCopyFile || command == kCopyExec) {
    // copy_file's first word is what it copies for a log line. A value the
    // shell splits into fields copies its first, the rest naming where to,
    // which count too: which of them is which is not told. Where a word
    // before it, or one of no field, moves the source to another word, each
    // field of the words after may be it.
    const std::size_t source = command == kCopyFile ? 2 : 1;
    if (!reading.hook())
      return;
    bool moved = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (i > source && !moved)
        break;
      const auto made = reading.fields(words[i]);
      moved = moved || made.moves;
      if (i >= source || moved)
        add_copies(made.fields, words[i].data(), command == kCopyExec, false,
                   moved ? Landing{.forms = {kImageRoot}} : copied_to(words, source, reading),
                   reading);
    }
    return;
  }
  if (command == kEarlyImage || command == kAppendedImage) {
    // Its bytes go into the image's file beside the tree, once for each
    // word that names it.
    if (!reading.hook())
      return;
    for (std::size_t i = 1; i < words.size(); ++i) {
      Landing landing = Reading::anywhere_in_image(words[i].data());
      if (command == kEarlyImage)
        landing.forms = {kEarlyArchive};
      add_copies(reading.fields(words[i]).fields, words[i].data(), false, false, landing, reading);
    }
    return;
  }
  if (command == kCopyFolder) {
    if (words.size() < 2)
      return;
    std::vector<std::string> folders = reading.forms(words[1]);
    // The shell of a hook hands copy_modules_dir a pattern unexpanded, and
    // its test for a folder fails: counted as unreadable all the same.
    if (std::any_of(folders.begin(), folders.end(), [&](const std::string& form) {
          return !is_plain(form) || (reading.hook() && has_pattern(form));
        })) {
      reading.unreadable_modules = reading.unreadable_modules || reading.hook();
      return;
    }
    std::vector<std::string> left_out;
    for (std::size_t i = 2; i < words.size(); ++i) {
      // A pattern that is not plain leaves out less, never more.
      for (const std::string& pattern : reading.forms(words[i])) {
        if (is_plain(pattern))
          left_out.push_back(pattern.ends_with(".ko") ? pattern + "*" : pattern);
      }
    }
    for (std::string& folder : folders) {
      while (folder.ends_with('/'))
        folder.pop_back();
      keep_folder(std::move(folder), left_out);
    }
    return;
  }
  // force_load's words after the first are the module's options.
  const std::size_t end =
      command == "force_load" ? std::min<std::size_t>(words.size(), 2) : words.size();
  for (std::size_t i = 1; i < end; ++i) {
    if (const auto quoted = quoted_pattern(words[i]))
      add_name(modprobe_normal(*quoted));
    else
      add_names(without_lists(reading.fields(words[i]).fields), reading);
  }
}

// A name that is not plain, a pattern or a path cannot be read: in a hook it
// is counted on the safe side; in hook-functions it comes from a caller.
void ModuleScripts::add_names(const std::vector<std::string>& forms, Reading& reading) {
  for (const std::string& name : forms) {
    if (!is_plain(name) || name.find_first_of("*?[/") != std::string::npos) {
      reading.unreadable_modules = reading.unreadable_modules || reading.hook();
      continue;
    }
    if (name.starts_with('-') || name.empty())
      continue;
    add_name(modprobe_name(name));
  }
}

void ModuleScripts::add_name(std::string name) {
  if (names_.size() >= kMostNames) {
    every_module_ = true;
    return;
  }
  names_.insert(std::move(name));
}

// Where copy_file and copy_exec put the file at words[source]: the path the
// word after it names in the image, or its own path there.
Landing ModuleScripts::copied_to(const std::vector<std::string_view>& words, std::size_t source,
                                 Reading& reading) {
  if (words.size() <= source + 1)
    return {.forms = {kImageRoot}};
  Landing landing{.kind = Landing::Kind::Named, .word = words[source + 1].data()};
  for (const std::string& form : without_lists(reading.fields(words[source + 1]).fields))
    landing.forms.push_back(kImageRoot + (form.starts_with('/') ? "" : "/") + form);
  return landing;
}

// Each form a word copies, each value of a long list it stands for.
void ModuleScripts::add_copies(const std::vector<std::string>& forms, const void* word,
                               bool program, bool tree, const Landing& landing, Reading& reading) {
  for (const std::string& form : forms) {
    if (form.find(kList) == std::string::npos) {
      add_copy(form, word, program, tree, landing, reading);
      continue;
    }
    reading.each_list_value(form, [&](std::string value) {
      add_copy(std::move(value), word, program, tree, landing, reading);
    });
  }
}

// An empty word names no file: copy_file finds none there. A relative path
// is one in each folder the hook may work in; where its files land below a
// folder, they land at the path below the folder it works in.
void ModuleScripts::add_copy(std::string form, const void* word, bool program, bool tree,
                             const Landing& landing, Reading& reading) {
  if (form.empty() || landing.forms.empty())
    return;
  const bool relative = !form.starts_with('/') && !form.starts_with(kUnknown);
  std::string_view own = form;
  while (own.starts_with("./"))
    own.remove_prefix(2);
  for (const std::string& path : reading.in_folders(form)) {
    if (path.empty() || path == kImageRoot || reading.exhausted() || files_.overflowed())
      continue;
    Landing here = landing;
    if (relative && here.base.empty() && path.size() > own.size() &&
        path.ends_with("/" + std::string(own)))
      here.base = path.substr(0, path.size() - own.size() - 1);
    reading.looked(files_.copy(path, here, reading.word(word), program, tree));
  }
  every_file_ = every_file_ || files_.overflowed() || files_.image().size() >= kMostNames;
}

// Each module's path is matched against every folder and the names it
// leaves out: past kMostFolderPatterns, every module is taken.
void ModuleScripts::keep_folder(std::string path, const std::vector<std::string>& left_out) {
  folder_patterns_ += 1 + left_out.size();
  if (folder_patterns_ > kMostFolderPatterns) {
    every_module_ = true;
    return;
  }
  folders_.push_back({std::move(path), left_out});
}

// A script past the bound of work may add any module, any firmware where it
// names add_firmware and any file where it names a command that copies or
// $DESTDIR, where any command may write. What the other scripts named is
// let go only where all of it is counted.
void ModuleScripts::give_up(std::string_view script) {
  every_module_ = true;
  all_firmware_ = all_firmware_ || script.find(kAddFirmware) != std::string_view::npos;
  every_file_ = every_file_ || script.find(kImageVariable) != std::string_view::npos ||
                std::any_of(kCopying.begin(), kCopying.end(),
                            [&](auto name) { return names_command(script, name); });
  std::set<std::string, std::less<>>().swap(names_);
  if (all_firmware_)
    std::set<std::string>().swap(firmware_);
  if (every_file_)
    files_.forget_image();
}

// A folder's path has as many parts as the start of the module's path it
// matches, as the shell would expand it: "kernel/arch/*/crypto" matches
// "kernel/arch/x86/crypto".
bool ModuleScripts::takes(std::string_view path) const {
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& folder) {
    std::size_t end = 0;
    for (std::size_t parts = std::count(folder.path.begin(), folder.path.end(), '/') + 1; parts > 0;
         --parts) {
      end = path.find('/', end + (end > 0));
      if (end == std::string_view::npos)
        return false;
    }
    if (::fnmatch(folder.path.c_str(), std::string(path.substr(0, end)).c_str(), FNM_PATHNAME) != 0)
      return false;
    // find -name PATTERN -prune: a file or folder of that name anywhere below.
    std::string_view rest = path.substr(end + 1);
    while (!rest.empty()) {
      const std::size_t slash = std::min(rest.find('/'), rest.size());
      const std::string part(rest.substr(0, slash));
      rest.remove_prefix(std::min(slash + 1, rest.size()));
      for (const std::string& pattern : folder.left_out) {
        if (::fnmatch(pattern.c_str(), part.c_str(), 0) == 0)
          return false;
      }
    }
    return true;
  });
}

}  // namespace tevra_installer
