#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/settings/archive.h"
#include "core/settings/progress_manager.h"
#include "core/termination.h"
#include "tests/support/target_support.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using tevra_test::lines_of;
using tevra_test::LogSpy;
using tevra_test::ProgressSpy;
using tevra_test::StubBin;
using tevra_test::TempDir;

namespace fs = std::filesystem;

namespace {

Archive make_archive(const std::string& path, std::optional<std::int64_t> size) {
  return Archive(ComponentId("base"), "base", "", true, true, true, {}, path, size);
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
    items.push_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return items;
}

bool logged(const LogSpy& spy, const std::string& line) {
  auto lines = spy.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A system-like tree of text files, about 64 MB unpacked, so that tar passes
// several of its checkpoints (about every 25 MB).
class RealArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path src = dir_->path() / "src";
    // Word-like text compresses like real files do; each file is a different
    // slice of a pool larger than gzip's window, so nothing repeats nearby.
    std::mt19937 random(42);
    const char* words[] = {"usr",     "lib",    "share", "config", "kernel", "module",
                           "package", "daemon", "0x1f",  "42",     "tevra",  "install",
                           "=",       "{",      "}",     ";"};
    std::string pool;
    pool.reserve(4 << 20);
    while (pool.size() < (4u << 20)) {
      pool += words[random() % 16];
      pool += (random() % 8 == 0) ? '\n' : ' ';
    }
    const size_t file_size = 100 * 1024;
    for (int d = 0; d < 16; ++d) {
      for (int f = 0; f < 40; ++f) {
        auto file = src / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt");
        fs::create_directories(file.parent_path());
        const size_t offset = random() % (pool.size() - file_size);
        std::ofstream(file, std::ios::binary) << pool.substr(offset, file_size);
      }
    }
    archive_ = (dir_->path() / "base.tar.gz").string();
    run_command(
        "tar -C " + shell_quote(src.string()) + " -cf - . | gzip -1 > " + shell_quote(archive_),
        {.enable_logging = false});
    fs::remove_all(src);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static TempDir* dir_;
  static std::string archive_;
};

TempDir* RealArchive::dir_ = nullptr;
std::string RealArchive::archive_;

}  // namespace

TEST_F(RealArchive, ExtractsWithMonotonicProgressAndListsMembers) {
  TempDir target;
  const auto log = target / "untar.log";
  fs::create_directory(target / "root");

  ProgressSpy spy;
  ProgressManager::change_progress(0, 100, "Unpacking");
  spy.clear();
  LogSpy logs;
  extract_archive(make_archive(archive_, std::nullopt), (target / "root").string(), log.string());

  EXPECT_TRUE(logged(logs, "Extracting " + archive_));
  // Without a size the progress comes from the compressed bytes read, in the
  // one pass that unpacks: the archive is not decompressed first to measure it.
  EXPECT_FALSE(logged(logs, "Calculating size of " + archive_));
  auto positions = spy.positions();
  ASSERT_GE(positions.size(), 3u);
  for (size_t i = 1; i < positions.size(); ++i)
    EXPECT_LT(positions[i - 1], positions[i]);
  EXPECT_EQ(positions.back(), 100);

  EXPECT_EQ(fs::file_size(target / "root/dir15/file39.txt"),
            fs::file_size(target / "root/dir0/file0.txt"));
  auto members = lines_of(log);
  EXPECT_EQ(members.size(), 1u + 16u + 16u * 40u);  // ".", folders, files
  EXPECT_THAT(members, Contains("./dir7/file3.txt"));
  // The member list went to the log only, not through the installer.
  for (const auto& line : logs.lines())
    EXPECT_NE(line, "./dir7/file3.txt");
}

TEST_F(RealArchive, SizesFromFileOrDecompression) {
  auto measured = calculate_archive_size(archive_);
  ASSERT_TRUE(measured.has_value());
  EXPECT_GT(*measured, 60'000'000);
  EXPECT_FALSE(read_archive_size(archive_).has_value());

  // A damaged (truncated) or missing archive has no size.
  TempDir dir;
  auto content = tevra_test::read_text(archive_);
  auto truncated = dir.write("cut.tar.gz", content.substr(0, content.size() / 2));
  EXPECT_FALSE(calculate_archive_size(truncated.string()).has_value());
  EXPECT_FALSE(calculate_archive_size((dir / "missing.tar.gz").string()).has_value());
  // A name starting with "-" is a file, never an option of zcat (whose help
  // text would otherwise be measured).
  for (const char* name : {"--help", "-V", "-l"})
    EXPECT_FALSE(calculate_archive_size(name).has_value()) << name;
}

TEST_F(RealArchive, UnknownSizeEndsAtTheStepsEndWithoutMeasuring) {
  StubBin stubs;
  stubs.add("zcat", "exit 1");  // no size can be measured
  TempDir target;
  fs::create_directory(target / "root");
  ProgressSpy spy;
  ProgressManager::change_progress(0, 100, "Unpacking");
  spy.clear();
  extract_archive(make_archive(archive_, 0), (target / "root").string(),
                  (target / "untar.log").string());
  ASSERT_THAT(spy.positions(), Not(IsEmpty()));
  EXPECT_EQ(spy.positions().back(), 100);
  EXPECT_TRUE(fs::exists(target / "root/dir15/file39.txt"));
}

// Failures on either side of the pipe between decompressor and tar: neither
// side is left waiting for the other, and the error names the side that
// failed by itself.
TEST_F(RealArchive, FailureOnEitherSideOfThePipe) {
  TempDir dir;
  fs::create_directory(dir / "root");
  auto content = tevra_test::read_text(archive_);
  const auto damaged = dir.write("cut.tar.gz", content.substr(0, content.size() / 2));
  // Cut short, with a size or without one, which the check before the disks
  // takes: the extraction fails and the step does not end, also where tar
  // reports its totals once the decompressor has read the whole archive.
  StubBin draining;
  const std::optional<std::int64_t> sizes[] = {100, std::nullopt};
  for (int run = 0; run < 4; ++run) {
    const auto size = sizes[run % 2];
    if (run == 2)
      draining.add("tar",
                   "cat >/dev/null; echo 'Total bytes read: 50 (50B, 1.0KiB/s)' >&2; exit 2");
    ProgressSpy spy;
    ProgressManager::change_progress(0, 100, "Unpacking");
    spy.clear();
    try {
      extract_archive(make_archive(damaged.string(), size), (dir / "root").string(),
                      (dir / "untar.log").string());
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_THAT(e.command(), ::testing::AnyOf(::testing::StartsWith("igzip -dc < "),
                                                ::testing::StartsWith("pigz -dc < "),
                                                ::testing::StartsWith("gzip -dc < ")));
      EXPECT_GT(e.code(), 0);
    }
    EXPECT_THAT(spy.positions(), Not(Contains(100)));
  }

  // tar ends at once, with megabytes still to come from the decompressor.
  StubBin stubs;
  stubs.add("tar", "echo 'tar: Cannot write: No space left on device' >&2; exit 2");
  try {
    extract_archive(make_archive(archive_, 100), (dir / "root").string(),
                    (dir / "untar.log").string());
    FAIL() << "no error";
  } catch (const CommandError& e) {
    EXPECT_THAT(e.command(), ::testing::StartsWith("tar "));
    EXPECT_EQ(e.code(), 2);
  }

  // A tar that ends well before the stream does (past the end of the archive,
  // where only padding follows) leaves nothing to report.
  stubs.add("tar", "head -c 1000 >/dev/null; exit 0");
  EXPECT_NO_THROW(extract_archive(make_archive(archive_, 100), (dir / "root").string(),
                                  (dir / "untar.log").string()));
}

TEST(ExtractArchive, MissingArchiveFailsBeforeTar) {
  TempDir dir;
  LogSpy logs;
  try {
    extract_archive(make_archive((dir / "none.tar.gz").string(), 100), (dir / "t").string(),
                    (dir / "untar.log").string());
    FAIL() << "no error";
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.path(), (dir / "none.tar.gz").string());
  }
  EXPECT_FALSE(fs::exists(dir / "untar.log"));
  EXPECT_THAT(logs.lines(), IsEmpty());
}

TEST(ExtractArchive, ProgressFromTotalsLinesAndWhereSizeComesFrom) {
  TempDir dir;
  StubBin stubs;
  // tar lists members on standard output and reports totals on standard error.
  stubs.add("tar", "printf '%s\\0' \"$@\" > " + (dir / "tar.args").string() +
                       "\n"
                       "echo ./a; echo ./b\n"
                       "cat >&2 <<'EOF'\n"
                       "Total bytes read: 0 (0B, 1.0KiB/s)\n"
                       "Total bytes read: 50 (50B, 1.0KiB/s)\n"
                       "Total bytes read: 50 (50B, 1.0KiB/s)\n"
                       "tar: ./c: Cannot open: 12: 345\n"
                       "\n"
                       "Total bytes read: 200 (200B, 1.0KiB/s)\n"
                       "Total bytes read: 300 (300B, 1.0KiB/s)\n"
                       "EOF");
  // Only the stubs are on PATH, so igzip and pigz are missing whatever this
  // machine has.
  stubs.add("cat", "exec /bin/cat \"$@\"");
  stubs.add("gzip", "exit 0");
  tevra_test::ScopedEnv path("PATH", stubs.dir().string());
  const std::string archive = dir.write("my base.tar.gz", "not used").string();
  const std::string target = (dir / "the target").string();
  const std::string log = (dir / "untar.log").string();

  ProgressSpy spy;
  ProgressManager::change_progress(0, 100, "Unpacking");
  spy.clear();
  LogSpy logs;
  extract_archive(make_archive(archive, 200), target, log);
  EXPECT_THAT(spy.positions(), ElementsAre(25, 100, 150));
  EXPECT_EQ(tevra_test::read_text(log), "./a\n./b\n");
  EXPECT_EQ(logs.lines().at(0), "Extracting " + archive);
  // The decompressor and tar start side by side; their lines come in either order.
  EXPECT_THAT(logs.lines(), Contains("command: gzip -dc < '" + archive + "'"));
  EXPECT_THAT(logs.lines(),
              Contains("command: tar --acls --xattrs --xattrs-include=* --totals "
                       "--blocking-factor=256 --checkpoint=200 --checkpoint-action=totals "
                       "-pxvf - -C '" +
                       target + "' 1>" + log));
  EXPECT_THAT(logs.lines(), Not(Contains("./a")));
  EXPECT_THAT(
      split_nul(tevra_test::read_text(dir / "tar.args")),
      ElementsAre("--acls", "--xattrs", "--xattrs-include=*", "--totals", "--blocking-factor=256",
                  "--checkpoint=200", "--checkpoint-action=totals", "-pxvf", "-", "-C", target));

  // pigz decompresses where it is installed, igzip before it.
  for (const std::string program : {"pigz", "igzip"}) {
    stubs.add(program, "exit 0");
    LogSpy program_logs;
    extract_archive(make_archive(archive, 200), target, log);
    EXPECT_THAT(program_logs.lines(), Contains("command: " + program + " -dc < '" + archive + "'"));
    EXPECT_THAT(program_logs.lines(), Not(Contains(::testing::HasSubstr(" gzip"))));
  }

  // A size of 512 from the archive: the size file is not asked. No size: the
  // share of the archive the decompressor read, which ends at the step's end
  // (the stub reads nothing); the archive is never decompressed to measure it.
  struct Case {
    std::optional<std::int64_t> size;
    std::optional<std::string> size_file;
    bool reads_size_file;
    std::vector<int> positions;
  };
  const Case cases[] = {
      {512, std::nullopt, false, {9, 39, 58}},
      {std::nullopt, "  512  \nmore\n", true, {9, 39, 58}},
      {0, std::nullopt, true, {100}},
  };
  for (const auto& c : cases) {
    fs::remove(archive + ".size");
    if (c.size_file)
      dir.write("my base.tar.gz.size", *c.size_file);
    LogSpy spy_logs;
    spy.clear();
    extract_archive(make_archive(archive, c.size), target, log);
    EXPECT_EQ(logged(spy_logs, "Trying to get archive size from " + archive + ".size"),
              c.reads_size_file);
    EXPECT_FALSE(logged(spy_logs, "Calculating size of " + archive));
    EXPECT_THAT(spy.positions(), ElementsAreArray(c.positions));
  }
}

// What lands on disk is what the archive holds: types, modes with their
// special bits, links, sizes that end inside a record, extended attributes
// and, when run as root, owners.
TEST(ExtractArchive, KeepsWhatTheArchiveHolds) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "private/deep");
  auto file = [&](const std::string& name, size_t size, mode_t mode) {
    std::ofstream(src / name, std::ios::binary) << std::string(size, 'x');
    ASSERT_EQ(::chmod((src / name).c_str(), mode), 0) << name;
  };
  file("empty", 0, 0644);
  file("odd", 131072 * 3 + 1, 0751);
  file("setuid", 10, 04755);
  file("private/deep/sticky", 513, 01600);
  ASSERT_EQ(::chmod((src / "private").c_str(), 0700), 0);
  fs::create_symlink("private/deep/sticky", src / "link");
  fs::create_symlink("missing", src / "dangling");
  fs::create_hard_link(src / "odd", src / "private/hard");
  const bool attrs = ::setxattr((src / "odd").c_str(), "user.tevra", "v", 1, 0) == 0;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown((src / "private/deep/sticky").c_str(), 1234, 5678), 0);
  }
  const std::string archive = (dir / "a.tar.gz").string();
  run_command("tar --xattrs --xattrs-include='*' -C " + shell_quote(src.string()) +
                  " -cf - . | gzip -1 > " + shell_quote(archive),
              {.enable_logging = false});
  const fs::path target = dir / "target";
  fs::create_directory(target);
  extract_archive(make_archive(archive, std::nullopt), target.string(),
                  (dir / "untar.log").string());

  auto listing = [](const fs::path& tree) {
    return run_command("cd " + shell_quote(tree.string()) +
                           " && find . -mindepth 1 -printf '%p %y %m %U %G %s %n %l\\n' | sort",
                       {.redirect_stderr = false, .enable_logging = false})
        .stdout;
  };
  const auto expected = listing(src);
  EXPECT_EQ(listing(target), expected);
  ASSERT_EQ(expected.size(), 9u);
  EXPECT_TRUE(run_command({"diff", "-r", "--no-dereference", src.string(), target.string()},
                          {.enable_logging = false, .expect_success = false})
                  .is_success());
  if (attrs) {
    char value[8] = {};
    EXPECT_EQ(::getxattr((target / "odd").c_str(), "user.tevra", value, sizeof value), 1);
    EXPECT_STREQ(value, "v");
  }
}

TEST(ExtractArchive, FailingTarRaises) {
  TempDir dir;
  StubBin stubs;
  stubs.add("tar", "echo './partial'; echo 'tar: Unexpected EOF in archive' >&2; exit 2");
  const std::string archive = (dir / "base.tar.gz").string();
  run_command("printf x | gzip > " + shell_quote(archive), {.enable_logging = false});
  try {
    extract_archive(make_archive(archive, 10), (dir / "t").string(), (dir / "log").string());
    FAIL() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code(), 2);
  }
  EXPECT_EQ(tevra_test::read_text(dir / "log"), "./partial\n");
}

// What the check before any disk is written refuses, and the unpacked size
// it hands on to the extraction: whatever size is configured, or none, the
// whole archive is read once, so damage inside its compressed data is found
// before the disks.
TEST(CheckArchive, RefusesAnArchiveThatCannotUnpackWhole) {
  TempDir dir;
  dir.write("src/etc/hostname", "tevra\n");
  const std::string tar = (dir / "base.tar").string();
  run_command("tar -C " + shell_quote((dir / "src").string()) + " -cf " + shell_quote(tar) +
                  " . && gzip -k " + shell_quote(tar) + " && : | gzip > " +
                  shell_quote((dir / "empty.gz").string()),
              {.enable_logging = false});
  const std::int64_t unpacked = static_cast<std::int64_t>(fs::file_size(tar));
  const std::string whole = tevra_test::read_text(dir / "base.tar.gz");
  // gzip keeps the file name in the header, which the check reads past.
  ASSERT_EQ(whole[3] & 0x08, 0x08);
  const auto part = [&](const std::string& name, std::size_t length) {
    return dir.write(name, whole.substr(0, length)).string();
  };
  std::string corrupt = whole;
  for (std::size_t i = whole.size() / 2 - 2; i < whole.size() / 2 + 2; ++i)
    corrupt[i] = static_cast<char>(~corrupt[i]);
  // An extra field before the name, with zero bytes in it: read as a name,
  // it would end the header early.
  const std::string extra = std::string("\x0a\x00\x00\x01", 4) + std::string(36, 'x');
  const std::string with_extra = whole.substr(0, 3) + static_cast<char>(whole[3] | 0x04) +
                                 whole.substr(4, 6) + std::string("\x28\x00", 2) + extra +
                                 whole.substr(10);
  fs::create_directories(dir / "folder");
  // gzip checks the length in the trailer apart from the CRC.
  std::string wrong_length = whole;
  wrong_length[wrong_length.size() - 1] ^= 0x01;
  const auto gzipped = [&](const std::string& name, const std::string& content) {
    const std::string path = (dir / name).string();
    run_command("gzip -c > " + shell_quote(path), {.stdin = content, .enable_logging = false});
    return path;
  };
  const std::string tar_bytes = tevra_test::read_text(tar);
  const std::string empty_members = tevra_test::read_text(dir / "empty.gz");

  struct Case {
    std::string path;
    std::optional<std::int64_t> size;
    std::string refusal;  // empty: taken, with its unpacked size
  };
  const std::vector<Case> cases{
      {dir / "base.tar.gz", unpacked, ""},
      {dir / "base.tar.gz", std::nullopt, ""},
      {dir / "base.tar.gz", unpacked + 512, ""},
      {dir.write("extra.tar.gz", with_extra), std::nullopt, ""},
      {dir / "none.tar.gz", unpacked, "does not exist"},
      {dir / "folder", unpacked, "is not a file"},
      {tar, unpacked, "is not gzip-compressed"},
      {part("header.tar.gz", 6), unpacked, "is cut short"},
      {part("name.tar.gz", 14), unpacked, "is cut short"},
      {dir.write("in-extra.tar.gz", with_extra.substr(0, 42)), std::nullopt, "is cut short"},
      {part("half.tar.gz", whole.size() / 2), unpacked, "is damaged or cut short"},
      {part("trailer.tar.gz", whole.size() - 4), unpacked, "is damaged or cut short"},
      {dir / "trailer.tar.gz", std::nullopt, "is damaged or cut short"},
      {dir.write("corrupt.tar.gz", corrupt), unpacked, "is damaged or cut short"},
      {dir.write("garbage.tar.gz", whole + "junk"), unpacked, "is damaged or cut short"},
      {dir.write("two.tar.gz", whole + whole), std::nullopt, ""},
      {dir / "empty.gz", std::nullopt, "holds nothing"},
      {dir.write("empties.gz", empty_members + empty_members), std::nullopt, "holds nothing"},
      {dir.write("length.tar.gz", wrong_length), std::nullopt, "is damaged or cut short"},
      {gzipped("cut.tar.gz", tar_bytes.substr(0, 1600)), std::nullopt,
       "is cut short: its tar stream ends inside \"./etc/hostname\""},
      {gzipped("text.gz", std::string(4000, 't')), std::nullopt, "holds no tar archive"},
  };
  for (const Case& c : cases) {
    const Archive archive = make_archive(c.path, c.size);
    if (c.refusal.empty()) {
      EXPECT_EQ(check_archive(archive), c.path.ends_with("two.tar.gz") ? 2 * unpacked : unpacked)
          << c.path;
      continue;
    }
    try {
      check_archive(archive);
      ADD_FAILURE() << c.path << " taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "System archive \"" + c.path + "\" " + c.refusal);
    }
  }
}

// Asked to end while the archive is read, the check names the signal rather
// than blaming the archive.
TEST_F(RealArchive, ASignalWhileTheArchiveIsReadIsNamed) {
  tevra_test::SignalRecorder recorder;
  {
    TerminationGuard guard;
    ::raise(SIGTERM);
    try {
      check_archive(make_archive(archive_, 100));
      ADD_FAILURE() << "no error";
    } catch (const TerminationRequested& e) {
      EXPECT_EQ(e.signal_number(), SIGTERM);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(recorder.received(), std::vector<int>{SIGTERM});
}

TEST(ReadArchiveSize, FirstLineAsInteger) {
  TempDir dir;
  const std::string archive = (dir / "a.tar.gz").string();
  struct Case {
    std::optional<std::string> content;
    std::optional<std::int64_t> size;
  };
  const Case cases[] = {
      {"512\n", 512},          {" \t512  \nmore\n", 512}, {"+7", 7},
      {"4.5\n", std::nullopt}, {"", std::nullopt},        {"\n512\n", std::nullopt},
      {"12ab", std::nullopt},  {"+-3", std::nullopt},     {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(archive + ".size");
    if (c.content)
      dir.write("a.tar.gz.size", *c.content);
    LogSpy logs;
    EXPECT_EQ(read_archive_size(archive), c.size) << c.content.value_or("<none>");
    EXPECT_THAT(logs.lines(), ElementsAre("Trying to get archive size from " + archive + ".size"));
  }
}

TEST(RunCommandDescriptors, StandardOutputAndInputGoThroughDescriptors) {
  TempDir dir;
  const auto file = dir / "out";
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  LogSpy logs;
  auto merged = run_command("echo out; echo err >&2",
                            {.stdout_fd = fd.get(), .logged_command = "shown text"});
  EXPECT_THAT(merged.stdout, ElementsAre("err"));
  auto apart = run_command({"sh", "-c", "echo second; echo err2 >&2"},
                           {.redirect_stderr = false, .stdout_fd = fd.get()});
  EXPECT_THAT(apart.stdout, IsEmpty());
  EXPECT_THAT(apart.stderr, ElementsAre("err2"));
  EXPECT_EQ(tevra_test::read_text(file), "out\nsecond\n");
  EXPECT_EQ(logs.lines().at(0), "command: shown text");
  EXPECT_EQ(logs.lines().at(2), "command: sh -c 'echo second; echo err2 >&2'");
  EXPECT_THROW(run_command("true", {.stdout_fd = 1}), std::invalid_argument);

  // Standard input from a descriptor.
  FileDescriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(input);
  EXPECT_THAT(run_command({"cat"}, {.stdin_fd = input.get()}).stdout, ElementsAre("out", "second"));
  EXPECT_THROW(run_command("cat", {.stdin = "text", .stdin_fd = input.get()}),
               std::invalid_argument);
  EXPECT_THROW(run_command("cat", {.stdin_fd = 0}), std::invalid_argument);
}

// The dry run's output has the form of Debian 12's debootstrap: an empty line,
// the required packages one a line, and the base packages after the last of
// them, each followed by a blank.
TEST(RunDebootstrap, ProgressEstimatedFromDryRun) {
  TempDir dir;
  StubBin stubs;
  const std::string record = (dir / "calls").string();
  stubs.add("debootstrap",
            "printf '%s|' \"$@\" >> " + record + "; echo >> " + record +
                "\n"
                "if [ \"$1\" = --print-debs ]; then echo 'I: Resolving dependencies' >&2; "
                "printf '\\nbase-files\\nbash dpkg \\n'; exit 0; fi\n"
                "i=0; while [ $i -lt 17 ]; do echo \"line $i\"; i=$((i+1)); done");
  ProgressSpy spy;
  ProgressManager::change_progress(0, 100, "Installing");
  spy.clear();
  run_debootstrap({"bookworm", "/t arget", "http://deb.example.org/debian"});
  EXPECT_THAT(spy.positions(),
              ElementsAre(6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73, 80, 86, 93, 100, 106));
  EXPECT_THAT(lines_of(record), ElementsAre("--print-debs|--keep-debootstrap-dir|bookworm|/t "
                                            "arget|http://deb.example.org/debian|",
                                            "bookworm|/t arget|http://deb.example.org/debian|"));
}

TEST(RunDebootstrap, EmptyDryRunAndFailures) {
  TempDir dir;
  StubBin stubs;
  const std::string record = (dir / "calls").string();
  auto stub = [&](const std::string& dry, const std::string& real) {
    fs::remove(record);
    stubs.add("debootstrap", "printf '%s|' \"$@\" >> " + record + "; echo >> " + record +
                                 "\nif [ \"$1\" = --print-debs ]; then " + dry + "; fi\n" + real);
  };

  // Nothing to measure against: the real run goes on without progress.
  for (const std::string dry : {"exit 0", "echo '   '; exit 0"}) {
    stub(dry, "echo one; echo two");
    ProgressSpy spy;
    run_debootstrap({});
    EXPECT_THAT(spy.positions(), IsEmpty());
    EXPECT_THAT(lines_of(record), ElementsAre("--print-debs|--keep-debootstrap-dir|", "|"));
  }

  stub("exit 1", "exit 0");
  EXPECT_THROW(run_debootstrap({"x"}), CommandError);
  EXPECT_THAT(lines_of(record), ElementsAre("--print-debs|--keep-debootstrap-dir|x|"));

  stub("echo a; exit 0", "exit 3");
  EXPECT_THROW(run_debootstrap({"x"}), CommandError);
}
