#include "core/repositories/fetch_watch.h"

#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& file, std::size_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << std::string(bytes, 'x');
}

}  // namespace

// What a fetch wrote below its folders is measured against each bound: its
// largest file, all it wrote (a sparse file at its whole size, as it is
// copied), how many files and folders it made, and how deep.
TEST(FetchWatch, MeasuresWhatTheFetchWroteAgainstEachBound) {
  const struct {
    std::string name;
    std::function<void(const fs::path& lists)> write;
    FetchBounds bounds;
    bool past;
  } cases[] = {
      {"within", [](const fs::path& lists) { write_bytes(lists / "a_Packages", 1000); }, {}, false},
      {"a large file",
       [](const fs::path& lists) { write_bytes(lists / "a_Packages", 2 << 20); },
       {.largest_file = 1 << 20},
       true},
      {"much in all",
       [](const fs::path& lists) {
         write_bytes(lists / "a_Packages", 600 << 10);
         write_bytes(lists / "b_Packages", 600 << 10);
       },
       {.most_written = 1 << 20},
       true},
      {"a sparse file",
       [](const fs::path& lists) {
         std::ofstream sparse(lists / "a_Packages");
         sparse.seekp((64 << 20) - 1);
         sparse.put('\n');
       },
       {.most_written = 32 << 20},
       true},
      {"a file's blocks kept past its end",
       [](const fs::path& lists) {
         const FileDescriptor file(
             ::open((lists / "a_Packages").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
         ASSERT_EQ(::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, 2 << 20), 0);
       },
       {.largest_file = 1 << 20},
       true},
      {"many entries",
       [](const fs::path& lists) {
         for (int i = 0; i < 20; ++i)
           write_bytes(lists / ("list" + std::to_string(i)), 1);
       },
       {.most_entries = 10},
       true},
      {"deep",
       [](const fs::path& lists) {
         fs::path deep = lists / "partial";
         for (int i = 0; i < 18; ++i)
           deep /= "d";
         write_bytes(deep / "a_Packages", 1);
       },
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tevra_test::TempDir root;
    const fs::path lists = root / "var/lib/apt/lists";
    fs::create_directories(lists);
    c.write(lists);
    const BeneathRoot below(root.path());
    const FetchWatch watch(below, {"var/lib/apt"}, c.bounds, "apt-get update",
                           {"Reading package lists"});
    const auto past = watch.past_bounds();
    EXPECT_EQ(past.has_value(), c.past);
    if (past) {
      EXPECT_THAT(filled(*past), HasSubstr("it writes more than the check takes"));
    }
  }
}

// A stop names the last file fetched, not what the program says of all it
// fetched.
TEST(FetchWatch, AStopNamesTheLastFileFetched) {
  tevra_test::TempDir root;
  write_bytes(root / "var/lib/apt/lists/a_Packages", 2 << 20);
  const BeneathRoot below(root.path());
  FetchWatch watch(below, {"var/lib/apt"}, {.largest_file = 1 << 20}, "apt-get update",
                   {"Fetched", "Reading package lists"});
  for (const char* line : {"Get:1 http://deb.example/d bookworm/main amd64 Packages [2 MB]",
                           "Fetched 2 MB in 1s (2 MB/s)"})
    watch.heard(line);
  const auto past = watch.past_bounds();
  ASSERT_TRUE(past);
  EXPECT_THAT(filled(*past), HasSubstr("It was at: Get:1 http://deb.example/d"));
}

// A program that keeps silent is shown waiting for the sources it has not
// named yet, named without their passwords, a source with a user named as
// the program names it, without the user; once it names all, for the line
// it fetches.
TEST(FetchWatch, SaysWhichSourcesASilentProgramWaitsFor) {
  tevra_test::TempDir root;
  const BeneathRoot below(root.path());
  FetchWatch watch(below, {"var/lib/apt"}, {.quiet = std::chrono::seconds(1)}, "apt-get update",
                   {"Reading package lists"});
  std::vector<CheckActivity::Silence> told;
  watch.awaiting({"http://deb.example/debian/", "http://anna:s3cret@auth.example/debian",
                  "file:///srv/mirror", "http://bob:pw@silent.example/debian"},
                 [&](const CheckActivity::Silence& silence) { told.push_back(silence); });
  watch.heard("Hit:1 http://deb.example/debian bookworm InRelease");
  watch.heard("Get:2 http://auth.example/debian bookworm InRelease [151 kB]");
  watch.tick();
  EXPECT_TRUE(told.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  watch.tick();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].sources, (std::vector<std::string>{"file:///srv/mirror",
                                                       "http://bob:***@silent.example/debian"}));
  watch.heard("Get:3 file:/srv/mirror bookworm InRelease");
  watch.heard("Err:4 http://silent.example/debian bookworm InRelease");
  watch.heard("  Could not connect to silent.example:80");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  watch.tick();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].sources, std::vector<std::string>{});
  EXPECT_EQ(told[1].fetching, "Err:4 http://silent.example/debian bookworm InRelease");
}

// While the program receives a list the mirror sends, printing nothing, the
// mirror answers: the wait tells no silence until what it writes stops
// growing.
TEST(FetchWatch, AListThatGrowsIsNoSilence) {
  tevra_test::TempDir root;
  const BeneathRoot below(root.path());
  FetchWatch watch(below, {"var/lib/apt"}, {.quiet = std::chrono::seconds(2)}, "apt-get update",
                   {"Reading package lists"});
  std::vector<CheckActivity::Silence> told;
  watch.awaiting({"http://deb.example/debian"},
                 [&](const CheckActivity::Silence& silence) { told.push_back(silence); });
  watch.heard("Get:1 http://deb.example/debian bookworm/main amd64 Packages [8787 kB]");
  for (std::size_t bytes = 1; bytes <= 5; ++bytes) {
    write_bytes(root / "var/lib/apt/lists/partial/Packages", bytes << 10);
    watch.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  watch.tick();
  EXPECT_TRUE(told.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  watch.tick();
  EXPECT_EQ(told.size(), 1u);
}

// A line names a source by its whole address, after its scheme, up to its
// end or a path below it: not by a longer address that starts with it.
TEST(FetchWatch, ALineNamesASourceByItsWholeAddress) {
  const struct {
    std::string name;
    std::vector<std::string> sources;
    std::string line;
    std::vector<std::string> silent;
  } cases[] = {
      {"a longer path",
       {"http://deb.example/q/debian", "http://deb.example/q/debian-security"},
       "Get:1 http://deb.example/q/debian-security bookworm-security InRelease [48 kB]",
       {"http://deb.example/q/debian"}},
      {"the shorter path",
       {"http://deb.example/q/debian", "http://deb.example/q/debian-security"},
       "Hit:2 http://deb.example/q/debian bookworm InRelease",
       {"http://deb.example/q/debian-security"}},
      {"a file below",
       {"http://deb.example/q/debian", "http://deb.example/q/debian-security"},
       "E: Failed to fetch http://deb.example/q/debian/dists/bookworm/InRelease  404",
       {"http://deb.example/q/debian-security"}},
      {"a longer host",
       {"http://deb.example/debian"},
       "Get:1 http://mydeb.example/debian",
       {"http://deb.example/debian"}},
      {"another port",
       {"http://deb.example"},
       "Get:1 http://deb.example:8080/ bookworm InRelease",
       {"http://deb.example"}},
      {"a folder below another",
       {"file:///srv/mirror"},
       "Get:1 file:/data/srv/mirror bookworm InRelease",
       {"file:///srv/mirror"}},
      {"a folder", {"file:///srv/mirror/"}, "Get:1 file:/srv/mirror bookworm InRelease", {}},
      {"quoted",
       {"http://deb.example/debian"},
       "W: The repository 'http://deb.example/debian bookworm Release' is not signed.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tevra_test::TempDir root;
    const BeneathRoot below(root.path());
    FetchWatch watch(below, {"var/lib/apt"}, {.quiet = std::chrono::seconds(0)}, "apt-get update",
                     {"Reading package lists"});
    std::vector<CheckActivity::Silence> told;
    watch.awaiting(c.sources,
                   [&](const CheckActivity::Silence& silence) { told.push_back(silence); });
    watch.heard(c.line);
    watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].sources, c.silent);
  }
}

// A program stopped while it waits is named with the sources it waits for,
// not with the last line, which may name one it has given up on, and with
// every source it gave up on.
TEST(FetchWatch, AStopWhileItWaitsNamesTheSourcesItWaitsFor) {
  tevra_test::TempDir root;
  const BeneathRoot below(root.path());
  FetchWatch watch(below, {"var/lib/apt"}, {.stall = std::chrono::seconds(1)}, "apt-get update",
                   {"Reading package lists"});
  watch.awaiting({"http://one.example/debian", "http://two.example/debian",
                  "http://anna:s3cret@three.example/debian"},
                 {});
  watch.heard("Err:1 http://one.example/debian bookworm InRelease");
  watch.heard("  Connection failed [IP: 127.0.0.1 80]");
  std::optional<std::string> stop;
  for (int i = 0; i < 50 && !stop; ++i) {
    try {
      watch.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const FetchStopped& stopped) {
      stop = filled(stopped.reason);
    }
  }
  ASSERT_TRUE(stop);
  EXPECT_THAT(*stop, ::testing::EndsWith(". It was waiting for http://two.example/debian, "
                                         "http://anna:***@three.example/debian. It had given up "
                                         "on http://one.example/debian"));
}

// A stop after the program named every source names those it gave up on
// too, and no source that only a message of its named, nor one it fetched.
TEST(FetchWatch, AStopNamesTheSourcesItGaveUpOn) {
  tevra_test::TempDir root;
  const BeneathRoot below(root.path());
  FetchWatch watch(below, {"var/lib/apt"}, {.stall = std::chrono::seconds(1)}, "apt-get update",
                   {"Reading package lists"});
  watch.awaiting({"http://one.example/debian", "http://two.example/debian",
                  "http://three.example/debian", "http://four.example/debian"},
                 {});
  for (const char* line :
       {"Ошб:1 http://one.example/debian bookworm InRelease", "  Connection failed",
        "W: http://two.example/debian: a warning", "  of two lines",
        "Get:2 http://three.example/debian bookworm InRelease [1 kB]",
        "Err:3 http://four.example/debian bookworm InRelease", "  Connection failed",
        "Get:4 http://three.example/debian bookworm/main amd64 Packages [8 MB]"})
    watch.heard(line);
  std::optional<std::string> stop;
  for (int i = 0; i < 50 && !stop; ++i) {
    try {
      watch.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const FetchStopped& stopped) {
      stop = filled(stopped.reason);
    }
  }
  ASSERT_TRUE(stop);
  EXPECT_THAT(
      *stop, ::testing::EndsWith("It was at: Get:4 http://three.example/debian bookworm/main amd64 "
                                 "Packages [8 MB]. It had given up on http://one.example/debian, "
                                 "http://four.example/debian"));
}
