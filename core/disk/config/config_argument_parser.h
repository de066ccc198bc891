#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/translator.h"

namespace tevra_installer {

// How many values an option takes.
enum class ArgumentCount { Single, OneOrMore, Flag };
enum class ArgumentConversion { Text, Integer };

struct ArgumentSpec {
  // "-" and a word, compared exactly; the field is the name without the dash.
  std::string name;
  ArgumentCount count = ArgumentCount::Single;
  ArgumentConversion conversion = ArgumentConversion::Text;
  // Empty: any value.
  std::vector<std::string> choices;
  bool required = false;
};

// The result of one parse: one field per declared option. An option that did
// not occur has no value (false for a flag).
class ParsedArguments {
 public:
  std::optional<std::string> text(std::string_view field) const;
  std::optional<std::vector<std::string>> texts(std::string_view field) const;
  std::optional<std::int64_t> integer(std::string_view field) const;
  std::optional<std::vector<std::int64_t>> integers(std::string_view field) const;
  bool flag(std::string_view field) const;

 private:
  friend class ConfigArgumentParser;
  struct Field {
    std::vector<std::string> texts;
    std::vector<std::int64_t> integers;
    bool present = false;
  };
  std::map<std::string, Field, std::less<>> fields_;
};

// Parses the argument tokens of one block of a layout text, in the manner of
// a command-line parser for single-dash long options ("-size 10 GiB",
// "-label=root", "-lab root"). Every failure throws ConfigException without a
// block; it never prints or ends the process. Tokens that no option takes are
// a failure too, naming the block keyword:
//   Unknown arguments in "-partition" description: extra
class ConfigArgumentParser {
 public:
  explicit ConfigArgumentParser(std::string block_name);

  void add_argument(ArgumentSpec option);

  ParsedArguments parse_args(const std::vector<std::string>& args) const;

  // Throws ConfigException with the message alone.
  [[noreturn]] void error(DeferredText message) const;

 private:
  struct Token;
  std::vector<Token> classify(const std::vector<std::string>& args) const;
  void store(ParsedArguments& result, const ArgumentSpec& option,
             const std::vector<std::string>& values) const;

  std::string block_name_;
  std::vector<ArgumentSpec> specs_;
};

// Splits a block's argument text at every blank: two blanks in a row, or one
// at either end, give an empty token; no other character separates tokens.
std::vector<std::string> split_at_blanks(std::string_view text);

}  // namespace tevra_installer
