/*
 * These tests fix how an installation source address is split, judged and looked up on disk.
 * Repository keeps the address as given in its public url and derives scheme, path and validity
 * from it. On top of that split come two stricter questions: whether the address can stand in an
 * apt sources line, and whether it names an existing local directory. A valid address may still
 * fail either of them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/settings/repository.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;

TEST(Repository, SplitsAtTheFirstSeparatorAndAllowsOnlyAFinalLineFeed) {
  struct Case {
    std::string url;
    bool valid;
    std::string scheme;
    std::string path;
    bool local;
  } cases[] = {
      {"file:///media/cdrom", true, "file", "/media/cdrom", true},
      {"http://mirror.example/tevra", true, "http", "mirror.example/tevra", false},
      {"FILE:///media/cdrom", true, "FILE", "/media/cdrom", false},
      {"/media/cdrom", false, "", "", false},
      {"", false, "", "", false},
      {"file://", true, "file", "", true},
      {"://path", true, "", "path", false},
      {"a://b://c", true, "a", "b://c", false},
      {"x:/y://z", true, "x:/y", "z", false},
      {"file:///media/cdrom\n", true, "file", "/media/cdrom", true},
      {"file://\n", true, "file", "", true},
      {"file:///media\n/cdrom", false, "", "", false},
      {"fi\nle:///media", false, "", "", false},
      {"file:///media/cdrom\n\n", false, "", "", false},
      {"\n", false, "", "", false},
      {"file:///a\rb", true, "file", "/a\rb", true},
      {" file:///a ", true, " file", "/a ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.url));
    const Repository repo(c.url);
    EXPECT_EQ(repo.is_valid(), c.valid);
    EXPECT_EQ(repo.is_local(), c.local);
    // The text form is the unchanged input, including a final line feed that path() leaves out,
    // and it works for invalid addresses too.
    EXPECT_EQ(repo.to_string(), c.url);
    if (c.valid) {
      EXPECT_EQ(repo.scheme(), c.scheme);
      EXPECT_EQ(repo.path(), c.path);
    } else {
      // Callers have to ask is_valid() first, as the parts of an invalid address throw; the
      // yes-or-no questions answer false instead.
      EXPECT_THROW(repo.scheme(), std::invalid_argument);
      EXPECT_THROW(repo.path(), std::invalid_argument);
      EXPECT_FALSE(repo.is_local_and_exists());
    }
  }
}

// A sources list line takes the address as one word: no option block before
// it, no blank or control character that would end it.
TEST(Repository, AUsableSourceIsAPlainAddress) {
  for (const std::string url :
       {"file:///media/cdrom", "http://deb.example/debian", "https://deb.example/a+b/c~1",
        "tor+http://x.onion/debian", "file:///media/cdrom\n"})
    EXPECT_TRUE(Repository(url).is_usable_source()) << url;
  for (const std::string url :
       {"[trusted=yes] http://deb.example/debian", "[arch=amd64]http://deb.example/debian",
        " http://deb.example/debian", "http://deb.example/debian main contrib",
        "http://deb.example/debian\r", "http://deb.example/\tdebian", "http://deb.\x7f/d",
        "http://deb.example\n/debian", "://deb.example/debian", "1http://deb.example/debian",
        "file://", "/media/cdrom"})
    EXPECT_FALSE(Repository(url).is_usable_source()) << testing::PrintToString(url);
}

// apt cuts a sources line at "#", drops double quotes, reads "[" as the
// start of a group and decodes "%xx" before it sees the address: an address
// holding any of them is not the one apt would fetch from.
TEST(Repository, AUsableSourceHoldsNothingAptReadsOtherwise) {
  for (const std::string url :
       {"http://deb.example/d%20b", "http://deb.example/d%zz", "http://deb.example/100%",
        "http://user:pw@deb.example/d?x=1&y", "http://deb.example/d'b", "http://deb.example/dé"})
    EXPECT_TRUE(Repository(url).is_usable_source()) << url;
  // Escapes are judged by what they decode to: "%0a", "%0D" and "%7f" yield control characters and
  // are refused, in either letter case, while "%20" and the malformed "%zz" above pass.
  for (const std::string url :
       {"http://deb.example/de#b", "http://deb.example/#", "http://deb.example/d\"e\"b",
        "http://deb.example/d[e]b", "http://deb.example/d[b", "http://deb.example/d]b",
        "http://deb.example/d%0ab", "http://deb.example/d%0Db", "http://deb.example/d%7f"})
    EXPECT_FALSE(Repository(url).is_usable_source()) << url;
}

// The scheme is a URI scheme: a letter, then letters, digits, "+", "-", ".".
TEST(Repository, AUsableSourceHasAUriScheme) {
  for (const std::string scheme : {"http", "HTTPS", "h", "tor+http", "x-y.z9", "a1"})
    EXPECT_TRUE(Repository(scheme + "://deb.example/d").is_usable_source()) << scheme;
  // The scheme is all that stands before the first "://", so "h:t" and "h/t" are tested whole and
  // fail on the colon and the slash.
  for (const std::string scheme : {"", "1http", "+http", "-x", ".x", "ht_tp", "ht tp", "ht%70",
                                   "h:t", "h/t", "ht#p", "htté", "[x]http", "ht\ttp"})
    EXPECT_FALSE(Repository(scheme + "://deb.example/d").is_usable_source()) << scheme;
}

// The path must lead to a directory, directly or through a symbolic link; a regular file does not
// count. The scheme has to be exactly "file", so "File" fails even though the directory is there.
TEST(Repository, LocalAndExistsNeedsADirectory) {
  tevra_test::TempDir dir;
  const auto file = dir.write("file", "x");
  std::filesystem::create_directory(dir / "repo");
  std::filesystem::create_directory_symlink(dir / "repo", dir / "link");
  const std::string base = dir.path().string();
  struct Case {
    std::string url;
    bool exists;
  } cases[] = {
      {"file://" + base + "/repo", true},
      {"file://" + base + "/link", true},
      {"file://" + base + "/repo\n", true},
      {"file://" + file.string(), false},
      {"file://" + base + "/missing", false},
      {"http://" + base + "/repo", false},
      {"File://" + base + "/repo", false},
      {"file://", false},
      {"file://repo", false},  // relative to a working folder that has no "repo"
  };
  for (const auto& c : cases)
    EXPECT_EQ(Repository(c.url).is_local_and_exists(), c.exists) << c.url;

  // A relative path is taken from the working folder.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const bool relative = Repository("file://repo").is_local_and_exists();
  // The working folder belongs to the whole process, so it is put back before the check and before
  // the temporary directory goes out of scope.
  std::filesystem::current_path(old);
  EXPECT_TRUE(relative);
}

// The parts are worked out from url at each access, so assigning a new address needs no further
// call and an earlier invalid result does not linger.
TEST(Repository, ChangedUrlIsSeenAtTheNextAccess) {
  Repository repo("none");
  EXPECT_FALSE(repo.is_valid());
  repo.url = "file:///x";
  EXPECT_EQ(repo.path(), "/x");
}
