#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Number helpers whose results users see or compare, written to give the same
// texts and values on every machine: no printf, strtod or locale, so a
// decimal comma in the GUI's locale never leaks into a size or a layout text.
namespace tevra_installer {

// A division whose divisor is zero.
class DivisionByZero : public std::domain_error {
 public:
  using std::domain_error::domain_error;
};

// The shortest decimal text that reads back as the same double; a whole
// number keeps ".0" (1024.0), and values from 1e16 up or below 1e-4 are
// written with an exponent of at least two digits (1e+16, 1e-05, 1.5e-07).
// Non-finite values give "inf", "-inf" and "nan".
std::string float_repr(double value);

// Rounds to `ndigits` decimals on the exact binary value, ties to even
// (0.125 gives 0.12, 2.675 gives 2.67 since it is stored below 2.675).
double round_half_even(double value, int ndigits);

// a divided by b, rounded toward negative infinity (-7 by 2 gives -4).
// Throws DivisionByZero for b == 0 and std::overflow_error when the
// quotient does not fit.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// The value of a Unicode decimal digit (any script), or -1.
int decimal_digit_value(char32_t cp);

// Reads a decimal floating-point number: Unicode white space around it, an
// optional sign, digits with at most one point (digits on at least one side)
// and an optional exponent; any Unicode decimal digit counts. "inf",
// "infinity" and "nan" in any letter case are accepted as well. Too large
// magnitudes give infinity, too small ones zero. Nothing else is a number.
std::optional<double> parse_float(std::string_view text);

// Reads a decimal integer: Unicode white space around it, an optional sign,
// Unicode decimal digits. No point, exponent, separator or other base;
// values outside the 64-bit range are refused.
std::optional<std::int64_t> parse_int(std::string_view text);

}  // namespace tevra_installer
