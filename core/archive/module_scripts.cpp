#include "core/archive/module_scripts.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

namespace tevra_installer {
namespace {

constexpr std::string_view kCopyFolder = "copy_modules_dir";
constexpr std::array<std::string_view, 2> kAddModules = {"manual_add_modules", "force_load"};
// auto_add_modules gathers the modules it names so: modules="$modules a b".
constexpr std::string_view kGathered = "modules=\"$modules";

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

bool ends_command(const std::string& word) {
  return word == ";" || word == ";;" || word == "&&" || word == "||" || word == "|" ||
         word == "&" || word == ")" || word == "fi" || word == "done" || word == "esac";
}

// modprobe's name of a module: "sd-mod.ko" is "sd_mod".
std::string modprobe_name(std::string name) {
  name = name.substr(0, name.find(".ko"));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

}  // namespace

void ModuleScripts::read(std::string_view script) {
  for (const std::string& line : logical_lines(script)) {
    const std::vector<std::string> words = words_of(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      const bool gathered = word == kGathered;
      if (!gathered && word != kCopyFolder &&
          std::find(kAddModules.begin(), kAddModules.end(), word) == kAddModules.end())
        continue;
      // The command and its arguments, up to what ends it.
      std::vector<std::string> command{word};
      for (++i; i < words.size() && !ends_command(words[i]); ++i) {
        std::string argument = words[i];
        const bool last = argument.ends_with(';') || (gathered && argument.ends_with('"'));
        while (argument.ends_with(';'))
          argument.pop_back();
        command.push_back(std::move(argument));
        if (last)
          break;
      }
      read_command(command);
    }
  }
}

void ModuleScripts::read_command(const std::vector<std::string>& words) {
  if (words.front() == kCopyFolder) {
    const auto folder = words.size() > 1 ? literal(words[1]) : std::nullopt;
    if (!folder)
      return;
    Folder copied{*folder, {}};
    while (copied.path.ends_with('/'))
      copied.path.pop_back();
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (auto pattern = literal(words[i]))
        copied.left_out.push_back(pattern->ends_with(".ko") ? *pattern + "*" : *pattern);
    }
    folders_.push_back(std::move(copied));
    return;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto name = literal(words[i]);
    if (name && name->find_first_of("*?[/") == std::string::npos && !name->starts_with('-'))
      names_.insert(modprobe_name(*name));
  }
}

bool ModuleScripts::takes(std::string_view path) const {
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& folder) {
    if (!path.starts_with(folder.path) || path.size() <= folder.path.size() ||
        path[folder.path.size()] != '/')
      return false;
    // find -name PATTERN -prune: a file or folder of that name anywhere below.
    std::string_view rest = path.substr(folder.path.size() + 1);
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
