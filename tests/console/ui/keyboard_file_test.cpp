#include "console/ui/keyboard_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/recording_stub.h"
#include "tests/support/test_support.h"

namespace tevra_installer_console {
namespace {

using tevra_test::read_text;
using tevra_test::ScopedEnv;
using tevra_test::TempDir;

TEST(KeyboardFileTest, RewritesEveryLineThatSetsTheVariableToAQuotedValue) {
  struct Case {
    std::string before;
    bool empty_value;
    std::string after;
  };
  const std::string line = "XKBOPTIONS=\"grp:caps_toggle,grp_led:scroll\"";
  const Case cases[] = {
      {"XKBMODEL=\"pc105\"\nXKBOPTIONS=\"x\"\n", false, "XKBMODEL=\"pc105\"\n" + line},
      {"XKBOPTIONS = \"x\" # comment", false, line},
      {" XKBOPTIONS=\"x\"\n#XKBOPTIONS=\"x\"\nXKBOPTIONS=x", false,
       " XKBOPTIONS=\"x\"\n#XKBOPTIONS=\"x\"\nXKBOPTIONS=x"},
      {"XKBOPTIONS=\"\"", false, "XKBOPTIONS=\"\""},
      {"XKBOPTIONS=\"\"", true, line},
      {"XKBOPTIONS=\"a\"\r\n\r\nXKBOPTIONS=\"b\"\r\n", false, line + "\n\n" + line},
      {"XKBLAYOUT=\"us\"\n", false, "XKBLAYOUT=\"us\""},
      {"XKBOPTIONS=\"" + std::string(100000, 'x') + "\"", false, line},
      {"XKBOPTIONS=\"" + std::string(100000, 'x'), false,
       "XKBOPTIONS=\"" + std::string(100000, 'x')},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir.write("keyboard", c.before);
    ::chmod(file.c_str(), 0640);
    rewrite_keyboard_variable(file, "XKBOPTIONS", line, c.empty_value);
    EXPECT_EQ(read_text(file), c.after) << c.before;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_THROW(rewrite_keyboard_variable(dir / "missing", "XKBOPTIONS", line), std::system_error);
}

TEST(KeyboardFileTest, OnlyPlainNamesMayEnterTheFile) {
  EXPECT_TRUE(is_layout_name("ru"));
  EXPECT_TRUE(is_layout_name("us_intl-2"));
  for (const char* bad : {"", "RU", "ru\"", "ru$(reboot)", "ru us", "ru,us"})
    EXPECT_FALSE(is_layout_name(bad)) << bad;
  EXPECT_TRUE(is_switch_key_option("alt_shift_toggle"));
  EXPECT_TRUE(is_switch_key_option("grp:ctrl+Shift-x"));
  for (const char* bad : {"", "a b", "a\"", "`x`", "a,b", "a;b"})
    EXPECT_FALSE(is_switch_key_option(bad)) << bad;
  EXPECT_TRUE(is_layout_name(std::string(100000, 'a')));
  EXPECT_FALSE(is_switch_key_option(std::string(100000, 'a') + " "));
}

TEST(KeyboardFileTest, TheTestEnvironmentNeverTouchesTheMachinesKeyboard) {
  ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  {
    ScopedEnv none("TEVRA_INSTALLER_KEYBOARD_FILE", std::nullopt);
    EXPECT_EQ(live_keyboard_file(), std::nullopt);
    tevra_test::StubBin stubs;
    tevra_test::RecordingStub setupcon(stubs, "setupcon");
    apply_console_keyboard("XKBLAYOUT", "XKBLAYOUT=\"us,ru\"");
    EXPECT_TRUE(setupcon.calls().empty());
  }
  TempDir dir;
  const auto file = dir.write("keyboard", "XKBLAYOUT=\"us\"\n");
  ScopedEnv named("TEVRA_INSTALLER_KEYBOARD_FILE", file.string());
  tevra_test::StubBin stubs;
  tevra_test::RecordingStub setupcon(stubs, "setupcon");
  apply_console_keyboard("XKBLAYOUT", "XKBLAYOUT=\"us,ru\"");
  EXPECT_EQ(read_text(file), "XKBLAYOUT=\"us,ru\"");
  EXPECT_EQ(setupcon.calls(), (std::vector<std::vector<std::string>>{{"--save"}}));
}

}  // namespace
}  // namespace tevra_installer_console
