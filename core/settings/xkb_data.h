#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tevra_installer {

// One X keyboard configuration: model, layouts, variants and options by XKB
// option group, plus the console's backspace mode and keymap. A plain value:
// it reads no file and runs nothing; its callers do.
//
// Text forms: keyboard_content() is the text of a keyboard defaults file
// ("/etc/default/keyboard"), from_string() reads one back;
// setxkbmap_command() is the command line shown and logged, setxkbmap_argv()
// the same words as an argument vector for running it.
class XKBData {
 public:
  // Option group name -> option values; "grp:alt_shift_toggle" is stored as
  // the value "alt_shift_toggle" of the group "grp".
  using OptionTable = std::map<std::string, std::set<std::string>>;

  // The layout that always stands first in the texts when it is one of the
  // layouts.
  static constexpr const char* priority_layout = "us";

  // The 26 option groups a table knows, in their conventional order.
  static const std::vector<std::string>& option_groups();
  // A new table of every group, each with no values.
  static OptionTable default_options();

  // Empty layouts, variants or options stand for none: the sets stay empty
  // and the options become a fresh table.
  explicit XKBData(std::string model = "pc105", std::set<std::string> layouts = {},
                   std::set<std::string> variant = {}, OptionTable options = {},
                   std::string backspace = "guess", std::string kmap = "");

  // The layouts joined by commas, the priority layout first when it is one
  // of them.
  std::string layouts_string(const std::optional<std::string>& priority_layout = {}) const;
  std::string variants_string() const;
  // "group:value" for every value of every group, joined by commas.
  std::string options_string() const;

  // KEY="value" lines joined by line feeds, none after the last; without
  // chosen variants XKBVARIANT names one empty variant per layout. Backslash,
  // double quote, dollar and backquote are escaped inside the values, so that
  // a shell sourcing the file reads each value back as it was. Throws
  // a TranslatableError for a value with a control character.
  std::string keyboard_content() const;
  std::string setxkbmap_command() const;
  std::vector<std::string> setxkbmap_argv() const;

  // Reads the first value of each variable anywhere in the text; a variable
  // without a usable value falls back to its default. Throws std::out_of_range
  // for an option of an unknown group.
  static XKBData from_string(const std::string& keyboard);
  // A fresh table filled from a comma-separated option list; pieces that are
  // not "group:value" are skipped. Throws std::out_of_range for an unknown
  // group.
  static OptionTable parse_options(const std::string& optionsstr);

  std::string model;
  std::set<std::string> layouts;
  std::set<std::string> variants;
  OptionTable options;
  std::string backspace;
  std::string kmap;

 private:
  static std::string options_text(const OptionTable& table);
  // The layouts written: an empty set is written as "us".
  std::size_t layouts_count() const;
  // The variants, or one empty variant for each layout written.
  std::string variants_text() const;
  // The options without the layout-switch keys when one layout is written.
  std::string file_options_string() const;
  // The (flag, value) pairs shared by both forms of the command line.
  std::vector<std::pair<std::string, std::string>> setxkbmap_words() const;
};

}  // namespace tevra_installer
