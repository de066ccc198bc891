#include "core/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "core/icu_functions.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// White space around a number: within ASCII only blank, tab and the line
// and page breaks; the separator controls 0x1C to 0x1F are part of the text,
// so a number holding one is refused.
bool is_number_space(char32_t cp) {
  if (cp < 0x80)
    return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return is_unicode_space(cp);
}

// The text without surrounding white space, with every Unicode decimal digit
// replaced by its ASCII digit; nullopt when any other character outside
// ASCII remains.
std::optional<std::string> to_ascii_number_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t end_of_content = 0;
  bool started = false;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    if (is_number_space(cp)) {
      if (started)
        out.push_back(' ');
      continue;
    }
    started = true;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (int digit = decimal_digit_value(cp); digit >= 0) {
      out.push_back(static_cast<char>('0' + digit));
    } else {
      return std::nullopt;
    }
    end_of_content = out.size();
  }
  out.resize(end_of_content);
  return out;
}

// Decimal exponent of the leading non-zero digit of a mantissa written with
// digits and at most one point; none when every digit is zero. Used to tell
// an overflow from an underflow.
std::optional<std::int64_t> leading_exponent(std::string_view mantissa) {
  const std::size_t point = mantissa.find('.');
  const std::string_view int_part = mantissa.substr(0, point);
  const std::size_t first = int_part.find_first_not_of('0');
  if (first != std::string_view::npos)
    return static_cast<std::int64_t>(int_part.size() - first) - 1;
  if (point == std::string_view::npos)
    return std::nullopt;
  const std::string_view frac = mantissa.substr(point + 1);
  const std::size_t nonzero = frac.find_first_not_of('0');
  if (nonzero == std::string_view::npos)
    return std::nullopt;
  return -static_cast<std::int64_t>(nonzero) - 1;
}

// round_half_even without the decimal text, where that is exact: a double
// has 53 significant bits and 10^n = 5^n * 2^n with 5^n below 2^10 for n up
// to 4, so value * 10^n is exact in x87's 64-bit significand; the tie is then
// decided on that exact product, and r / 10^n, both exact doubles, is
// rounded once to the double nearest the decimal, as reading it back would.
// This keeps sizes from pulling in the printing tables of the C++ library.
std::optional<double> round_half_even_scaled(double value, int ndigits) {
  if constexpr (std::numeric_limits<long double>::digits < 64) {
    return std::nullopt;
  } else {
    static constexpr double kPowers[] = {1, 10, 100, 1000, 10000};
    if (ndigits < 0 || ndigits > 4)
      return std::nullopt;
    const double scale = kPowers[ndigits];
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    if (!(std::fabs(value) < kExactIntegers / scale))
      return std::nullopt;
    const long double scaled = static_cast<long double>(value) * scale;
    long double whole = std::floor(scaled);
    const long double fraction = scaled - whole;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0))
      whole += 1;
    const double rounded = static_cast<double>(whole) / scale;
    return rounded == 0 ? std::copysign(0.0, value) : rounded;
  }
}

}  // namespace

int decimal_digit_value(char32_t cp) {
  if (cp >= '0' && cp <= '9')
    return static_cast<int>(cp - '0');
  if (cp < 0x80 || cp > 0x10FFFF)
    return -1;
  return icu_functions().decimal_digit_value(cp);
}

std::string float_repr(double value) {
  if (std::isnan(value))
    return "nan";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";

  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k) {
    if (sci[k] != '.')
      digits.push_back(sci[k]);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+')
    exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Position of the decimal point relative to the first digit, as in
  // 0.d1d2... x 10^decpt; the fixed form is used for -4 < decpt <= 16.
  const int decpt = exponent + 1;
  const int ndigits = static_cast<int>(digits.size());
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (decpt >= ndigits) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt - ndigits), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(decpt));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(decpt));
    }
    return out;
  }
  out += digits[0];
  if (ndigits > 1) {
    out += '.';
    out += digits.substr(1);
  }
  const int exp10 = decpt - 1;
  out += exp10 < 0 ? "e-" : "e+";
  const int magnitude = exp10 < 0 ? -exp10 : exp10;
  if (magnitude < 10)
    out += '0';
  out += std::to_string(magnitude);
  return out;
}

double round_half_even(double value, int ndigits) {
  if (!std::isfinite(value))
    return value;
  if (const auto rounded = round_half_even_scaled(value, ndigits))
    return *rounded;
  // The fixed form of a double is at most 309 digits before the point.
  char buffer[512];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, ndigits);
  if (written.ec != std::errc())
    return value;
  double rounded = value;
  std::from_chars(buffer, written.ptr, rounded);
  return rounded;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0)
    throw DivisionByZero("integer division by zero");
  if (b == -1 && a == std::numeric_limits<std::int64_t>::min()) {
    throw std::overflow_error("integer division result too large");
  }
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

std::optional<double> parse_float(std::string_view text) {
  const auto ascii = to_ascii_number_text(text);
  if (!ascii)
    return std::nullopt;
  std::string_view s = *ascii;

  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (iequals_ascii(s, "nan"))
    return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_ascii_digit(s[i]))
    ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i]))
      ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0)
    return std::nullopt;
  const std::string_view mantissa = s.substr(0, i);
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    const std::size_t exp_start = i;
    while (i < s.size() && is_ascii_digit(s[i])) {
      if (exponent < 1'000'000'000)
        exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exp_start)
      return std::nullopt;
    if (exp_negative)
      exponent = -exponent;
  }
  if (i != s.size())
    return std::nullopt;

  double value = 0.0;
  const auto result =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    const auto lead = leading_exponent(mantissa);
    value = lead && *lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  const auto ascii = to_ascii_number_text(text);
  if (!ascii)
    return std::nullopt;
  std::string_view s = *ascii;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty())
    return std::nullopt;
  // Accumulated as a negative number, whose range is the larger one.
  std::int64_t value = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (!is_ascii_digit(c))
      return std::nullopt;
    const int digit = c - '0';
    if (value < (min + digit) / 10)
      return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == min)
      return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace tevra_installer
