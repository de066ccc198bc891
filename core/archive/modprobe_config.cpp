/*
 * Turns the "alias" and "softdep" lines of modprobe-style text into rules, and resolves names
 * through two sets of them, the configuration's and the kernel's. Reading joins wrapped lines,
 * splits them into fields and files each rule by its pattern; a lookup then collects the names of
 * the patterns that match. Patterns and looked-up names meet in one spelling, with underscores for
 * dashes. A lookup object carries its count of tries and its overlong mark from one call to the
 * next.
 */
#include "core/archive/modprobe_config.h"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

namespace tevra_installer {
namespace {

constexpr std::string_view kWildcards = "*?[";
// kmod reads a name into a buffer of a path's length (PATH_MAX).
constexpr std::size_t kLongestName = 4096;

// A carriage return counts as blank, so a line ending in CR LF leaves none on its last field.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    if (is_blank(line[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && !is_blank(line[end]))
      ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Each line of the text, a line ending in "\" joined to the next.
template <typename Each>
void for_each_wrapped_line(std::string_view text, Each each) {
  std::string line;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view part = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // A backslash on the last line stays in it, as nothing follows to join; so the final line
    // always reaches `each`.
    if (part.ends_with('\\') && !text.empty()) {
      part.remove_suffix(1);
      line += part;
      continue;
    }
    line += part;
    each(std::string_view(line));
    line.clear();
  }
}

}  // namespace

std::string modprobe_normal(std::string_view name) {
  std::string normal(name);
  // Bracketed ranges are skipped, as a dash there is part of the pattern: "snd-[a-c]-x" becomes
  // "snd_[a-c]_x". An unclosed "[" ends the loop; without the min, npos would wrap round to index
  // 0 and the loop would never finish.
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if (normal[i] == '-')
      normal[i] = '_';
    else if (normal[i] == '[')
      i = std::min(normal.find(']', i), normal.size());
  }
  return normal;
}

// A pattern with a wildcard is filed under the literal text before it, "usb:v1*" under "usb:v1",
// so that find() runs fnmatch only on patterns whose start fits. Repeated patterns each count
// towards the size.
void ModprobeRules::Matching::add(std::string pattern, std::vector<std::string> names) {
  ++size_;
  const std::size_t wildcard = pattern.find_first_of(kWildcards);
  if (wildcard == std::string::npos) {
    auto& found = exact_[std::move(pattern)];
    found.insert(found.end(), names.begin(), names.end());
    return;
  }
  by_start_[pattern.substr(0, wildcard)].emplace_back(std::move(pattern), std::move(names));
}

void ModprobeRules::Matching::find(std::string_view name, std::vector<std::string>& names,
                                   std::size_t& tries) const {
  if (const auto found = exact_.find(std::string(name)); found != exact_.end()) {
    tries += found->second.size();
    names.insert(names.end(), found->second.begin(), found->second.end());
  }
  if (by_start_.empty())
    return;
  const std::string text(name);
  // Both ends count: length 0 finds patterns that begin with a wildcard, and the full length finds
  // "ext4*" for the name "ext4".
  for (std::size_t length = 0; length <= name.size(); ++length) {
    const auto found = by_start_.find(name.substr(0, length));
    if (found == by_start_.end())
      continue;
    for (const auto& [pattern, more] : found->second) {
      ++tries;
      if (::fnmatch(pattern.c_str(), text.c_str(), 0) == 0) {
        tries += more.size();
        names.insert(names.end(), more.begin(), more.end());
      }
    }
  }
}

void ModprobeRules::read(std::string_view text) {
  for_each_wrapped_line(text, [&](std::string_view line) {
    if (overflowed_ || line.starts_with('#'))
      return;
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 3)
      return;
    if (fields[0] == "alias") {
      add(aliases_, modprobe_normal(fields[1]), {modprobe_normal(fields[2])});
      return;
    }
    if (fields[0] != "softdep")
      return;
    // Names before any "pre:" or "post:" belong to neither.
    std::vector<std::string> names;
    // "pre:" and "post:" names go into one list: "softdep a pre: b post: c" gives b and c.
    bool listing = false;
    for (std::size_t i = 2; i < fields.size(); ++i) {
      if (fields[i] == "pre:" || fields[i] == "post:")
        listing = true;
      else if (listing)
        names.emplace_back(fields[i]);
    }
    if (!names.empty())
      add(softdeps_, modprobe_normal(fields[1]), std::move(names));
  });
}

// Both tables share the limit. Once it is reached, read() ignores every later line, so the rules
// held may be incomplete.
void ModprobeRules::add(Matching& matching, std::string pattern, std::vector<std::string> names) {
  if (aliases_.size() + softdeps_.size() >= kMostRules) {
    overflowed_ = true;
    return;
  }
  matching.add(std::move(pattern), std::move(names));
}

ModprobeLookup::ModprobeLookup(const ModprobeRules& configuration, const ModprobeRules& kernel,
                               std::function<bool(std::string_view)> is_module)
    : configuration_(configuration), kernel_(kernel), is_module_(std::move(is_module)) {}

// A longer name than kmod reads is only a damaged archive's, and each of its
// starts may be tried as a pattern's.
bool ModprobeLookup::too_long(std::string_view name) {
  // The mark stays set: after one overlong name every later lookup returns nothing too.
  overlong_ = overlong_ || name.size() >= kLongestName;
  return overlong_;
}

// The first source that answers wins: configuration aliases, then a module of that very name, then
// the kernel's aliases. An alias's target is returned as it stands, neither resolved further nor
// checked with is_module_.
std::vector<std::string> ModprobeLookup::modules(std::string_view name) {
  if (too_long(name))
    return {};
  const std::string normal = modprobe_normal(name);
  std::vector<std::string> found;
  configuration_.aliases().find(normal, found, tries_);
  if (!found.empty())
    return found;
  if (is_module_(normal))
    return {normal};
  kernel_.aliases().find(normal, found, tries_);
  return found;
}

// The module must come already normalized, as the patterns are: "snd_pcm" finds a rule written for
// "snd-pcm", but "snd-pcm" does not. Unlike in modules(), both sources add their names.
std::vector<std::string> ModprobeLookup::softdeps(std::string_view module) {
  if (too_long(module))
    return {};
  std::vector<std::string> names;
  configuration_.softdeps().find(module, names, tries_);
  kernel_.softdeps().find(module, names, tries_);
  return names;
}

}  // namespace tevra_installer
