#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text_utils.h"

using namespace tevra_installer;
using ::testing::ElementsAre;

TEST(TextUtils, StripSplitDecode) {
  EXPECT_EQ(strip("\t a b \v\f\r\n"), "a b");
  EXPECT_EQ(strip("\xe3\x80\x80x\xc2\x85"), "x");  // ideographic space, NEL
  EXPECT_EQ(strip(""), "");
  // Bytes that are not UTF-8 are never white space, at either end.
  EXPECT_EQ(strip(" \x80x\x80 "), "\x80x\x80");
  EXPECT_EQ(strip("x\xe2\x80 \n"), "x\xe2\x80");
  EXPECT_EQ(strip("x\x80\x80\x80\x80\xc2\xa0"), "x\x80\x80\x80\x80");
  EXPECT_EQ(strip("\xc2\x85\xc2\x85"), "");
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  EXPECT_THAT(split_whitespace("  a\tb\xc2\xa0 c "), ElementsAre("a", "b", "c"));
  EXPECT_EQ(decode_utf8_escaped("a\xff\xe2\x82z"), "a\\xff\\xe2\\x82z");
  EXPECT_EQ(decode_utf8_escaped("\xed\xa0\x80"), "\\xed\\xa0\\x80");  // no surrogates
}

TEST(TextUtils, LinesEndAtLfCrOrCrLf) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    std::vector<std::string> with_ends;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\n", {"a"}, {"a\n"}},
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}, {"a\n", "b\n", "c\n", "\n", "d"}},
      {"\r\r\n", {"", ""}, {"\n", "\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
    EXPECT_EQ(split_lines_keepends(c.text), c.with_ends) << c.text;
  }

  // Fed in pieces, a CR LF split between two pieces is still one line end.
  std::vector<std::string> lines;
  auto add = [&lines](const std::string& line) { lines.push_back(line); };
  LineSplitter splitter;
  splitter.feed("a\r", add);
  splitter.feed("\nb", add);
  splitter.finish(add);
  EXPECT_THAT(lines, ElementsAre("a", "b"));
}

TEST(TextUtils, UniversalLinesEndAtEveryUnicodeLineBoundary) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"one\r\ntwo\n\nthree\n", {"one", "two", "", "three"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"a\xc2\x85"
       "b\xe2\x80\xa8"
       "c\xe2\x80\xa9",
       {"a", "b", "c"}},
      {"\r\r\n\xc3\xa9", {"", "", "\xc3\xa9"}},
  };
  for (const auto& [text, lines] : cases)
    EXPECT_EQ(split_lines_universal(text), lines) << text;
}

TEST(TextUtils, CodePointsOfValidAndInvalidUtf8) {
  const std::string text = "a\xc3\xa9\xff\xe2\x82\xac\xe2\x82";
  std::vector<char32_t> points;
  for (size_t pos = 0; pos < text.size();)
    points.push_back(next_code_point(text, pos));
  EXPECT_THAT(points, ElementsAre(U'a', U'\u00e9', 0xFFFD, U'\u20ac', 0xFFFD, 0xFFFD));
}

TEST(TextUtils, PatternSpaceIsAsciiWhiteSpaceWithSeparators) {
  for (char c : std::string(" \t\n\v\f\r\x1c\x1d\x1e\x1f"))
    EXPECT_TRUE(is_pattern_space(c)) << int(c);
  for (char c : std::string("a0\x08\x0e\x1b\x20x\x7f\xa0"))
    EXPECT_EQ(is_pattern_space(c), c == ' ') << int(c);
}

TEST(TextUtils, LooksLikeLocale) {
  for (const char* good : {"ru", "ru_RU", "ru_RU.UTF-8", "en_US.utf8", "sr_RS@latin", "ast_ES"})
    EXPECT_TRUE(looks_like_locale(good)) << good;
  for (const char* bad : {"", "../../tmp/x", "ru_RU/../x", "r", "ru_RU.UTF-8 ", "ru_RUS",
                          "C.UTF-8\n", "russ_RU", "russ", "sr_RS@lat_in", "sr_RS.UTF-8@lat_in"})
    EXPECT_FALSE(looks_like_locale(bad)) << bad;
  // Checked without recursion; names past 64 characters are refused.
  EXPECT_TRUE(looks_like_locale("ru_RU." + std::string(58, 'a')));
  EXPECT_FALSE(looks_like_locale("ru_RU." + std::string(59, 'a')));
  EXPECT_FALSE(looks_like_locale("ru_RU." + std::string(50000, 'a')));
}
