/*
 * Follows a keyboard layout setting from its selections to the XKB data and on to the setxkbmap
 * call. The tests mostly start from make_setting(), write the selected layouts and switch keys,
 * and let export_xkbdata() fold them into the setting's own xkbdata, from which the keyboard file
 * and the command line are made. For apply(), the TEVRA_INSTALLER_TEST variable decides whether
 * the command is run or just logged. A recording stub stands in for setxkbmap, except in the last
 * test, which needs a virtual X server and skips itself without one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/settings/layout.h"
#include "core/text_utils.h"
#include "tests/support/recording_stub.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LogSpy;
using tevra_test::RecordingStub;
using tevra_test::StubBin;
using tevra_test::TempDir;
using Strings = std::vector<std::string>;

namespace {

// XX is listed with no layouts on purpose, to tell a country with an empty list from one that is
// not listed.
LayoutSetting make_setting() {
  return LayoutSetting({"us", "ru"}, "us", {{"RU", {"us", "ru"}}, {"XX", {}}},
                       {{"alt_shift_toggle", "Alt+Shift"}, {"caps_toggle", "CapsLock"}},
                       "alt_shift_toggle");
}

}  // namespace

TEST(LayoutSetting, SelectsDefaultsAndFallsBackPerCountry) {
  LayoutSetting setting = make_setting();
  EXPECT_EQ(setting.selected_layouts, Strings{"us"});
  EXPECT_EQ(setting.selected_keys, Strings{"alt_shift_toggle"});
  EXPECT_EQ(setting.country_layouts("RU"), (Strings{"us", "ru"}));
  // DE is not in the map and gets the default layout, while XX is in it and keeps its own empty
  // list.
  EXPECT_EQ(setting.country_layouts("DE"), Strings{"us"});
  EXPECT_EQ(setting.country_layouts("XX"), Strings{});
  setting.select_default_layouts_for_country("XX");
  // An empty list still counts as a selection; an optional without a value does not.
  EXPECT_TRUE(setting.is_valid());
  setting.selected_keys.reset();
  EXPECT_FALSE(setting.is_valid());
}

TEST(LayoutSetting, SwitchKeysAreKeptWithoutTheirGroup) {
  // The "grp:" prefix is cut from the offered keys and from the default alike, so the two still
  // match, and the export puts it back.
  LayoutSetting setting({"us"}, "us", {}, {{"grp:caps_toggle", "CapsLock"}}, "grp:caps_toggle");
  EXPECT_EQ(setting.keys, (LayoutSetting::SwitchKeys{{"caps_toggle", "CapsLock"}}));
  EXPECT_EQ(setting.default_key, "caps_toggle");
  EXPECT_EQ(setting.export_xkbdata().options_string(), "grp:caps_toggle");
}

TEST(LayoutSetting, LayoutFromLocale) {
  EXPECT_EQ(LayoutSetting::layout_from_locale("ru_RU"), "ru");
  // The layout comes from the country and not the language, hence "us" for en_US. Whatever follows
  // the underscore is lowercased whole, so an encoding stays in it.
  EXPECT_EQ(LayoutSetting::layout_from_locale("en_US"), "us");
  EXPECT_EQ(LayoutSetting::layout_from_locale("ru_"), "");
  EXPECT_EQ(LayoutSetting::layout_from_locale("de_DE.UTF-8"), "de.utf-8");
  // Order and duplicates survive; nothing is merged at this stage.
  EXPECT_EQ(LayoutSetting::layouts_from_locales({"ru_RU", "en_US", "ru_RU"}),
            (Strings{"ru", "us", "ru"}));
}

TEST(LayoutSetting, ExportReplacesLayoutsAndSwitchKeys) {
  LayoutSetting setting = make_setting();
  setting.xkbdata.options["lv3"].insert("ralt_switch");
  setting.selected_layouts = Strings{"ru"};
  setting.selected_keys = Strings{"caps_toggle", "caps_toggle"};
  // The result is a reference to the setting's own data, so later exports show through it as well.
  // The default "us" joins the selected "ru", the doubled key collapses in the set, and the
  // unrelated lv3 group is left as it was.
  XKBData& exported = setting.export_xkbdata();
  EXPECT_EQ(&exported, &setting.xkbdata);
  EXPECT_EQ(exported.layouts, (std::set<std::string>{"ru", "us"}));
  EXPECT_EQ(exported.options.at("grp"), std::set<std::string>{"caps_toggle"});
  EXPECT_EQ(exported.options.at("lv3"), std::set<std::string>{"ralt_switch"});

  // A key that already carries its group is not prefixed twice, and it replaces the earlier grp
  // entry.
  setting.selected_keys = Strings{"grp:caps_toggle"};
  EXPECT_EQ(setting.export_xkbdata().options_string(), "grp:caps_toggle,lv3:ralt_switch");

  // With nothing selected the default layout is still exported, and the grp group stays in the map
  // as an empty set.
  setting.selected_layouts = Strings{};
  setting.selected_keys = Strings{};
  setting.export_xkbdata();
  EXPECT_EQ(setting.xkbdata.layouts, std::set<std::string>{"us"});
  EXPECT_TRUE(setting.xkbdata.options.at("grp").empty());
}

// A switch key is worth choosing exactly when the keyboard file keeps it.
TEST(LayoutSetting, SwitchesLayoutsWhenTheKeyboardFileKeepsTheSwitchKey) {
  struct Case {
    std::optional<Strings> layouts;
    bool switches;
  };
  // The export adds "us" to any selection, so "ru" alone makes two layouts and needs a switch key,
  // while "us", an empty list and no list at all leave one.
  const Case cases[] = {{Strings{"us"}, false},
                        {Strings{}, false},
                        {std::nullopt, false},
                        {Strings{"ru"}, true},
                        {Strings{"us", "ru"}, true}};
  for (const Case& c : cases) {
    LayoutSetting setting = make_setting();
    setting.selected_layouts = c.layouts;
    const std::string shown = c.layouts ? join(*c.layouts, ",") : "none";
    EXPECT_EQ(setting.switches_layouts(), c.switches) << shown;
    const std::string file = setting.export_xkbdata().keyboard_content();
    // The key is looked for in the written file, which ties switches_layouts() to what the export
    // really keeps.
    EXPECT_EQ(file.find("grp:alt_shift_toggle") != std::string::npos, c.switches) << file;
  }
}

TEST(LayoutSetting, ImportTakesLayoutsAndKeysFromTheFile) {
  LayoutSetting setting = make_setting();
  // A file that names neither layouts nor options changes the model and leaves the offered layouts
  // and the selected keys alone.
  setting.import_xkbdata(XKBData::from_string("XKBMODEL=pc104"));
  EXPECT_EQ(setting.layouts, (Strings{"us", "ru"}));
  EXPECT_EQ(setting.selected_keys, Strings{"alt_shift_toggle"});
  EXPECT_EQ(setting.xkbdata.model, "pc104");

  // Of "de,us" just "de" is new, so it is appended to the offered layouts, while the selection
  // takes the file's order. The unknown switch key is offered under its own name for want of a
  // label, and it becomes the default.
  setting.import_xkbdata(
      XKBData::from_string("XKBLAYOUT=\"de,us\"\nXKBOPTIONS=\"grp:win_space_toggle\""));
  EXPECT_EQ(setting.layouts, (Strings{"us", "ru", "de"}));
  EXPECT_EQ(setting.selected_layouts, (Strings{"de", "us"}));
  EXPECT_EQ(setting.selected_keys, Strings{"win_space_toggle"});
  EXPECT_EQ(setting.keys, (LayoutSetting::SwitchKeys{{"alt_shift_toggle", "Alt+Shift"},
                                                     {"caps_toggle", "CapsLock"},
                                                     {"win_space_toggle", "win_space_toggle"}}));
  EXPECT_EQ(setting.default_key, "win_space_toggle");
}

TEST(LayoutSetting, LogsSelectionJoinedWithoutBlanks) {
  LayoutSetting setting = make_setting();
  setting.selected_layouts = Strings{"ru", "us"};
  setting.selected_keys = Strings{"alt_shift_toggle", "caps_toggle"};
  LogSpy spy;
  setting.log_selected();
  EXPECT_EQ(spy.lines(), (Strings{"Selected layouts are \"ru,us\"",
                                  "Selected keys are \"alt_shift_toggle,caps_toggle\""}));
}

// A test run leaves the keyboard of the display it was given alone.
TEST(LayoutSetting, TheTestEnvironmentOnlyLogsTheDisplaysKeyboard) {
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  StubBin stubs;
  RecordingStub setxkbmap(stubs, "setxkbmap");
  LayoutSetting setting = make_setting();
  LogSpy spy;
  setting.apply();
  // The stub would have recorded a call; the log names the command that was held back.
  EXPECT_TRUE(setxkbmap.calls().empty());
  EXPECT_EQ(spy.lines(),
            (Strings{"Applying keyboard options",
                     "test environment: not run: " + setting.xkbdata.setxkbmap_command()}));
}

TEST(LayoutSetting, ApplyHandsEveryValueToSetxkbmapAsOneArgument) {
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  RecordingStub setxkbmap(stubs, "setxkbmap");
  TempDir dir;
  LayoutSetting setting = make_setting();
  // Quotes, command substitutions and a newline: had the value passed through a shell, touch would
  // have created the file "owned".
  const std::string hostile = "ru\"$(touch " + (dir / "owned").string() + ")`id`\nx";
  setting.selected_layouts = Strings{hostile};
  LogSpy spy;
  setting.apply();
  ASSERT_EQ(setxkbmap.calls().size(), 1u);
  const Strings argv = setxkbmap.calls()[0];
  // "us" comes first although the set sorts "ru" before it. The variant "," is two empty variants,
  // one per layout. The first -option has no name, which makes setxkbmap drop the options already
  // set instead of adding to them.
  EXPECT_EQ(argv, (Strings{"-model", "pc105", "-layout", "us," + hostile, "-variant", ",",
                           "-option", "-option", "grp:alt_shift_toggle"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "owned"));
  EXPECT_EQ(spy.lines().at(0), "Applying keyboard options");
  EXPECT_EQ(spy.lines().at(1), "command: " + setting.xkbdata.setxkbmap_command());
}

TEST(LayoutSetting, ApplyFailureReachesTheCaller) {
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  StubBin stubs;
  // The stub's exit status 3 surfaces as a CommandError, which apply() does not swallow.
  RecordingStub setxkbmap(stubs, "setxkbmap", "exit 3");
  LayoutSetting setting = make_setting();
  LogSpy spy;
  EXPECT_THROW(setting.apply(), CommandError);
  EXPECT_EQ(spy.lines().at(0), "Applying keyboard options");
}

// The real program against a virtual X display, read back with -query.
TEST(LayoutSetting, ApplyConfiguresARealDisplay) {
  if (std::system("command -v Xvfb >/dev/null && command -v setxkbmap >/dev/null") != 0)
    GTEST_SKIP() << "needs Xvfb and setxkbmap (xvfb, x11-xkb-utils)";
  TempDir dir;
  const std::string pid_file = (dir / "pid").string();
  const std::string display_file = (dir / "display").string();
  // The server picks a free display and names it once it accepts clients.
  ASSERT_EQ(
      std::system(("Xvfb -displayfd 3 -nolisten tcp 3>" + display_file +
                   " >/dev/null 2>&1 & echo $! > " + pid_file + "; for i in $(seq 100); do [ -s " +
                   display_file + " ] && break; sleep 0.1; done")
                      .c_str()),
      0);
  // A destructor stops the server however the test ends from here on, since skips and failed
  // assertions return early. It is declared after the temporary folder and so runs before that
  // folder and its pid file are removed.
  struct StopServer {
    std::string pid_file;
    ~StopServer() { std::system(("kill $(cat " + pid_file + ") 2>/dev/null").c_str()); }
  } stop{pid_file};
  // The wait above gives up after 100 rounds of 0.1 seconds, and the file is then still empty.
  const std::string number = tevra_installer::strip(tevra_test::read_text(display_file));
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;
  tevra_test::ScopedEnv env("DISPLAY", display);
  tevra_test::ScopedEnv live("TEVRA_INSTALLER_TEST", std::nullopt);
  auto query = [] {
    auto result = run_command({"setxkbmap", "-query"}, {.enable_logging = false});
    return tevra_installer::join(result.stdout, "\n");
  };
  // A trial run with "de": if it does not show in the query, the display ignores setxkbmap and the
  // checks below would prove nothing.
  run_command({"setxkbmap", "-layout", "de"}, {.enable_logging = false});
  if (query().find("layout:     de") == std::string::npos)
    GTEST_SKIP() << "this virtual display keeps its keymap whatever setxkbmap asks";

  LayoutSetting setting = make_setting();
  setting.selected_layouts = Strings{"ru"};
  setting.selected_keys = Strings{"caps_toggle"};
  setting.apply();
  const std::string text = query();
  EXPECT_NE(text.find("layout:     us,ru"), std::string::npos) << text;
  EXPECT_NE(text.find("options:    grp:caps_toggle"), std::string::npos) << text;
}
