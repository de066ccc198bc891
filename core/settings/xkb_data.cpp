#include "core/settings/xkb_data.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos)
      return items;
    start = comma + 1;
  }
}

template <typename Set>
std::string join_set(const Set& items) {
  return join(std::vector<std::string>(items.begin(), items.end()), ",");
}

// The first value of `name=` in the text: an optional double quote, then the
// longest run of word characters and `extra`. A place where the run is empty
// does not count; the search goes on after it.
std::optional<std::string> find_variable(const std::string& text, const std::string& name,
                                         std::string_view extra) {
  const std::string key = name + "=";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t pos = at + key.size();
    if (pos < text.size() && text[pos] == '"')
      ++pos;
    const std::size_t begin = pos;
    while (pos < text.size() &&
           (is_word_char(text[pos]) || extra.find(text[pos]) != std::string_view::npos))
      ++pos;
    if (pos > begin)
      return text.substr(begin, pos - begin);
  }
  return std::nullopt;
}

// One "group:value" piece: the group is the shortest non-empty start that is
// followed by a colon and at least one more character; the value may hold
// further colons. A piece with a line feed anywhere but at its end is no
// option at all.
std::optional<std::pair<std::string, std::string>> split_option(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n')
    piece.remove_suffix(1);
  if (piece.find('\n') != std::string_view::npos)
    return std::nullopt;
  const std::size_t colon = piece.find(':', 1);
  if (colon == std::string_view::npos || colon + 1 >= piece.size())
    return std::nullopt;
  return std::pair{std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1))};
}

std::string escape_for_shell_quotes(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`')
      out += '\\';
    out += c;
  }
  return out;
}

// A line feed in a value would start a variable of its own in the file.
TranslatableError control_character_in(const std::string& variable) {
  return TranslatableError({deferredtr("The keyboard setting {variable} holds a control character"),
                            {{"variable", variable}}});
}

}  // namespace

const std::vector<std::string>& XKBData::option_groups() {
  static const std::vector<std::string> groups{
      "grp",    "lv3",     "ctrl",         "grp_led",  "keypad",    "kpdl",  "caps",
      "altwin", "compose", "compat",       "numpad",   "srvrkeys",  "apple", "shift",
      "misc",   "grab",    "currencysign", "eurosign", "rupeesign", "lv5",   "nbsp",
      "japan",  "korean",  "esperanto",    "solaris",  "terminate"};
  return groups;
}

XKBData::OptionTable XKBData::default_options() {
  OptionTable table;
  for (const auto& group : option_groups())
    table[group];
  return table;
}

XKBData::XKBData(std::string model, std::set<std::string> layouts, std::set<std::string> variant,
                 OptionTable options, std::string backspace, std::string kmap)
    : model(std::move(model)),
      layouts(std::move(layouts)),
      variants(std::move(variant)),
      options(options.empty() ? default_options() : std::move(options)),
      backspace(std::move(backspace)),
      kmap(std::move(kmap)) {}

std::string XKBData::layouts_string(const std::optional<std::string>& priority) const {
  if (!priority || priority->empty() || !layouts.contains(*priority))
    return join_set(layouts);
  std::vector<std::string> ordered{*priority};
  for (const auto& layout : layouts) {
    if (layout != *priority)
      ordered.push_back(layout);
  }
  return join(ordered, ",");
}

std::string XKBData::variants_string() const {
  return join_set(variants);
}

std::string XKBData::options_string() const {
  return options_text(options);
}

std::string XKBData::options_text(const OptionTable& table) {
  std::vector<std::string> items;
  for (const auto& [group, values] : table) {
    for (const auto& value : values)
      items.push_back(group + ":" + value);
  }
  return join(items, ",");
}

std::size_t XKBData::layouts_count() const {
  return std::max<std::size_t>(layouts.size(), 1);
}

std::string XKBData::variants_text() const {
  const std::string variant = variants_string();
  // No variant chosen still names one (empty) variant per layout: keyboard
  // tools pair the two lists by position.
  return variant.empty() ? std::string(layouts_count() - 1, ',') : variant;
}

std::vector<std::pair<std::string, std::string>> XKBData::setxkbmap_words() const {
  const std::string layout = layouts_string(std::string(priority_layout));
  std::vector<std::pair<std::string, std::string>> words{
      {"-model", model.empty() ? "pc105" : model},
      {"-layout", layout.empty() ? "us" : layout},
      {"-variant", variants_text()}};
  if (!kmap.empty())
    words.emplace_back("-keymap", kmap);
  // The first -option clears the options the display already has; the
  // second sets the new ones.
  if (!options.empty())
    words.emplace_back("-option -option", options_string());
  return words;
}

std::string XKBData::keyboard_content() const {
  const auto words = setxkbmap_words();
  std::vector<std::pair<std::string, std::string>> lines{{"XKBMODEL", words[0].second},
                                                         {"XKBLAYOUT", words[1].second},
                                                         {"XKBVARIANT", words[2].second}};
  if (!options.empty()) {
    // A switch key left out for one layout is refused all the same: the
    // setting holds it.
    if (has_control_character(options_string()))
      throw control_character_in("XKBOPTIONS");
    lines.emplace_back("XKBOPTIONS", file_options_string());
  }
  if (!backspace.empty())
    lines.emplace_back("BACKSPACE", backspace);
  if (!kmap.empty())
    lines.emplace_back("KMAP", kmap);
  std::vector<std::string> texts;
  for (const auto& [name, value] : lines) {
    if (has_control_character(value))
      throw control_character_in(name);
    texts.push_back(name + "=\"" + escape_for_shell_quotes(value) + "\"");
  }
  return join(texts, "\n");
}

std::string XKBData::file_options_string() const {
  if (layouts_count() > 1)
    return options_string();
  // One layout has no group to switch to; the installed system's keys
  // would only take a key from its user.
  OptionTable table = options;
  table.erase("grp");
  return options_text(table);
}

std::string XKBData::setxkbmap_command() const {
  std::string command = "setxkbmap";
  for (const auto& [flag, value] : setxkbmap_words())
    command += " " + flag + " \"" + value + "\"";
  return command;
}

std::vector<std::string> XKBData::setxkbmap_argv() const {
  std::vector<std::string> argv{"setxkbmap"};
  for (const auto& [flag, value] : setxkbmap_words()) {
    for (auto& word : split_whitespace(flag))
      argv.push_back(std::move(word));
    argv.push_back(value);
  }
  return argv;
}

XKBData XKBData::from_string(const std::string& keyboard) {
  XKBData data;
  data.model = find_variable(keyboard, "XKBMODEL", "").value_or("pc105");
  if (auto layouts = find_variable(keyboard, "XKBLAYOUT", ",")) {
    for (auto& item : split_commas(*layouts))
      data.layouts.insert(std::move(item));
  }
  if (auto variants = find_variable(keyboard, "XKBVARIANT", ",")) {
    for (auto& item : split_commas(*variants))
      data.variants.insert(std::move(item));
  }
  data.options = parse_options(find_variable(keyboard, "XKBOPTIONS", ":,").value_or(""));
  data.backspace = find_variable(keyboard, "BACKSPACE", "").value_or("");
  data.kmap = find_variable(keyboard, "KMAP", "").value_or("");
  return data;
}

XKBData::OptionTable XKBData::parse_options(const std::string& optionsstr) {
  OptionTable table = default_options();
  for (const auto& piece : split_commas(optionsstr)) {
    auto option = split_option(piece);
    if (!option)
      continue;
    auto group = table.find(option->first);
    if (group == table.end())
      throw std::out_of_range("Unknown keyboard option group: " + option->first);
    group->second.insert(std::move(option->second));
  }
  return table;
}

}  // namespace tevra_installer
