#include "core/archive/module_scripts.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

namespace tevra_installer {
namespace {

constexpr std::string_view kCopyFolder = "copy_modules_dir";
constexpr std::array<std::string_view, 2> kAddModules = {"manual_add_modules", "force_load"};
constexpr std::string_view kAddFirmware = "add_firmware";
// auto_add_modules gathers the modules it names so: modules="$modules a b".
constexpr std::string_view kGathered = "modules=\"$modules";
// How a hook names the kernel's modules folder: mkinitramfs exports
// MODULESDIR, and /lib/modules/$version is the same.
constexpr std::string_view kModulesVariable = "MODULESDIR";
constexpr std::string_view kModulesFolder = "/lib/modules/";

// The script's lines with their continuations joined, without comments.
std::vector<std::string> logical_lines(std::string_view script) {
  std::vector<std::string> lines;
  std::string line;
  while (!script.empty()) {
    const std::size_t end = std::min(script.find('\n'), script.size());
    std::string_view part = script.substr(0, end);
    script.remove_prefix(std::min(end + 1, script.size()));
    const bool continued = part.ends_with('\\');
    if (continued)
      part.remove_suffix(1);
    line += part;
    if (continued && !script.empty()) {
      line += ' ';
      continue;
    }
    const std::size_t start = line.find_first_not_of(" \t");
    std::size_t comment = line.find('#');
    while (comment != std::string::npos && comment > 0 && line[comment - 1] != ' ' &&
           line[comment - 1] != '\t')
      comment = line.find('#', comment + 1);
    if (start != std::string::npos && start != comment)
      lines.push_back(line.substr(0, comment));
    line.clear();
  }
  return lines;
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    words.emplace_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

// A word as the shell hands it over, its quotes taken off; none where the
// shell would work it out.
std::optional<std::string> literal(const std::string& word) {
  if (word.find_first_of("$`(){}") != std::string::npos)
    return std::nullopt;
  std::string text;
  std::copy_if(word.begin(), word.end(), std::back_inserter(text),
               [](char c) { return c != '\'' && c != '"'; });
  if (text.empty())
    return std::nullopt;
  return text;
}

bool has_pattern(std::string_view word) {
  return word.find_first_of("*?[") != std::string_view::npos;
}

bool ends_command(const std::string& word) {
  return word == ";" || word == ";;" || word == "&&" || word == "||" || word == "|" ||
         word == "&" || word == ")" || word == "fi" || word == "done" || word == "esac";
}

std::string without_semicolons(std::string word) {
  while (word.ends_with(';'))
    word.pop_back();
  return word;
}

// modprobe's name of a module: "sd-mod.ko" is "sd_mod".
std::string modprobe_name(std::string name) {
  name = name.substr(0, name.find(".ko"));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word with each use of the variable ("$name", "${name}") replaced by
// the value; none where it has no use of it.
std::optional<std::string> with_value(std::string_view word, std::string_view name,
                                      std::string_view value) {
  std::string text;
  bool used = false;
  while (!word.empty()) {
    const std::size_t at = std::min(word.find('$'), word.size());
    text += word.substr(0, at);
    word.remove_prefix(at);
    if (word.empty())
      break;
    const std::string_view rest = word.substr(1);
    std::size_t length = 0;
    if (rest.starts_with('{') && rest.substr(1).starts_with(name) &&
        rest.substr(1 + name.size()).starts_with('}'))
      length = name.size() + 3;
    else if (rest.starts_with(name) &&
             (rest.size() == name.size() || !is_name_character(rest[name.size()])))
      length = name.size() + 1;
    text += length ? value : word.substr(0, 1);
    word.remove_prefix(length ? length : 1);
    used = used || length;
  }
  return used ? std::optional(text) : std::nullopt;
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

}  // namespace

// Where a reading stands: the loops it is in, innermost last, each a `for`
// loop's variable with the plain words it takes, none where they are not
// plain, or nothing for a loop of another kind; a `for` whose `do` is still
// to come; and whether a hook gave a word that could not be read where a
// module or a folder of them is taken.
struct ModuleScripts::Reading {
  struct Loop {
    std::string variable;
    std::optional<std::vector<std::string>> words;
  };
  bool hook = false;
  std::vector<std::optional<Loop>> loops;
  std::optional<Loop> pending;
  bool unreadable_modules = false;

  // The plain words a word stands for, the loops' variables put in; none
  // where the shell would work it out otherwise.
  std::optional<std::vector<std::string>> expanded(const std::string& word) const {
    std::vector<std::string> words{word};
    for (auto loop = loops.rbegin(); loop != loops.rend(); ++loop) {
      if (!*loop)
        continue;
      std::vector<std::string> next;
      for (std::string& text : words) {
        if (!with_value(text, (*loop)->variable, {})) {
          next.push_back(std::move(text));
          continue;
        }
        if (!(*loop)->words)
          return std::nullopt;
        for (const std::string& value : *(*loop)->words)
          next.push_back(*with_value(text, (*loop)->variable, value));
      }
      words = std::move(next);
    }
    std::vector<std::string> plain;
    for (const std::string& text : words) {
      auto found = literal(text);
      if (!found)
        return std::nullopt;
      plain.push_back(std::move(*found));
    }
    return plain;
  }
};

void ModuleScripts::read(std::string_view script) {
  read(script, false);
}

void ModuleScripts::read_hook(std::string_view script) {
  read(script, true);
}

void ModuleScripts::read(std::string_view script, bool hook) {
  Reading reading{.hook = hook};
  const std::vector<std::string> lines = logical_lines(script);
  for (const std::string& line : lines) {
    const std::vector<std::string> words = words_of(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      const std::string bare = without_semicolons(word);
      if (hook && word == "for" && i + 1 < words.size()) {
        Reading::Loop loop{.variable = without_semicolons(words[++i]), .words = std::nullopt};
        if (i + 1 < words.size() && words[i + 1] == "in") {
          loop.words.emplace();
          for (i += 2; i < words.size() && words[i] != "do" && words[i] != ";"; ++i) {
            const auto values = reading.expanded(without_semicolons(words[i]));
            if (!values || std::any_of(values->begin(), values->end(), has_pattern))
              loop.words.reset();
            else if (loop.words)
              loop.words->insert(loop.words->end(), values->begin(), values->end());
            if (words[i].ends_with(';'))
              break;
          }
          if (i < words.size() && words[i] == "do")
            --i;
        }
        reading.pending = std::move(loop);
        continue;
      }
      if (hook && (bare == "do" || bare == "done")) {
        if (bare == "do")
          reading.loops.push_back(std::exchange(reading.pending, std::nullopt));
        else if (!reading.loops.empty())
          reading.loops.pop_back();
        continue;
      }
      const bool gathered = word == kGathered;
      if (!gathered && word != kCopyFolder && word != kAddFirmware &&
          std::find(kAddModules.begin(), kAddModules.end(), word) == kAddModules.end())
        continue;
      // The command and its arguments, up to what ends it.
      std::vector<std::string> command{word};
      for (++i; i < words.size() && !ends_command(words[i]); ++i) {
        const bool last = words[i].ends_with(';') || (gathered && words[i].ends_with('"'));
        command.push_back(without_semicolons(words[i]));
        if (last)
          break;
      }
      // What ended it may close a loop.
      if (i < words.size() && ends_command(words[i]))
        --i;
      read_command(command, reading);
    }
  }
  if (!reading.unreadable_modules)
    return;
  const std::vector<std::string> folders = named_folders(lines);
  if (folders.empty() || std::find(folders.begin(), folders.end(), "") != folders.end()) {
    every_module_ = true;
    return;
  }
  for (const std::string& folder : folders)
    add_folder(folder);
}

void ModuleScripts::read_command(const std::vector<std::string>& words, Reading& reading) {
  const std::string& command = words.front();
  // The words a word stands for: in a hook, with its loops' variables put
  // in, none where it is not plain; in hook-functions, none where it needs
  // the shell.
  const auto words_for = [&](const std::string& word) -> std::optional<std::vector<std::string>> {
    if (reading.hook)
      return reading.expanded(word);
    auto found = literal(word);
    return found ? std::optional(std::vector{*found}) : std::nullopt;
  };
  // The plain words of an argument that names modules, a folder or firmware;
  // none in a hook where it is not plain (a pattern the shell would expand
  // where the hook runs is not), nothing in hook-functions.
  const auto plain = [&](std::size_t i) -> std::optional<std::vector<std::string>> {
    if (i >= words.size())
      return std::vector<std::string>{};
    auto found = words_for(words[i]);
    if (!reading.hook)
      return found.value_or(std::vector<std::string>{});
    if (found && std::any_of(found->begin(), found->end(), has_pattern))
      return std::nullopt;
    return found;
  };
  if (command == kAddFirmware) {
    if (!reading.hook)
      return;
    const auto names = plain(1);
    if (!names)
      all_firmware_ = true;
    else
      firmware_.insert(names->begin(), names->end());
    return;
  }
  if (command == kCopyFolder) {
    const auto folders = plain(1);
    if (!folders) {
      reading.unreadable_modules = true;
      return;
    }
    std::vector<std::string> left_out;
    for (std::size_t i = 2; i < words.size(); ++i) {
      // A pattern that is not plain leaves out less, never more.
      for (const std::string& pattern : words_for(words[i]).value_or(std::vector<std::string>{}))
        left_out.push_back(pattern.ends_with(".ko") ? pattern + "*" : pattern);
    }
    for (std::string folder : *folders) {
      while (folder.ends_with('/'))
        folder.pop_back();
      folders_.push_back({std::move(folder), left_out});
    }
    return;
  }
  // force_load's words after the first are the module's options.
  const std::size_t end =
      command == "force_load" ? std::min<std::size_t>(words.size(), 2) : words.size();
  for (std::size_t i = 1; i < end; ++i) {
    const auto names = plain(i);
    if (!names) {
      reading.unreadable_modules = true;
      continue;
    }
    for (const std::string& name : *names) {
      if (name.starts_with('-'))
        continue;
      if (name.find_first_of("*?[/") == std::string::npos)
        names_.insert(modprobe_name(name));
      else if (reading.hook)
        reading.unreadable_modules = true;
    }
  }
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
