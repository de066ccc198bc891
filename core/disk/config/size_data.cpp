#include "core/disk/config/size_data.h"

#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/number_text.h"
#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kMaxValue = "max";

bool equals_max(std::string_view word) {
  if (word.size() != kMaxValue.size())
    return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != kMaxValue[i])
      return false;
  }
  return true;
}

bool is_number_char(char32_t cp) {
  return cp == '.' || cp == ',' || decimal_digit_value(cp) >= 0;
}

// Splits one word such as "20GiB" into the number text and the unit text:
// the number is the longest run of digits, points and commas at the start
// that still leaves a unit, and the unit runs to a line feed or the end.
// Decided in one pass, whatever the word holds.
std::optional<std::pair<std::string, std::string>> split_number_word(std::string_view word) {
  std::size_t pos = 0;
  std::size_t run_end = 0;
  std::size_t last_start = 0;
  std::size_t run_length = 0;
  while (pos < word.size()) {
    const std::size_t start = pos;
    if (!is_number_char(next_code_point(word, pos)))
      break;
    last_start = start;
    run_end = pos;
    ++run_length;
  }
  if (run_length == 0)
    return std::nullopt;
  if (run_end < word.size() && word[run_end] != '\n') {
    const std::size_t unit_end = word.find('\n', run_end);
    return std::pair{std::string(word.substr(0, run_end)),
                     std::string(word.substr(run_end, unit_end - run_end))};
  }
  // Nothing usable follows the run: its last character becomes the unit.
  if (run_length < 2)
    return std::nullopt;
  return std::pair{std::string(word.substr(0, last_start)),
                   std::string(word.substr(last_start, run_end - last_start))};
}

}  // namespace

SizeData::SizeData(std::optional<std::vector<std::string>> string_list) {
  setup(string_list);
}

void SizeData::setup(const std::optional<std::vector<std::string>>& string_list) {
  if (!string_list)
    return;
  const auto& words = *string_list;
  if (words.size() == 1 && equals_max(words[0])) {
    is_max_ = true;
    return;
  }
  std::optional<std::pair<std::string, std::string>> parts;
  if (words.size() == 1) {
    parts = split_number_word(words[0]);
  } else if (words.size() == 2) {
    parts = std::pair{words[0], words[1]};
  }
  if (!parts) {
    error_ = {deferredtr("Unknown size expression {expression}"),
              {{"expression", join(words, " ")}}};
    return;
  }
  parse_number_and_unit(parts->first, parts->second);
}

void SizeData::parse_number_and_unit(const std::string& number, const std::string& unit) {
  // Infinity and not-a-number read as numbers but can never become a size.
  const std::optional<double> parsed = parse_float(number);
  if (parsed && std::isfinite(*parsed)) {
    value_ = parsed;
  } else {
    error_ = {deferredtr("Size value must be number")};
  }
  dimension_ = find_by_value<SizeDimension>(unit);
  if (!dimension_) {
    error_ = {deferredtr("Size dimension may be {sizes_text}"),
              {{"sizes_text", join(enum_values<SizeDimension>(), ", ")}}};
  }
}

std::string SizeData::to_string() const {
  if (!is_valid())
    return "not valid";
  if (is_max_)
    return std::string(kMaxValue);
  if (!value_ || !dimension_)
    return {};
  return float_repr(*value_) + " " + std::string(tevra_installer::value(*dimension_));
}

}  // namespace tevra_installer
