#include "cursesui/text.h"

#include <gtest/gtest.h>

namespace cursesui {
namespace {

TEST(Text, WidthsAreDisplayColumns) {
  struct Case {
    const char* text;
    int width;
  };
  for (const Case& c :
       {Case{"abc", 3}, Case{"Привет", 6}, Case{"日本", 4}, Case{"e\u0301", 1}, Case{"", 0}}) {
    EXPECT_EQ(display_width(c.text), c.width) << c.text;
  }
}

TEST(Text, ClippingNeverSplitsACharacter) {
  EXPECT_EQ(clip_to_width("Привет", 3), "При");
  EXPECT_EQ(clip_to_width("日本語", 3), "日");
  EXPECT_EQ(clip_to_width("ab", 0), "");
}

TEST(Text, WrapBreaksAtBlanksAndNewLines) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  // A line full in the middle of a word backs off to the word's blank; a word
  // longer than the line is cut.
  const Case cases[] = {
      {"one two three\nfour", 7, {"one two", "three", "four"}},
      {"one two three", 9, {"one two", "three"}},
      {"Applying system locale...", 17, {"Applying system", "locale..."}},
      {"a bb ccc dddd", 6, {"a bb", "ccc", "dddd"}},
      {"abcdefgh ij", 4, {"abcd", "efgh", "ij"}},
      {"абвгдеж", 3, {"абв", "где", "ж"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrap_message_lines(c.text, c.width), c.lines) << c.text << " " << c.width;
  EXPECT_EQ(split_at_newlines("a\n"), (std::vector<std::string>{"a", ""}));
}

// An indented line of a list goes on at its indent, so the list stays
// readable; an indent that leaves too little room is not kept.
TEST(Text, AWrappedLineKeepsItsIndent) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"    one two three", 11, {"    one two", "    three"}},
      {"  раз два три четыре", 10, {"  раз два", "  три", "  четыре"}},
      {"    abcdefgh", 8, {"    abcd", "    efgh"}},
      {"      one two", 8, {"      on", "e two"}},
      {"one two\n  three four", 8, {"one two", "  three", "  four"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrap_message_lines(c.text, c.width), c.lines) << c.text << " " << c.width;
  EXPECT_EQ(split_at_newlines("a\rb"), (std::vector<std::string>{"a\rb"}));
}

TEST(Text, UpperFirstFollowsUnicode) {
  EXPECT_EQ(upper_first("passwords differ"), "Passwords differ");
  EXPECT_EQ(upper_first("пароли"), "Пароли");
  EXPECT_EQ(upper_first("1abc"), "1abc");
  EXPECT_EQ(upper_first(""), "");
}

}  // namespace
}  // namespace cursesui
