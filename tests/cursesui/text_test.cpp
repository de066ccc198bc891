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
  EXPECT_EQ(wrap_message_lines("one two three\nfour", 7),
            (std::vector<std::string>{"one two", "three", "four"}));
  EXPECT_EQ(wrap_message_lines("абвгдеж", 3), (std::vector<std::string>{"абв", "где", "ж"}));
  EXPECT_EQ(split_at_newlines("a\n"), (std::vector<std::string>{"a", ""}));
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
