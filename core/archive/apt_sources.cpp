/*
 * Reads apt source lists into entries and interprets the Signed-By values and URIs those entries
 * carry. apt_source_entries picks a parser by the path's ending: one handles each line alone, the
 * other gathers fields into a stanza and converts it at a blank line or at the end of the text.
 * Either parser silently drops what it cannot turn into an entry, so a caller gets fewer entries
 * rather than an error. An entry keeps its Signed-By value as raw text, which parse_signed_by
 * splits later, as AptSetup::add_named_keys does. No state outlives a call; the line helpers pass
 * progress on by shortening the string_view they are given.
 */
#include "core/archive/apt_sources.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/text_utils.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kArmouredKey = "-----BEGIN PGP PUBLIC KEY BLOCK-----";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n' || c == '\f';
}

// The truth a word of apt's configuration or sources names ("no", "false",
// "off", "0", "yes", ...), as apt's StringToBool reads it; none for another
// word.
std::optional<bool> apt_boolean(std::string_view text) {
  const std::string word = ascii_lower(text);
  if (word == "0" || word == "no" || word == "false" || word == "without" || word == "off" ||
      word == "disable")
    return false;
  if (word == "1" || word == "yes" || word == "true" || word == "with" || word == "on" ||
      word == "enable")
    return true;
  // Kept apart from false so that the caller picks the default: stanza_entry treats an unknown
  // word as enabled.
  return std::nullopt;
}

bool is_hex(char c) {
  // The cast matters because isxdigit is undefined for negative values, which a plain char above
  // 0x7F may have.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "%xx" decoded, as apt decodes the words of a sources line.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal, so stoi cannot throw and a stray "%" or "%zz" is
    // copied as it stands. Output is not decoded again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One word of a sources line, as apt's ParseQuoteWord reads it: up to white
// space, where double quotes and "[...]" group (the quotes are dropped);
// none at the end of the line or where a group does not close.
std::optional<std::string> next_word(std::string_view& line) {
  // The view moves only on success; when none is returned, the caller's line is unchanged.
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at]))
    ++at;
  if (at == line.size())
    return std::nullopt;
  std::size_t end = at;
  for (; end < line.size() && !is_blank(line[end]); ++end) {
    for (const auto& [open, close] : {std::pair{'"', '"'}, std::pair{'[', ']'}}) {
      if (line[end] != open)
        continue;
      // Jumping to the closing character keeps blanks inside a group from ending the word: "a b"c,
      // quotes included, is one word and comes out as a bc. Square brackets stay in the word,
      // unlike quotes.
      end = line.find(close, end + 1);
      if (end == std::string_view::npos)
        return std::nullopt;
    }
  }
  std::string word;
  // Decoding runs before the quotes are dropped, so a quote written as %22 disappears too, while a
  // blank written as %20 stays in the word because the word's end is already fixed.
  for (const char c : percent_decoded(line.substr(at, end - at))) {
    if (c != '"')
      word += c;
  }
  // Trailing blanks are consumed as well, so line_options can look for a lone "]" at the front of
  // what is left.
  while (end < line.size() && is_blank(line[end]))
    ++end;
  line.remove_prefix(end);
  return word;
}

// The options of the "[key=value ...]" block that `line` starts with, which
// is left after the block, read word by word as apt reads them: the block
// ends at a "]" that follows a word or ends one. None where apt would refuse
// the block.
std::optional<std::map<std::string, std::string>> line_options(std::string_view& line) {
  // The caller has checked for the leading "[", so removing one character is valid even for a line
  // that holds nothing else.
  line.remove_prefix(1);
  while (!line.empty() && is_blank(line.front()))
    line.remove_prefix(1);
  std::map<std::string, std::string> options;
  bool closed = false;
  while (!closed && !line.empty() && line.front() != ']') {
    auto option = next_word(line);
    // The shortest valid option is three characters, such as "a=b"; the check also guarantees that
    // back() has a character to read.
    if (!option || option->size() < 3)
      return std::nullopt;
    // In "[arch=amd64 lang=en] uri" the second word is "lang=en]", so the bracket is cut off and
    // the loop stops. In "[ arch=amd64 ] uri" the bracket stands alone, closed stays false and the
    // bracket is removed after the loop.
    closed = option->back() == ']';
    if (closed)
      option->pop_back();
    const std::size_t equals = option->find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == option->size())
      return std::nullopt;
    // An option given twice keeps its last value.
    options[option->substr(0, equals)] = option->substr(equals + 1);
  }
  if (!closed) {
    if (line.empty())
      return std::nullopt;
    line.remove_prefix(1);
  }
  while (!line.empty() && is_blank(line.front()))
    line.remove_prefix(1);
  return options;
}

// A line of a ".list" file without its comment, as apt cuts it: at the
// first "#" outside an option block.
std::string_view without_comment(std::string_view line) {
  // Depth may fall below zero on a stray "]", hence the test for zero or less: a "#" after it
  // still starts a comment.
  int open = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '[')
      ++open;
    else if (line[i] == ']')
      --open;
    else if (line[i] == '#' && open <= 0)
      return line.substr(0, i);
  }
  return line;
}

std::optional<AptSourceEntry> one_line_entry(std::string_view line) {
  line = without_comment(line);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
    line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  // The type must be followed by a blank: "deb[arch=amd64]" is taken whole as the type and
  // refused.
  const std::size_t type_end = std::min(line.find_first_of(" \t\v"), line.size());
  const std::string_view type = line.substr(0, type_end);
  if (type != "deb" && type != "deb-src")
    return std::nullopt;
  line.remove_prefix(type_end);
  while (!line.empty() && is_blank(line.front()))
    line.remove_prefix(1);
  std::map<std::string, std::string> options;
  if (line.starts_with('[')) {
    auto parsed = line_options(line);
    if (!parsed)
      return std::nullopt;
    options = std::move(*parsed);
  }
  // Each next_word call consumes its word, so the order URI, suite, component is fixed. The
  // component is only checked for presence, not stored.
  const auto uri = next_word(line);
  const auto suite = uri ? next_word(line) : std::nullopt;
  // A suite that is a path (a flat repository) has no components, any other
  // at least one.
  if (!suite || suite->empty() || (suite->back() != '/' && !next_word(line)))
    return std::nullopt;
  // place stays empty here, since only one_line_entries knows the path and line number.
  AptSourceEntry entry{.uris = {*uri}, .suites = {*suite}};
  if (const auto found = options.find("signed-by"); found != options.end())
    entry.signed_by = found->second;
  return entry;
}

std::vector<AptSourceEntry> one_line_entries(const std::string& path, std::string_view text) {
  std::vector<AptSourceEntry> entries;
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto entry = one_line_entry(lines[i])) {
      // Lines count from 1 and skipped ones count too, so the number matches what an editor shows.
      entry->place = path + ":" + std::to_string(i + 1);
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

// The fields of one deb822 stanza by their names in lower case; continuation
// lines joined to their field with a line feed.
using Stanza = std::map<std::string, std::string>;

std::optional<AptSourceEntry> stanza_entry(const Stanza& stanza) {
  const auto field = [&](const char* name) -> std::optional<std::string> {
    const auto found = stanza.find(name);
    if (found == stanza.end())
      return std::nullopt;
    return found->second;
  };
  const auto types = split_whitespace(field("types").value_or(""));
  // none_of is true for an empty list, so a stanza without types is dropped as well.
  if (std::none_of(types.begin(), types.end(),
                   [](const std::string& type) { return type == "deb" || type == "deb-src"; }))
    return std::nullopt;
  if (!apt_boolean(field("enabled").value_or("yes")).value_or(true))
    return std::nullopt;
  // One stanza gives one entry, however many types, URIs and suites it lists.
  AptSourceEntry entry{.uris = split_whitespace(field("uris").value_or("")),
                       .suites = split_whitespace(field("suites").value_or("")),
                       .signed_by = field("signed-by")};
  if (entry.uris.empty() || entry.suites.empty())
    return std::nullopt;
  return entry;
}

std::vector<AptSourceEntry> deb822_entries(const std::string& path, std::string_view text) {
  std::vector<AptSourceEntry> entries;
  Stanza stanza;
  // Points at the value continuation lines extend. Map nodes do not move on insertion, so it stays
  // valid while fields are added, but clearing the stanza invalidates it, which is why end_stanza
  // resets it.
  std::string* last = nullptr;
  std::size_t first_line = 0;
  const auto end_stanza = [&] {
    if (!stanza.empty()) {
      if (auto entry = stanza_entry(stanza)) {
        entry->place = path + ":" + std::to_string(first_line);
        entries.push_back(std::move(*entry));
      }
    }
    stanza.clear();
    last = nullptr;
  };
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Comments are skipped before the blank-line test and leave last alone, so a comment between
    // continuation lines splits neither the field nor the stanza.
    if (line.starts_with('#'))
      continue;
    if (strip(line).empty()) {
      end_stanza();
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (last)
        *last += '\n' + line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      continue;
    if (stanza.empty())
      first_line = i + 1;
    // A field repeated within a stanza replaces the earlier value, including its continuation
    // lines.
    last = &stanza[ascii_lower(strip(line.substr(0, colon)))];
    *last = strip(line.substr(colon + 1));
  }
  // The last stanza may have no blank line after it; without this call it would be lost. After a
  // trailing blank line the call does nothing.
  end_stanza();
  return entries;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return text;
}

bool is_fingerprint(std::string_view word) {
  // Only the local view is shortened, so parse_signed_by still stores the "!" with the
  // fingerprint.
  if (word.size() == 41 && word.back() == '!')
    word.remove_suffix(1);
  return word.size() == 40 && std::all_of(word.begin(), word.end(), is_hex);
}

// The address without its scheme, user name and password, with a final "/".
std::string archive_root(std::string_view uri) {
  std::string text = percent_decoded(uri);
  std::string_view rest = text;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos)
    rest.remove_prefix(colon + 1);
  std::string root;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, std::min(rest.find('/'), rest.size()));
    rest.remove_prefix(authority.size());
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    root = authority;
  }
  root += rest;
  if (!root.ends_with('/'))
    root += '/';
  return root;
}

}  // namespace

bool is_apt_sources_file(std::string_view name) {
  if (!name.ends_with(".list") && !name.ends_with(".sources"))
    return false;
  // Refuses hidden files, among them a file named just ".list", which passes the suffix test.
  if (name.starts_with('.'))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':';
  });
}

std::vector<AptSourceEntry> apt_source_entries(const std::string& path, std::string_view text) {
  // Every other name, including the main sources.list, is read in the one-line form.
  if (path.ends_with(".sources"))
    return deb822_entries(path, text);
  return one_line_entries(path, text);
}

std::optional<SignedBy> parse_signed_by(std::string_view value) {
  SignedBy keys;
  // The armour header decides for the whole value, which is then not searched for paths or
  // fingerprints.
  if (value.find(kArmouredKey) != std::string_view::npos) {
    std::string key;
    for (const auto& line : split_lines(value)) {
      const std::string stripped = strip(line);
      key += (stripped == "." ? std::string() : stripped) + "\n";
    }
    keys.inline_key = key;
    return keys;
  }
  std::string words(value);
  // Folding blanks into commas leaves one separator; "/a.gpg, /b.gpg" becomes "/a.gpg,,/b.gpg",
  // and the empty word between is skipped.
  std::replace_if(words.begin(), words.end(), is_blank, ',');
  std::size_t at = 0;
  // The last word ends at size(), which sets at to size() + 1 and stops the loop.
  while (at <= words.size()) {
    const std::size_t end = std::min(words.find(',', at), words.size());
    const std::string word = words.substr(at, end - at);
    at = end + 1;
    if (word.empty())
      continue;
    // One word that is neither path nor fingerprint discards the whole value, even the keys
    // already collected.
    if (word.front() == '/')
      keys.files.push_back(word);
    else if (is_fingerprint(word))
      keys.fingerprints.push_back(upper(word));
    else
      return std::nullopt;
  }
  if (keys.files.empty() && keys.fingerprints.empty())
    return std::nullopt;
  return keys;
}

bool same_repository(std::string_view entry_uri, std::string_view address) {
  // The comparison is case-sensitive and applies the same reduction to both sides, so the order of
  // the arguments does not matter.
  return archive_root(entry_uri) == archive_root(address);
}

}  // namespace tevra_installer
