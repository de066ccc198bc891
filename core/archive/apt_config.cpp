/*
 * Turns configuration text into a flat map of lower-case names and values, then answers date
 * questions from it. read() strips comments, cuts the rest at ";", "{" and "}", and joins the open
 * scopes to each name with "::". The map outlives a call while the scopes do not, so files must be
 * read in order of rising precedence before date_checks() is called.
 */
#include "core/archive/apt_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "core/text_utils.h"

namespace tevra_installer {
namespace {

bool is_blank(char c) {
  // The cast is needed because isspace is undefined for negative values, which bytes of UTF-8 text
  // can have as plain char.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The text without its comments, as apt drops them before it reads a file:
// "//" and a "#" that starts no directive to the end of the line, and
// "/* */", each outside double quotes.
std::string without_comments(std::string_view text) {
  std::string out;
  bool quoted = false, in_block = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (in_block) {
      if (rest.starts_with("*/")) {
        in_block = false;
        ++i;
      }
      continue;
    }
    if (text[i] == '"')
      quoted = !quoted;
    if (!quoted && rest.starts_with("/*")) {
      in_block = true;
      ++i;
      continue;
    }
    if (!quoted && (rest.starts_with("//") || (text[i] == '#' && !rest.starts_with("#clear") &&
                                               !rest.starts_with("#include")))) {
      // Lands just before the newline, which the next turn copies, so words on either side of the
      // comment stay apart.
      i = std::min(text.find('\n', i), text.size()) - 1;
      continue;
    }
    // A quote left open on one line does not shield comments on the next.
    if (text[i] == '\n')
      quoted = false;
    out += text[i];
  }
  return out;
}

// The words of a statement; double quotes group and are dropped.
std::vector<std::string> words_of(std::string_view statement) {
  std::vector<std::string> words;
  std::string word;
  // "any" marks a word as begun even with no characters, so an empty pair of quotes still counts
  // as a value.
  bool quoted = false, any = false;
  for (const char c : statement) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && is_blank(c)) {
      if (any)
        words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any)
    words.push_back(word);
  return words;
}

// apt's FindI: the number the text begins with, in C's notation.
std::int64_t apt_number(const std::string& text, std::int64_t fallback) {
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8; trailing text is ignored, and the fallback serves
  // only where no number starts.
  const long long value = std::strtoll(text.c_str(), &end, 0);
  return end == text.c_str() ? fallback : value;
}

}  // namespace

void AptConfiguration::read(std::string_view text) {
  std::vector<std::string> scopes;
  // Inside "Acquire {", the name "Check-Date" becomes "acquire::check-date".
  const auto full_name = [&](const std::string& name) {
    std::string full;
    for (const auto& scope : scopes)
      full += scope + "::";
    return ascii_lower(full + name);
  };
  const auto statement = [&](const std::vector<std::string>& words) {
    if (words.empty() || words[0] == "#include")
      return;
    if (words[0] == "#clear") {
      for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string name = full_name(words[i]);
        // Drops the name and all below it; the "::" keeps "acquire" from also clearing a name such
        // as "acquire2".
        std::erase_if(values_, [&](const auto& value) {
          return value.first == name || value.first.starts_with(name + "::");
        });
      }
      return;
    }
    // A value alone is an item of a list, which no date check reads.
    if (words.size() >= 2)
      values_[full_name(words[0])] = words[1];
  };
  std::string current;
  bool quoted = false;
  for (const char c : without_comments(text)) {
    if (c == '"')
      quoted = !quoted;
    // Separators inside quotes belong to the value.
    if (quoted || (c != ';' && c != '{' && c != '}')) {
      current += c;
      continue;
    }
    const auto words = words_of(current);
    current.clear();
    if (c == ';') {
      statement(words);
    } else if (c == '{') {
      // A nameless block still pushes a scope, so that its "}" has one to pop.
      scopes.push_back(words.empty() ? std::string() : words[0]);
    } else if (!scopes.empty()) {
      // The last statement of a block may lack its ";", and must be stored while its scope is
      // still open.
      statement(words);
      scopes.pop_back();
    }
  }
}

std::optional<std::string> AptConfiguration::find(std::string_view name) const {
  const auto found = values_.find(ascii_lower(name));
  if (found == values_.end())
    return std::nullopt;
  return found->second;
}

AptDateChecks AptConfiguration::date_checks() const {
  AptDateChecks checks;
  // A missing name and a word that is no known truth value both keep the default.
  const auto boolean = [&](const char* name, bool fallback) {
    const auto value = find(name);
    return value ? apt_boolean(*value).value_or(fallback) : fallback;
  };
  const auto number = [&](const char* name, std::int64_t fallback) {
    const auto value = find(name);
    return value ? apt_number(*value, fallback) : fallback;
  };
  checks.check_date = boolean("Acquire::Check-Date", checks.check_date);
  checks.check_valid_until = boolean("Acquire::Check-Valid-Until", checks.check_valid_until);
  checks.max_future = number("Acquire::Max-FutureTime", checks.max_future);
  checks.min_valid = number("Acquire::Min-ValidTime", checks.min_valid);
  checks.max_valid = number("Acquire::Max-ValidTime", checks.max_valid);
  return checks;
}

std::optional<bool> apt_boolean(std::string_view text) {
  const std::string word = ascii_lower(text);
  if (word == "0" || word == "no" || word == "false" || word == "without" || word == "off" ||
      word == "disable")
    return false;
  if (word == "1" || word == "yes" || word == "true" || word == "with" || word == "on" ||
      word == "enable")
    return true;
  return std::nullopt;
}

bool is_apt_conf_file(std::string_view name) {
  if (name.empty() || name.starts_with('.') || name.ends_with('.'))
    return false;
  // The last period decides: "50x.conf" passes, "50x.conf.bak" does not.
  const std::size_t period = name.rfind('.');
  if (period != std::string_view::npos && name.substr(period) != ".conf")
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':';
  });
}

}  // namespace tevra_installer
