/*
 * Checks how a mountpoint is classified as a directory, the swap marker or invalid. An unusable
 * text does not throw: the object keeps it unchanged and reports it through is_valid() and
 * error(), so callers must ask before using it. Only construction with neither a text nor the swap
 * flag throws.
 */
#include "core/disk/device/mountpoint.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

TEST(Mountpoint, AcceptsAbsoluteDirectories) {
  // Only components of exactly one or two dots are refused, so "/..." and "/.hidden" pass.
  // Repeated and trailing slashes are kept, not normalised.
  for (const char* text : {"/", "/home", "/mnt/data/", "//", "/a//b", "/...", "/.hidden",
                           "/srv/\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5"}) {
    Mountpoint mountpoint(text);
    EXPECT_TRUE(mountpoint.is_valid()) << text;
    EXPECT_FALSE(mountpoint.error()) << text;
    EXPECT_FALSE(mountpoint.is_swap()) << text;
    EXPECT_EQ(mountpoint.string(), text);
  }
}

// The explicit length 4 keeps the NUL inside the string; without it the text would end at "/a",
// which is valid. The bytes C2 85 are U+0085, a control character outside ASCII.
TEST(Mountpoint, RejectsTextsThatAreNoSafeDirectory) {
  // Relative, blank or backslash; control characters could forge a line of
  // the file-system table, dot components could leave the target root.
  for (const std::string& text :
       std::vector<std::string>{"home", "./home", "~/data", "", "/my data", "/a\\b", "None", "NONE",
                                "/a\tb", "/a\nb", std::string("/a\0b", 4), "/a\x7f", "/a\xc2\x85",
                                "/.", "/..", "/a/../b", "/a/./b", "/a/..", "/a/../"}) {
    Mountpoint mountpoint(text);
    EXPECT_FALSE(mountpoint.is_valid()) << text;
    EXPECT_EQ(tevra_test::shown(mountpoint.error()), "Invalid mountpoint \"" + text + "\"");
    EXPECT_EQ(mountpoint.string(), text);
    EXPECT_FALSE(mountpoint.is_swap());
  }
}

TEST(Mountpoint, SwapMarker) {
  const Mountpoint by_text("none");
  EXPECT_TRUE(by_text.is_swap());
  EXPECT_TRUE(by_text.is_valid());
  EXPECT_EQ(by_text.string(), "none");

  const Mountpoint by_flag(std::nullopt, true);
  EXPECT_TRUE(by_flag.is_swap());
  EXPECT_EQ(by_flag.string(), "none");
  // The swap flag wins over a directory given with it.
  EXPECT_EQ(Mountpoint("/boot", true).string(), "none");
  EXPECT_EQ(by_text, by_flag);

  EXPECT_THROW(Mountpoint(), std::invalid_argument);
}

TEST(Mountpoint, TextFormIsTheTextUnlessEmpty) {
  // An empty text gives no value here, while string() still returns "".
  EXPECT_FALSE(Mountpoint("").to_string());
  EXPECT_EQ(Mountpoint("/").to_string(), "/");
  EXPECT_EQ(Mountpoint("home").to_string(), "home");
  EXPECT_EQ(Mountpoint(std::nullopt, true).to_string(), "none");
}

TEST(Mountpoint, ComparesTextsExactly) {
  EXPECT_EQ(Mountpoint("/home"), Mountpoint("/home"));
  // Equality doesn't resolve paths, so two spellings of one directory count as different
  // mountpoints.
  EXPECT_NE(Mountpoint("/home"), Mountpoint("/home/"));
  EXPECT_NE(Mountpoint("/Home"), Mountpoint("/home"));
}

}  // namespace
}  // namespace tevra_installer
