#include "core/archive/module_scripts.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

namespace tevra_installer {
namespace {

constexpr std::string_view kCopyFolder = "copy_modules_dir";
constexpr std::array<std::string_view, 2> kAddModules = {"manual_add_modules", "force_load"};
constexpr std::string_view kAddFirmware = "add_firmware";
constexpr std::string_view kCopyFile = "copy_file";
constexpr std::string_view kCopyExec = "copy_exec";
// auto_add_modules gathers the modules it names so: modules="$modules a b".
constexpr std::string_view kGathered = "modules=\"$modules";
// How a hook names the kernel's modules folder: mkinitramfs exports
// MODULESDIR, and /lib/modules/$version is the same.
constexpr std::string_view kModulesVariable = "MODULESDIR";
constexpr std::string_view kModulesFolder = "/lib/modules/";
// In a form of a word, what the shell works out at run time: a byte no path
// of a system holds.
constexpr char kUnknown = '\x01';
constexpr std::string_view kPatternCharacters = "*?[";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_character(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_name(std::string_view word) {
  return !word.empty() && is_name_start(word.front()) &&
         std::all_of(word.begin(), word.end(), is_name_character);
}

// The end of the token that starts at `at`, as the shell reads it: a quoted
// text, a $(...), ${...} or `...` with all that nests in it, an escaped byte,
// or one byte. A token the line ends before it is closed ends with the line.
std::size_t token_end(std::string_view line, std::size_t at) {
  // What each construct still open waits for, the innermost last.
  std::string closers;
  std::size_t i = at;
  do {
    if (i >= line.size())
      return line.size();
    const char c = line[i];
    const char waiting = closers.empty() ? '\0' : closers.back();
    if (waiting == '\'') {
      if (c == '\'')
        closers.pop_back();
      ++i;
    } else if (c == '\\') {
      i += 2;
    } else if (waiting != '\0' && c == waiting) {
      closers.pop_back();
      ++i;
    } else if (waiting == '`') {
      ++i;
    } else if (c == '$' && i + 1 < line.size() && (line[i + 1] == '(' || line[i + 1] == '{')) {
      closers.push_back(line[i + 1] == '(' ? ')' : '}');
      i += 2;
    } else if (c == '"' || c == '`' || (c == '\'' && waiting != '"')) {
      closers.push_back(c);
      ++i;
    } else {
      if (c == '(' && waiting == ')')
        closers.push_back(')');
      ++i;
    }
  } while (!closers.empty());
  return std::min(i, line.size());
}

// Where the line's comment begins: a "#" that starts a word outside quotes.
std::size_t comment_at(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); i = token_end(line, i)) {
    if (line[i] == '#' && (i == 0 || is_blank(line[i - 1])))
      return i;
  }
  return std::string_view::npos;
}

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
    const std::size_t comment = comment_at(line);
    line.resize(std::min(comment, line.size()));
    if (line.find_first_not_of(" \t") != std::string::npos)
      lines.push_back(std::move(line));
    line.clear();
  }
  return lines;
}

// The words of a line as the shell splits them: at blanks outside quotes and
// what the shell works out.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_blank(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i]))
      i = token_end(line, i);
    words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool has_pattern(std::string_view word) {
  return word.find_first_of(kPatternCharacters) != std::string_view::npos;
}

bool is_plain(std::string_view form) {
  return form.find(kUnknown) == std::string_view::npos;
}

bool ends_command(std::string_view word) {
  return word == ";" || word == ";;" || word == "&&" || word == "||" || word == "|" ||
         word == "&" || word == ")" || word == "fi" || word == "done" || word == "esac";
}

std::string without_semicolons(std::string_view word) {
  while (word.ends_with(';'))
    word.remove_suffix(1);
  return std::string(word);
}

// modprobe's name of a module: "sd-mod.ko" is "sd_mod".
std::string modprobe_name(std::string name) {
  name = name.substr(0, name.find(".ko"));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A part of a word: plain text, a variable's value, or what the shell works
// out otherwise ($(...), $1, ${x#y}).
struct Part {
  enum class Kind { Text, Variable, Unknown };
  Kind kind;
  std::string text;
};

class Parts {
 public:
  void text(std::string_view text) {
    if (parts_.empty() || parts_.back().kind != Part::Kind::Text)
      parts_.push_back({Part::Kind::Text, {}});
    parts_.back().text += text;
  }
  void variable(std::string_view name) {
    parts_.push_back({Part::Kind::Variable, std::string(name)});
  }
  void unknown() {
    if (parts_.empty() || parts_.back().kind != Part::Kind::Unknown)
      parts_.push_back({Part::Kind::Unknown, {}});
  }
  std::vector<Part> take() { return std::move(parts_); }

 private:
  std::vector<Part> parts_;
};

// A "$" expansion at `at`: what it is, and where it ends.
std::size_t dollar_part(std::string_view word, std::size_t at, Parts& parts) {
  const char next = word[at + 1];
  if (next == '(') {
    parts.unknown();
    return token_end(word, at);
  }
  if (next == '{') {
    const std::size_t end = token_end(word, at);
    const bool closed = word[end - 1] == '}' && end > at + 2;
    const std::string_view inside = word.substr(at + 2, end - at - 2 - (closed ? 1 : 0));
    if (closed && is_name(inside))
      parts.variable(inside);
    else
      parts.unknown();
    return end;
  }
  if (is_name_start(next)) {
    std::size_t end = at + 1;
    while (end < word.size() && is_name_character(word[end]))
      ++end;
    parts.variable(word.substr(at + 1, end - at - 1));
    return end;
  }
  if ((next >= '0' && next <= '9') ||
      std::string_view("@*#?$!-").find(next) != std::string_view::npos) {
    parts.unknown();
    return at + 2;
  }
  parts.text("$");
  return at + 1;
}

// The parts of a word, its quotes taken off.
std::vector<Part> parts_of(std::string_view word) {
  Parts parts;
  bool quoted = false;
  for (std::size_t i = 0; i < word.size();) {
    const char c = word[i];
    if (c == '\'' && !quoted) {
      const std::size_t close = std::min(word.find('\'', i + 1), word.size());
      parts.text(word.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      quoted = !quoted;
      ++i;
    } else if (c == '\\' && i + 1 < word.size()) {
      parts.text(word.substr(i + 1, 1));
      i += 2;
    } else if (c == '`') {
      parts.unknown();
      i = token_end(word, i);
    } else if (c == '$' && i + 1 < word.size()) {
      i = dollar_part(word, i, parts);
    } else {
      parts.text(word.substr(i, 1));
      ++i;
    }
  }
  return parts.take();
}

// The form followed by another, two unknown parts meeting as one.
std::string joined(const std::string& form, std::string_view more) {
  if (!form.empty() && form.back() == kUnknown && more.starts_with(kUnknown))
    more.remove_prefix(1);
  return form + std::string(more);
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

// What a copied word tells of the file; none where nothing of it is plain.
// A relative path's folder depends on where mkinitramfs runs the hook: only
// its end is told.
std::optional<CopiedFile> copied_file(const std::string& form, bool program) {
  const std::size_t first = form.find(kUnknown);
  if (first == std::string::npos) {
    if (form.starts_with('/'))
      return CopiedFile{.path = form, .program = program};
    if (has_pattern(form))
      return std::nullopt;
    return CopiedFile{.whole = false, .ending = "/" + form, .program = program};
  }
  std::string_view start = std::string_view(form).substr(0, first);
  start = start.substr(0, std::min(start.find_first_of(kPatternCharacters), start.size()));
  const std::size_t folder_end = start.rfind('/');
  std::string folder(folder_end == std::string_view::npos ? std::string_view()
                                                          : start.substr(0, folder_end));
  if (!start.starts_with('/'))
    folder.clear();
  const std::string_view end = std::string_view(form).substr(form.rfind(kUnknown) + 1);
  std::string ending;
  if (const std::size_t slash = end.find('/'); slash != std::string_view::npos && !has_pattern(end))
    ending = end.substr(slash);
  if (folder.empty() && ending.empty())
    return std::nullopt;
  return CopiedFile{
      .path = std::move(folder), .whole = false, .ending = ending, .program = program};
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
// loop's variable with the forms of the words it takes, or nothing for a
// loop of another kind; a `for` whose `do` is still to come; whether a hook
// gave a word that could not be read where a module or a folder of them is
// taken; and, in a hook, the values it assigns each variable. A form is a
// word with kUnknown where the shell works a part out at run time.
class ModuleScripts::Reading {
 public:
  struct Loop {
    std::string variable;
    std::vector<std::string> words;
  };

  Reading(bool hook, const std::vector<std::string>& lines) : hook_(hook) {
    if (hook)
      find_assignments(lines);
  }

  bool hook() const { return hook_; }
  bool exhausted() const { return work_ > kMostWork; }
  std::size_t work() const { return work_; }

  // The forms a word stands for: each variable's values put in, at most
  // kMostWords of them; past that its variables are worked out at run time.
  std::vector<std::string> forms(std::string_view word) { return forms(word, true); }

  // What a `for` loop takes from its words: each form split into fields, as
  // the shell splits a variable's value; a pattern stays as it is, for what
  // it matches.
  std::vector<std::string> loop_words(const std::vector<std::string>& words) {
    std::vector<std::string> fields;
    for (const std::string& word : words) {
      for (const std::string& form : forms(word)) {
        std::size_t at = 0;
        while (at < form.size()) {
          const std::size_t end = std::min(form.find_first_of(" \t\n", at), form.size());
          if (end > at)
            fields.push_back(form.substr(at, end - at));
          at = end + 1;
        }
      }
    }
    sort_unique(fields);
    if (fields.size() > kMostWords)
      fields = {std::string(1, kUnknown)};
    return fields;
  }

  std::vector<std::optional<Loop>> loops;
  std::optional<Loop> pending;
  bool unreadable_modules = false;

 private:
  // What the hook assigns a variable: the words of its assignments, none
  // where it reads it or loops over it (outside the loop, its value is the
  // last word's or what the loop's body made of it).
  struct Assigned {
    std::vector<std::string> words;
    bool unknown = false;
    bool evaluating = false;
    std::optional<std::vector<std::string>> forms;
  };

  void find_assignments(const std::vector<std::string>& lines);
  const std::vector<std::string>& values_of(std::string_view name, bool in_loops);
  std::vector<std::string> forms(std::string_view word, bool in_loops);
  // Counts the bytes of forms about to be made; whether the work allows
  // them.
  bool afford(std::size_t bytes) {
    work_ += bytes / kBytesOfWord;
    return !exhausted();
  }

  bool hook_;
  std::map<std::string, Assigned, std::less<>> assigned_;
  std::size_t work_ = 0;
  // The values being worked out, each inside the last.
  std::size_t depth_ = 0;
  const std::vector<std::string> unknown_{std::string(1, kUnknown)};
};

// Every word "NAME=value" counts as an assignment, wherever it stands: a
// value too many leaves a name less plain, never more.
void ModuleScripts::Reading::find_assignments(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::vector<std::string_view> words = words_of(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string_view word = words[i];
      if ((word == "for" || word == "read" || word == "getopts") && i + 1 < words.size()) {
        for (std::size_t j = i + 1; j < words.size() && !ends_command(words[j]); ++j) {
          const std::string name = without_semicolons(words[j]);
          if (is_name(name))
            assigned_[name].unknown = true;
          if (word == "for" || words[j].ends_with(';'))
            break;
        }
        continue;
      }
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos || equals == 0)
        continue;
      const std::string_view name = word.substr(0, equals);
      if (name.ends_with('+') && is_name(name.substr(0, name.size() - 1)))
        assigned_[std::string(name.substr(0, name.size() - 1))].unknown = true;
      else if (is_name(name))
        assigned_[std::string(name)].words.push_back(without_semicolons(word.substr(equals + 1)));
    }
  }
}

const std::vector<std::string>& ModuleScripts::Reading::values_of(std::string_view name,
                                                                  bool in_loops) {
  if (!hook_)
    return unknown_;
  if (in_loops) {
    // A damaged hook may open loops it never closes: each looked in is work.
    work_ += loops.size();
    for (auto loop = loops.rbegin(); loop != loops.rend(); ++loop) {
      if (*loop && (*loop)->variable == name)
        return (*loop)->words;
    }
  }
  const auto found = assigned_.find(name);
  if (found == assigned_.end())
    return unknown_;
  Assigned& assigned = found->second;
  if (assigned.unknown || assigned.evaluating)
    return unknown_;
  // Deeper, the value is worked out at run time, as it is met again at a
  // lesser depth.
  if (depth_ >= kDeepest)
    return unknown_;
  if (!assigned.forms) {
    // Wherever the hook assigns it, what loops it is in have ended or not
    // begun: their variables are worked out then.
    assigned.evaluating = true;
    ++depth_;
    std::vector<std::string> values;
    for (const std::string& word : assigned.words) {
      const std::vector<std::string> more = forms(word, false);
      values.insert(values.end(), more.begin(), more.end());
    }
    sort_unique(values);
    if (values.size() > kMostWords)
      values = unknown_;
    --depth_;
    assigned.evaluating = false;
    assigned.forms = std::move(values);
  }
  return *assigned.forms;
}

// A form may grow as long as all of its values: the bytes made count too.
std::vector<std::string> ModuleScripts::Reading::forms(std::string_view word, bool in_loops) {
  std::vector<std::string> forms{std::string()};
  for (const Part& part : parts_of(word)) {
    if (part.kind == Part::Kind::Text) {
      if (!afford(forms.size() * part.text.size()))
        return unknown_;
      for (std::string& form : forms)
        form += part.text;
      continue;
    }
    const std::vector<std::string>& values =
        part.kind == Part::Kind::Variable ? values_of(part.text, in_loops) : unknown_;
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
  const std::vector<std::string> lines = logical_lines(script);
  Reading reading(hook, lines);
  for (const std::string& line : lines) {
    if (reading.exhausted())
      break;
    const std::vector<std::string_view> words = words_of(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string_view word = words[i];
      const std::string bare = without_semicolons(word);
      if (hook && word == "for" && i + 1 < words.size()) {
        Reading::Loop loop{.variable = without_semicolons(words[++i]), .words = {}};
        std::vector<std::string> listed;
        if (i + 1 < words.size() && words[i + 1] == "in") {
          for (i += 2; i < words.size() && words[i] != "do" && words[i] != ";"; ++i) {
            listed.push_back(without_semicolons(words[i]));
            if (words[i].ends_with(';'))
              break;
          }
          if (i < words.size() && words[i] == "do")
            --i;
        } else {
          // "for x; do" takes the positional parameters.
          listed.push_back("$@");
        }
        loop.words = reading.loop_words(listed);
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
      std::vector<std::string> command;
      if (word.starts_with(kGathered)) {
        // The names inside the quotes, to the word that closes them.
        command = {"manual_add_modules", std::string(word.substr(kGathered.size()))};
        for (; !command.back().ends_with('"') && i + 1 < words.size(); ++i)
          command.emplace_back(words[i + 1]);
        if (command.back().ends_with('"'))
          command.back().pop_back();
        for (std::string& names : command)
          std::replace(names.begin(), names.end(), '\t', ' ');
        std::vector<std::string> split{command.front()};
        for (std::size_t n = 1; n < command.size(); ++n) {
          for (const std::string_view name : words_of(command[n]))
            split.emplace_back(name);
        }
        read_command(split, reading);
        continue;
      }
      if (word != kCopyFolder && word != kAddFirmware && word != kCopyFile && word != kCopyExec &&
          std::find(kAddModules.begin(), kAddModules.end(), word) == kAddModules.end())
        continue;
      // The command and its arguments, up to what ends it.
      command = {std::string(word)};
      for (++i; i < words.size() && !ends_command(words[i]); ++i) {
        command.push_back(without_semicolons(words[i]));
        if (words[i].ends_with(';'))
          break;
      }
      // What ended it may close a loop.
      if (i < words.size() && ends_command(words[i]))
        --i;
      read_command(command, reading);
    }
  }
  work_ += reading.work();
  if (reading.exhausted()) {
    give_up(script);
    return;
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
  if (command == kAddFirmware) {
    if (!reading.hook() || words.size() < 2)
      return;
    for (const std::string& form : reading.forms(words[1])) {
      if (!is_plain(form) || has_pattern(form) || firmware_.size() >= kMostNames)
        all_firmware_ = true;
      else
        firmware_.insert(form);
    }
    return;
  }
  if (command == kCopyFile || command == kCopyExec) {
    // copy_file's first word is what it copies for a log line.
    const std::size_t source = command == kCopyFile ? 2 : 1;
    if (reading.hook() && source < words.size())
      add_copy(words[source], command == kCopyExec, reading);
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
  for (std::size_t i = 1; i < end; ++i)
    add_names(reading.forms(words[i]), reading);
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
    if (names_.size() >= kMostNames) {
      every_module_ = true;
      return;
    }
    names_.insert(modprobe_name(name));
  }
}

void ModuleScripts::add_copy(const std::string& word, bool program, Reading& reading) {
  for (const std::string& form : reading.forms(word)) {
    auto copied = copied_file(form, program);
    if (!copied) {
      unknown_copy_ = true;
      unknown_program_ = unknown_program_ || program;
    } else if (copies_.size() >= kMostNames) {
      every_file_ = true;
    } else {
      copies_.insert(std::move(*copied));
    }
  }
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
// names add_firmware and any file where it names copy_file or copy_exec.
// What the other scripts named is let go only where all of it is counted.
void ModuleScripts::give_up(std::string_view script) {
  every_module_ = true;
  all_firmware_ = all_firmware_ || script.find(kAddFirmware) != std::string_view::npos;
  every_file_ = every_file_ || script.find(kCopyFile) != std::string_view::npos ||
                script.find(kCopyExec) != std::string_view::npos;
  std::set<std::string, std::less<>>().swap(names_);
  if (all_firmware_)
    std::set<std::string>().swap(firmware_);
  if (every_file_)
    std::set<CopiedFile>().swap(copies_);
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
