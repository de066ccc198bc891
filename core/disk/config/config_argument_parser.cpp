/*
 * Turns the words of a configuration block's description into named values, checked against a list
 * of declared options. parse_args first has classify label each word by the option names alone,
 * then walks the labels from left to right, handing each option's words to store, which converts
 * and checks them and keeps them in a ParsedArguments. The options must therefore be declared with
 * add_argument before parsing. The first problem found throws ConfigException, so a caller gets
 * either a complete result or none.
 */
#include "core/disk/config/config_argument_parser.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/disk/config/structures.h"
#include "core/number_text.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

// Moves pos past one whole code point, not one byte, and only when it is a decimal digit;
// otherwise pos stays, so the caller can look at the same character again. pos must be inside
// text.
bool is_digit_at(std::string_view text, std::size_t& pos) {
  std::size_t next = pos;
  if (decimal_digit_value(next_code_point(text, next)) < 0)
    return false;
  pos = next;
  return true;
}

// "-1", "-1.5" and "-.5" are values, not options.
bool is_negative_number(std::string_view token) {
  if (token.size() < 2 || token.front() != '-')
    return false;
  std::size_t pos = 1;
  std::size_t int_digits = 0;
  while (pos < token.size() && is_digit_at(token, pos))
    ++int_digits;
  if (pos == token.size())
    return int_digits > 0;
  if (token[pos] != '.')
    return false;
  ++pos;
  std::size_t frac_digits = 0;
  while (pos < token.size() && is_digit_at(token, pos))
    ++frac_digits;
  // A point needs a digit after it: "-1." ends here with frac_digits 0 and is no number, while
  // "-.5" passes with no digit before the point.
  return pos == token.size() && frac_digits > 0;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  quoted.reserve(items.size());
  for (const auto& item : items)
    quoted.push_back("'" + item + "'");
  return join(quoted, ", ");
}

}  // namespace

// Blanks are not merged: "a  b" gives "a", "" and "b", and an empty text gives one empty token.
// Only the space character separates; a tab stays inside its token.
std::vector<std::string> split_at_blanks(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      tokens.emplace_back(text.substr(start));
      return tokens;
    }
    tokens.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

struct ConfigArgumentParser::Token {
  enum class Kind { Value, Option, Unknown, Rest };
  Kind kind = Kind::Value;
  std::string text;
  // Index into specs_, meaningful only when kind is Option.
  std::size_t option = 0;
  // The text after "=" in "-name=value". "-name=" holds an empty string here, which still counts
  // as a given value.
  std::optional<std::string> attached;
};

// The first value of the field. A flag that was given has no texts, so it yields none here as an
// absent field does; flag() tells the two apart.
std::optional<std::string> ParsedArguments::text(std::string_view field) const {
  auto it = fields_.find(field);
  if (it == fields_.end() || !it->second.present || it->second.texts.empty())
    return std::nullopt;
  return it->second.texts.front();
}

// Unlike text(), a field that was given without values yields an empty list, not none.
std::optional<std::vector<std::string>> ParsedArguments::texts(std::string_view field) const {
  auto it = fields_.find(field);
  if (it == fields_.end() || !it->second.present)
    return std::nullopt;
  return it->second.texts;
}

// Filled only for options declared with Integer conversion; for others this is none even if the
// text is a number.
std::optional<std::int64_t> ParsedArguments::integer(std::string_view field) const {
  auto it = fields_.find(field);
  if (it == fields_.end() || !it->second.present || it->second.integers.empty()) {
    return std::nullopt;
  }
  return it->second.integers.front();
}

std::optional<std::vector<std::int64_t>> ParsedArguments::integers(std::string_view field) const {
  auto it = fields_.find(field);
  if (it == fields_.end() || !it->second.present)
    return std::nullopt;
  return it->second.integers;
}

bool ParsedArguments::flag(std::string_view field) const {
  auto it = fields_.find(field);
  return it != fields_.end() && it->second.present;
}

ConfigArgumentParser::ConfigArgumentParser(std::string block_name)
    : block_name_(std::move(block_name)) {}

void ConfigArgumentParser::add_argument(ArgumentSpec option) {
  specs_.push_back(std::move(option));
}

// Always throws, so the code after a call to it relies on the checked condition holding.
void ConfigArgumentParser::error(DeferredText message) const {
  throw ConfigException(std::move(message));
}

// Labels depend on the order of the tests: an exact name comes before prefixes, so "-a" is not
// ambiguous beside "-all", and a number such as "-1" is a value only if no option matches it.
std::vector<ConfigArgumentParser::Token> ConfigArgumentParser::classify(
    const std::vector<std::string>& args) const {
  using Kind = Token::Kind;
  auto find_exact = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < specs_.size(); ++i) {
      if (specs_[i].name == name)
        return i;
    }
    return std::nullopt;
  };

  std::vector<Token> tokens;
  tokens.reserve(args.size());
  bool rest = false;
  for (const auto& arg : args) {
    Token token{.text = arg};
    if (rest || arg == "--") {
      // "--" itself and all words after it become Rest, which parse_args never takes as values and
      // reports as leftovers.
      rest = true;
      token.kind = Kind::Rest;
    } else if (arg.empty() || arg.front() != '-') {
      token.kind = Kind::Value;
    } else if (auto exact = find_exact(arg)) {
      token.kind = Kind::Option;
      token.option = *exact;
    } else if (arg == "-") {
      token.kind = Kind::Value;
    } else if (auto eq = arg.find('='); eq != std::string::npos && find_exact(arg.substr(0, eq))) {
      token.kind = Kind::Option;
      token.option = *find_exact(arg.substr(0, eq));
      token.attached = arg.substr(eq + 1);
    } else {
      std::vector<std::size_t> matches;
      for (std::size_t i = 0; i < specs_.size(); ++i) {
        if (specs_[i].name.starts_with(arg))
          matches.push_back(i);
      }
      if (matches.size() > 1) {
        std::vector<std::string> names;
        for (auto i : matches)
          names.push_back(specs_[i].name);
        error({deferredtr("ambiguous option: {option} could match {matches}"),
               {{"option", arg}, {"matches", join(names, ", ")}}});
      }
      if (matches.size() == 1) {
        token.kind = Kind::Option;
        token.option = matches.front();
      } else {
        token.kind = is_negative_number(arg) ? Kind::Value : Kind::Unknown;
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

void ConfigArgumentParser::store(ParsedArguments& result, const ArgumentSpec& option,
                                 const std::vector<std::string>& values) const {
  ParsedArguments::Field field{.present = true};
  for (const auto& value : values) {
    if (option.conversion == ArgumentConversion::Integer) {
      auto number = parse_int(value);
      if (!number) {
        error({deferredtr("argument {argument}: invalid int value: '{value}'"),
               {{"argument", option.name}, {"value", value}}});
      }
      field.integers.push_back(*number);
    }
    field.texts.push_back(value);
  }
  // Choices are compared with the text as written, also for integers, after the conversion has
  // succeeded.
  if (!option.choices.empty()) {
    for (const auto& value : values) {
      if (std::find(option.choices.begin(), option.choices.end(), value) != option.choices.end()) {
        continue;
      }
      error({deferredtr("argument {argument}: invalid choice: '{value}' (choose from {choices})"),
             {{"argument", option.name},
              {"value", value},
              {"choices", quoted_list(option.choices)}}});
    }
  }
  // The key is the name without its first character, so "-size" is read back as "size". An option
  // given twice keeps only its last values.
  result.fields_[option.name.substr(1)] = std::move(field);
}

// With a Single option "-size" and a list option "-opts", the words "-size 10 -opts a b" give size
// "10" and opts "a", "b"; in "-size 10 20" the "20" is left over. Leftovers are gathered and
// reported only at the end, after value errors and missing options.
ParsedArguments ConfigArgumentParser::parse_args(const std::vector<std::string>& args) const {
  using Kind = Token::Kind;
  const std::vector<Token> tokens = classify(args);

  ParsedArguments result;
  std::vector<std::string> leftovers;
  for (std::size_t i = 0; i < tokens.size();) {
    const Token& token = tokens[i];
    if (token.kind != Kind::Option) {
      leftovers.push_back(token.text);
      ++i;
      continue;
    }
    const ArgumentSpec& option = specs_[token.option];
    if (option.count == ArgumentCount::Flag) {
      if (token.attached) {
        error({deferredtr("argument {argument}: ignored explicit argument '{value}'"),
               {{"argument", option.name}, {"value", *token.attached}}});
      }
      result.fields_[option.name.substr(1)] = ParsedArguments::Field{.present = true};
      ++i;
      continue;
    }
    // An attached value is the option's only one, even for a list: in "-opts=a b" the "b" is left
    // over.
    if (token.attached) {
      store(result, option, {*token.attached});
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (option.count == ArgumentCount::Single) {
      if (end < tokens.size() && tokens[end].kind == Kind::Value)
        ++end;
    } else {
      while (end < tokens.size() && tokens[end].kind == Kind::Value)
        ++end;
    }
    // No value followed, either because the words ended or because the next one is an option, an
    // unknown word or past "--".
    if (end == i + 1) {
      error({option.count == ArgumentCount::Single
                 ? deferredtr("argument {argument}: expected one argument")
                 : deferredtr("argument {argument}: expected at least one argument"),
             {{"argument", option.name}}});
    }
    std::vector<std::string> values;
    for (std::size_t k = i + 1; k < end; ++k)
      values.push_back(tokens[k].text);
    store(result, option, values);
    i = end;
  }

  std::vector<std::string> missing;
  for (const auto& option : specs_) {
    if (option.required && !result.flag(option.name.substr(1)))
      missing.push_back(option.name);
  }
  if (!missing.empty()) {
    error({deferredtr("the following arguments are required: {arguments}"),
           {{"arguments", join(missing, ", ")}}});
  }

  if (!leftovers.empty()) {
    error({deferredtr("Unknown arguments in \"{block_name}\" description: {arguments}"),
           {{"block_name", block_name_}, {"arguments", join(leftovers, " ")}}});
  }
  return result;
}

}  // namespace tevra_installer
