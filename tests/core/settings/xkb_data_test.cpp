#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/settings/xkb_data.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

namespace {

std::set<std::string> values(const XKBData::OptionTable& table, const std::string& group) {
  return table.at(group);
}

}  // namespace

TEST(XKBData, DefaultTextForms) {
  XKBData data;
  EXPECT_EQ(data.keyboard_content(),
            "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"us\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\n"
            "BACKSPACE=\"guess\"");
  EXPECT_EQ(data.setxkbmap_command(),
            "setxkbmap -model \"pc105\" -layout \"us\" -variant \"\" -option -option \"\"");
  EXPECT_EQ(data.setxkbmap_argv(),
            (std::vector<std::string>{"setxkbmap", "-model", "pc105", "-layout", "us", "-variant",
                                      "", "-option", "-option", ""}));
  EXPECT_EQ(data.options.size(), 26u);
}

TEST(XKBData, PriorityLayoutStandsFirstOnlyWhenPresent) {
  XKBData data("pc105", {"ru", "us", "de"});
  EXPECT_EQ(data.layouts_string("us"), "us,de,ru");
  EXPECT_TRUE(data.layouts.contains("us"));  // removed from a copy only
  EXPECT_EQ(data.layouts_string(), "de,ru,us");
  EXPECT_EQ(data.layouts_string(""), "de,ru,us");
  EXPECT_EQ(XKBData("pc105", {"ru", "de"}).layouts_string("us"), "de,ru");
}

TEST(XKBData, FullConfigurationWritesEveryLineAndKeymap) {
  XKBData data("", {"ru", "us"}, {"", "phonetic"}, XKBData::parse_options("grp:alt_shift_toggle"),
               "", "ru4");
  EXPECT_EQ(data.keyboard_content(),
            "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"us,ru\"\nXKBVARIANT=\",phonetic\"\n"
            "XKBOPTIONS=\"grp:alt_shift_toggle\"\nKMAP=\"ru4\"");
  EXPECT_EQ(data.setxkbmap_command(),
            "setxkbmap -model \"pc105\" -layout \"us,ru\" -variant \",phonetic\" -keymap \"ru4\" "
            "-option -option \"grp:alt_shift_toggle\"");
}

TEST(XKBData, KeyboardFileValuesAreEscapedForTheShell) {
  XKBData data("pc105", {"us\"; touch /tmp/x; \"", "$(id)", "`id`", "a\\b", "$HOME"},
               {"\\$", "\"\""});
  const std::string content = data.keyboard_content();
  EXPECT_NE(content.find("\\$(id)"), std::string::npos);
  EXPECT_NE(content.find("\\`id\\`"), std::string::npos);
  EXPECT_NE(content.find("a\\\\b"), std::string::npos);
  EXPECT_NE(content.find("us\\\"; touch /tmp/x; \\\""), std::string::npos);

  // The shell that reads the file gets every value back unchanged.
  tevra_test::TempDir dir;
  const auto file = dir.write("keyboard", content + "\n");
  const auto read = tevra_installer::run_command(
      std::vector<std::string>{"sh", "-c",
                               "set -e; . \"$1\"; printf '%s\\n' \"$XKBLAYOUT\" \"$XKBVARIANT\"",
                               "sh", file.string()},
      {.enable_logging = false});
  EXPECT_EQ(read.stdout, (std::vector<std::string>{data.layouts_string(), data.variants_string()}));
}

// A line feed in a value would start a line of its own in the keyboard file.
TEST(XKBData, KeyboardFileRefusesControlCharactersInEveryValue) {
  const std::string bad = "x\nINJECTED=1";
  auto options = XKBData::parse_options("grp:alt_shift_toggle");
  options["grp"].insert(bad);
  const std::vector<std::pair<XKBData, std::string>> cases{
      {XKBData(bad), "XKBMODEL"},
      {XKBData("pc105", {"us", bad}), "XKBLAYOUT"},
      {XKBData("pc105", {"us"}, {"", bad}), "XKBVARIANT"},
      {XKBData("pc105", {"us"}, {}, options), "XKBOPTIONS"},
      {XKBData("pc105", {"us"}, {}, {}, "guess\r"), "BACKSPACE"},
      {XKBData("pc105", {"us"}, {}, {}, "guess", "ru\t4"), "KMAP"},
  };
  for (const auto& [data, variable] : cases) {
    try {
      data.keyboard_content();
      ADD_FAILURE() << variable << " taken";
    } catch (const TranslatableError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The keyboard setting " + variable + " holds a control character");
    }
  }
}

TEST(XKBData, FromStringReadsEachVariable) {
  struct Case {
    std::string text;
    std::string model;
    std::set<std::string> layouts;
    std::set<std::string> variants;
    std::string backspace;
    std::string kmap;
  };
  const std::vector<Case> cases{
      {"", "pc105", {}, {}, "", ""},
      {"XKBMODEL=\"pc104\"\nXKBLAYOUT=\"us,ru\"\nXKBVARIANT=\",\"\nBACKSPACE=\"guess\"\nKMAP=km",
       "pc104",
       {"us", "ru"},
       {""},
       "guess",
       "km"},
      {"XKBMODEL=pc104\nXKBLAYOUT=us,,ru", "pc104", {"us", "", "ru"}, {}, "", ""},
      // The first occurrence with a value counts, a comment included.
      {"# XKBMODEL=old\nXKBMODEL=\"new\"", "old", {}, {}, "", ""},
      {"XKBMODEL=\"\"\nXKBMODEL=\"second\"", "second", {}, {}, "", ""},
      // A value is cut at the first character outside its class.
      {"KMAP=/usr/share/keymap\nXKBVARIANT=\"dvorak-intl\"", "pc105", {}, {"dvorak"}, "", ""},
  };
  for (const auto& c : cases) {
    const XKBData data = XKBData::from_string(c.text);
    EXPECT_EQ(data.model, c.model) << c.text;
    EXPECT_EQ(data.layouts, c.layouts) << c.text;
    EXPECT_EQ(data.variants, c.variants) << c.text;
    EXPECT_EQ(data.backspace, c.backspace) << c.text;
    EXPECT_EQ(data.kmap, c.kmap) << c.text;
    EXPECT_EQ(data.options.size(), 26u) << c.text;
  }
  EXPECT_EQ(XKBData::from_string("").keyboard_content(),
            "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"us\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"");
  EXPECT_NE(XKBData::from_string("XKBLAYOUT=\"us,ru\"\nXKBVARIANT=\",\"")
                .keyboard_content()
                .find("XKBVARIANT=\",\"\n"),
            std::string::npos);
}

// Keyboard tools pair layouts and variants by position, and a switch key
// with one layout has no group to switch to.
TEST(XKBData, OneVariantPerLayoutAndNoSwitchKeyForOneLayout) {
  struct Case {
    std::set<std::string> layouts;
    std::string variant;
    std::string options;
  };
  const Case cases[] = {
      {{}, "", "lv3:ralt_switch"},
      {{"us"}, "", "lv3:ralt_switch"},
      {{"us", "ru"}, ",", "grp:win_space_toggle,lv3:ralt_switch"},
      {{"us", "ru", "de"}, ",,", "grp:win_space_toggle,lv3:ralt_switch"},
  };
  for (const Case& c : cases) {
    XKBData data("pc105", c.layouts, {},
                 XKBData::parse_options("grp:win_space_toggle,lv3:ralt_switch"));
    const std::string content = data.keyboard_content();
    EXPECT_NE(content.find("\nXKBVARIANT=\"" + c.variant + "\"\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\nXKBOPTIONS=\"" + c.options + "\"\n"), std::string::npos) << content;
    EXPECT_NE(data.setxkbmap_command().find("-variant \"" + c.variant + "\""), std::string::npos)
        << data.setxkbmap_command();
  }
}

TEST(XKBData, ParseOptionsSplitsGroupAndValue) {
  const auto table = XKBData::parse_options(
      "grp:alt_shift_toggle,grp:caps_toggle,lv3:ralt_switch,nocolon,"
      ":lead,trail:,misc:a:b,grp:caps_toggle");
  EXPECT_EQ(values(table, "grp"), (std::set<std::string>{"alt_shift_toggle", "caps_toggle"}));
  EXPECT_EQ(values(table, "lv3"), (std::set<std::string>{"ralt_switch"}));
  EXPECT_EQ(values(table, "misc"), (std::set<std::string>{"a:b"}));
  EXPECT_THROW(XKBData::parse_options("grp:x,mod_led:compose"), std::out_of_range);
  EXPECT_THROW(XKBData::from_string("XKBOPTIONS=\"custom:x\""), std::out_of_range);
}

TEST(XKBData, TablesAreNeverShared) {
  XKBData first = XKBData::from_string("XKBOPTIONS=\"grp:caps_toggle\"");
  XKBData second = XKBData::from_string("XKBOPTIONS=\"lv3:ralt_switch\"");
  first.options["grp"].insert("win_space_toggle");
  EXPECT_TRUE(second.options.at("grp").empty());
  EXPECT_TRUE(XKBData().options.at("grp").empty());
  for (const auto& [group, set] : XKBData::default_options())
    EXPECT_TRUE(set.empty()) << group;
}
