/*
 * Checks the conversions between numbers and text, the decimal rounding and the floored division.
 * Fixed tables cover the formats and limits. The rounding is also compared with a second method
 * that goes through decimal text, over thousands of values and 0 to 6 digits. Parsers return an
 * empty result for text they refuse, while floor_div throws.
 */
#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tevra_installer {
namespace {

// The table pins where the form changes: 0.0001 is written out but 0.00001 becomes 1e-05, and
// 9999999999999998.0 is written out but 1e16 becomes 1e+16. Exponents have at least two digits,
// and whole numbers keep ".0".
TEST(FloatRepr, WritesTheShortestTextThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1024.0, "1024.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {465.77, "465.77"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3.41, "-3.41"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.00048828125, "0.00048828125"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.25e20, "1.25e+20"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(float_repr(c.value), c.text) << c.text;
}

TEST(RoundHalfEven, RoundsTheStoredBinaryValue) {
  // 0.125 and 0.375 are exact in binary, so they are true ties at two digits: 12.5 goes to the
  // even 12 and 37.5 to the even 38.
  EXPECT_EQ(round_half_even(0.125, 2), 0.12);
  EXPECT_EQ(round_half_even(0.375, 2), 0.38);
  EXPECT_EQ(round_half_even(2.675, 2), 2.67);  // stored just below 2.675
  EXPECT_EQ(round_half_even(-3.41796875, 2), -3.42);
  EXPECT_EQ(round_half_even(1e300, 2), 1e300);
  EXPECT_TRUE(std::isinf(round_half_even(std::numeric_limits<double>::infinity(), 2)));
}

// The decimal text of the exact binary value, rounded by the C++ library,
// then read back: what the rounding must agree with for every value.
double rounded_through_text(double value, int ndigits) {
  // 1e300, the largest value used, needs 301 digits before the point and at most 6 after it, so
  // the buffer is large enough.
  char buffer[512];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, ndigits);
  // from_chars leaves its target unchanged when it fails, so the value itself would come back
  // then.
  double rounded = value;
  std::from_chars(buffer, written.ptr, rounded);
  return rounded;
}

// Comparing the bytes tells -0.0 from 0.0, which == does not. Rounding -0.001 to two digits gives
// the text "-0.00", so the sign has to survive.
bool same_double(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RoundHalfEven, AgreesWithTheDecimalTextOfTheValue) {
  // Exact ties at every number of digits, their neighbours, signed zeros and
  // the limits where the value times 10^n stops being an exact integer.
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -2.5, 0.125, 0.625, -0.375};
  values.insert(values.end(), {2.675, 0.0625, 0.03125, 0.001, -0.001, -0.004, 0.005});
  values.insert(values.end(), {5e-324, 1e-300, 1e15, 9007199254740991.0, 1e300});
  values.insert(values.end(), {90071992547409.9, 90071992547409.92, -90071992547409.92});
  values.insert(values.end(), {900719925474.0995, 9007199254740.995});
  for (double tie : {0.5, 0.125, 0.0625, 0.03125, 0.00048828125}) {
    // The neighbours lie one representable step below and above the tie, so they must round to the
    // nearer side and not to the even one.
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1.0));
  }
  // The fixed seed gives the same values on each run with the same library, so a failure can be
  // repeated.
  std::mt19937_64 random(20261216);
  std::uniform_int_distribution<int> exponent(-40, 60);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i)
    values.push_back(std::ldexp(mantissa(random), exponent(random)));
  // Sizes as they are shown: sectors of 512 and 4096 bytes as MiB and GiB.
  for (std::int64_t sectors = 1; sectors < 3000000000; sectors = sectors * 3 + 7) {
    // The sectors run 1, 10, 37, 118 and so on. Even the largest count times 4096 stays far below
    // the limit of std::int64_t.
    values.push_back(static_cast<double>(sectors * 512) / (1 << 20));
    values.push_back(static_cast<double>(sectors * 4096) / (1 << 30));
  }
  for (int ndigits = 0; ndigits <= 6; ++ndigits) {
    for (double value : values) {
      const double expected = rounded_through_text(value, ndigits);
      const double rounded = round_half_even(value, ndigits);
      EXPECT_TRUE(same_double(rounded, expected))
          << float_repr(value) << " to " << ndigits << " digits: " << float_repr(rounded)
          << ", expected " << float_repr(expected);
    }
  }
}

TEST(FloorDiv, RoundsTowardNegativeInfinityAndRefusesZero) {
  EXPECT_EQ(floor_div(7, 2), 3);
  // The exact quotient is -3.5; the built-in division would cut it to -3.
  EXPECT_EQ(floor_div(-7, 2), -4);
  EXPECT_EQ(floor_div(7, -2), -4);
  EXPECT_EQ(floor_div(-7, -2), 3);
  EXPECT_EQ(floor_div(-8, 2), -4);
  EXPECT_THROW(floor_div(1, 0), DivisionByZero);
  // The quotient would be 2^63, one more than std::int64_t can hold, and the built-in division is
  // undefined there.
  EXPECT_THROW(floor_div(std::numeric_limits<std::int64_t>::min(), -1), std::overflow_error);
}

TEST(ParseFloat, AcceptsNumberTextsOfTheLayoutLanguage) {
  const struct {
    const char* text;
    double value;
  } accepted[] = {
      {"20", 20.0},
      {" 1.5\t", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"+5", 5.0},
      {"-5", -5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"1e+2", 100.0},
      {"\u0661\u0662", 12.0},  // Arabic-Indic digits
      {"\u00a02\u2003", 2.0},  // Unicode blanks around
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"0.000e999999999999", 0.0},
  };
  // Numbers beyond the range of double are accepted: 1e400 becomes infinity and 1e-400 becomes
  // zero. A zero mantissa stays zero however large its exponent is.
  for (const auto& c : accepted) {
    auto parsed = parse_float(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
  EXPECT_TRUE(std::isinf(*parse_float("-Infinity")));
  // NaN is not equal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));

  for (const char* text : {"", " ", ".", "1,5", "1.2.3", "1_000", "0x10", "e3", "1e", "1e+", "max",
                           "- 5", "++5", "1 2", "nan(1)", "5\xff"}) {
    EXPECT_FALSE(parse_float(text)) << text;
  }
  // The ASCII separator controls are white space to str.split, not to float.
  for (const char* text : {"\0345", "5\037"}) {
    // An octal escape takes at most three digits, so "\0345" is the control character 034 followed
    // by the digit 5.
    EXPECT_FALSE(parse_float(text)) << text;
    EXPECT_FALSE(parse_int(text)) << text;
  }
  EXPECT_EQ(parse_float("\v5\f\r"), 5.0);
  EXPECT_EQ(parse_int("\u0085+5"), 5);
}

TEST(ParseInt, AcceptsDecimalIntegersOnly) {
  EXPECT_EQ(parse_int("0"), 0);
  EXPECT_EQ(parse_int(" -1 "), -1);
  EXPECT_EQ(parse_int("+42"), 42);
  EXPECT_EQ(parse_int("\u0967\u0966"), 10);  // Devanagari digits
  // Both ends of the 64-bit range are accepted, and one step past either is refused below instead
  // of being clamped.
  EXPECT_EQ(parse_int("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_int("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* text : {"", "-", "1.0", "1.5", "1e3", "x", "1_0", "0x1", "9223372036854775808",
                           "-9223372036854775809", "1 2"}) {
    EXPECT_FALSE(parse_int(text)) << text;
  }
}

}  // namespace
}  // namespace tevra_installer
