#include "console/arg_parser.h"

#include <gtest/gtest.h>

namespace tevra_installer_console {
namespace {

TEST(ArgumentParserTest, OneOptionalLocaleThatMustLookLikeOne) {
  const ArgumentParser parser = create_arg_parser();
  EXPECT_EQ(parser.parse_args({}).locale, "ru_RU");
  EXPECT_EQ(parser.parse_args({"en_US"}).locale, "en_US");
  EXPECT_EQ(parser.parse_args({"xx_YY"}).locale, "xx_YY");
  EXPECT_EQ(parser.parse_args({"sr_RS.UTF-8@latin"}).locale, "sr_RS.UTF-8@latin");
  EXPECT_TRUE(parser.parse_args({"--help"}).help);
  EXPECT_TRUE(parser.parse_args({"-h", "en_US"}).help);
  for (const std::vector<std::string>& refused : {std::vector<std::string>{"en_US", "ru_RU"},
                                                  {"--verbose"},
                                                  {"ru_$(reboot)"},
                                                  {"../../etc"},
                                                  {""},
                                                  {"ru RU"}}) {
    try {
      parser.parse_args(refused);
      ADD_FAILURE() << "accepted " << (refused.empty() ? "" : refused.back());
    } catch (const UsageError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("usage: tevra-installer-console [-h] [locale]", 0),
                0u);
    }
  }
  try {
    parser.parse_args({"ru_RU." + std::string(50000, 'a')});
    ADD_FAILURE() << "accepted a long locale";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find("longer than 64 characters"), std::string::npos);
  }
}

}  // namespace
}  // namespace tevra_installer_console
