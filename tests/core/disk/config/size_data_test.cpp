/*
 * Turns lists of words into SizeData objects and checks the value, dimension, max mark, error and
 * text read back from each. Valid and wrong expressions sit in two tables whose rows are run by a
 * loop, so a new case usually needs just a row. The object does its parsing on construction, and a
 * wrong expression leaves an error in it instead of throwing. The rows share no state, so their
 * order does not matter.
 */
#include "core/disk/config/size_data.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

using Words = std::vector<std::string>;

// Rows compare the whole text, so the units, their order and their spelling are fixed here.
constexpr const char* kUnitError = "Size dimension may be MB, MiB, GB, GiB, G, TB, TiB, T, %";
constexpr const char* kNumberError = "Size value must be number";

// Number and unit may be glued or given as two words. The two-word rows also cover a sign and an
// exponent: "1e3" with "MiB" gives 1000, while the glued "1e3GiB" is refused in the table of wrong
// expressions.
TEST(SizeData, ParsesValidExpressions) {
  const struct {
    Words words;
    double value;
    SizeDimension dimension;
    const char* text;
  } cases[] = {
      {{"20GiB"}, 20, SizeDimension::GiB, "20.0 GiB"},
      {{"20", "GiB"}, 20, SizeDimension::GiB, "20.0 GiB"},
      {{"50%"}, 50, SizeDimension::Percent, "50.0 %"},
      {{"50", "%"}, 50, SizeDimension::Percent, "50.0 %"},
      {{"150%"}, 150, SizeDimension::Percent, "150.0 %"},
      {{"0GiB"}, 0, SizeDimension::GiB, "0.0 GiB"},
      {{".5GiB"}, 0.5, SizeDimension::GiB, "0.5 GiB"},
      {{"1.5TiB"}, 1.5, SizeDimension::TiB, "1.5 TiB"},
      {{"-5", "GiB"}, -5, SizeDimension::GiB, "-5.0 GiB"},
      {{"1e3", "MiB"}, 1000, SizeDimension::MiB, "1000.0 MiB"},
      {{"1e16", "MB"}, 1e16, SizeDimension::MB, "1e+16 MB"},
      {{"0.00001", "G"}, 0.00001, SizeDimension::G, "1e-05 G"},
      {{"\u0662\u0660GiB"}, 20, SizeDimension::GiB, "20.0 GiB"},  // Arabic-Indic digits
      {{"8192", "MiB"}, 8192, SizeDimension::MiB, "8192.0 MiB"},
  };
  for (const auto& c : cases) {
    SizeData size(c.words);
    // The assertion ends the test at the first row that fails to parse, because the reads below
    // mean nothing without a parsed size.
    ASSERT_TRUE(size.is_valid()) << c.text << ": " << tevra_test::shown(size.error()).value_or("");
    EXPECT_FALSE(size.is_max());
    EXPECT_EQ(size.value(), c.value);
    EXPECT_EQ(size.dimension(), c.dimension);
    EXPECT_EQ(size.to_string(), c.text);
  }
}

TEST(SizeData, MaxIsOneWordInAnyCase) {
  for (const char* word : {"max", "MAX", "Max"}) {
    SizeData size(Words{word});
    EXPECT_TRUE(size.is_valid());
    EXPECT_TRUE(size.is_max());
    EXPECT_FALSE(size.value());
    EXPECT_EQ(size.to_string(), "max");
  }
  // With a second word "max" is no longer the keyword. It is taken as the number, and the valid
  // unit beside it leaves the number error to be reported.
  EXPECT_EQ(tevra_test::shown(SizeData(Words{"max", "GiB"}).error()), kNumberError);
}

// A glued word is split so that at least one character is left for the unit: "20" becomes 2 and
// "0", which is a unit error, while "5" cannot be split and is an unknown expression. Three words,
// or none, are unknown too, and the error then shows the words joined by blanks.
TEST(SizeData, ReportsWrongExpressions) {
  const struct {
    Words words;
    std::string error;
  } cases[] = {
      {{"20"}, kUnitError},  // number 2, unit 0
      {{"5"}, "Unknown size expression 5"},
      {{"20gib"}, kUnitError},
      {{"20", "Percent"}, kUnitError},
      {{"1,5GiB"}, kNumberError},
      {{"1,5Gib"}, kUnitError},  // the unit error wins
      {{"1.2.3GiB"}, kNumberError},
      {{".GiB"}, kNumberError},
      {{"1e3GiB"}, kUnitError},  // number 1, unit e3GiB
      {{"GiB"}, "Unknown size expression GiB"},
      {{"-5GiB"}, "Unknown size expression -5GiB"},
      {{"+5GiB"}, "Unknown size expression +5GiB"},
      {{" 5GiB"}, "Unknown size expression  5GiB"},
      {{"20", "GiB", "x"}, "Unknown size expression 20 GiB x"},
      {{"20", "", "GiB"}, "Unknown size expression 20  GiB"},
      {{}, "Unknown size expression "},
      {{"max", ""}, kUnitError},
      {{"inf", "GiB"}, kNumberError},
      {{"nan", "GiB"}, kNumberError},
      {{"1e400", "GiB"}, kNumberError},
      // A unit never begins with or runs over a line feed.
      {{"5\nGiB"}, "Unknown size expression 5\nGiB"},
      {{"55\n"}, kUnitError},     // number 5, unit 5
      {{"12\nGiB"}, kUnitError},  // number 1, unit 2
      {{"5\n"}, "Unknown size expression 5\n"},
  };
  for (const auto& c : cases) {
    SizeData size(c.words);
    EXPECT_FALSE(size.is_valid()) << c.error;
    EXPECT_EQ(tevra_test::shown(size.error()), c.error);
    EXPECT_EQ(size.to_string(), "not valid");
  }
}

// Passing no list differs from passing an empty one: std::nullopt is valid and holds nothing,
// whereas an empty list is an unknown expression.
TEST(SizeData, NoWordListGivesAnEmptyValidRecord) {
  SizeData size(std::nullopt);
  EXPECT_TRUE(size.is_valid());
  EXPECT_FALSE(size.is_max());
  EXPECT_FALSE(size.value());
  EXPECT_FALSE(size.dimension());
}

}  // namespace
}  // namespace tevra_installer
