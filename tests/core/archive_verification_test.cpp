#include "core/archive_verification.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/commands.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::TempDir;

namespace {

// The folder's tree as a gzip-compressed tar file at archive; the bytes of the tar.
std::int64_t make_archive_of(const std::filesystem::path& folder, const std::string& archive) {
  run_command("tar -C " + shell_quote(folder.string()) + " -cf " + shell_quote(archive + ".tar") +
                  " . && gzip -c " + shell_quote(archive + ".tar") + " > " + shell_quote(archive),
              {.enable_logging = false});
  return static_cast<std::int64_t>(std::filesystem::file_size(archive + ".tar"));
}

std::string refusal(const ArchiveVerification& verification) {
  try {
    verification.unpacked_size();
    return "";
  } catch (const ArchiveRefused& e) {
    return e.what();
  }
}

// A threadsafe death test runs the test again in a new process, which makes
// a folder of its own; std::exit there skips its destructor.
void leave_no_folder(const TempDir& dir) {
  std::filesystem::remove_all(dir.path());
}

}  // namespace

// Kept for its path, the reading is not repeated; a file that takes the
// path later (the medium mounted after the installer started, say) is read
// anew.
TEST(ArchiveVerification, ReadsOnceAndAgainWhenAnotherFileTakesThePath) {
  TempDir dir;
  dir.write("src/etc/hostname", "tevra\n");
  const std::string path = (dir / "base.tar.gz").string();
  const auto missing = ArchiveVerification::of(path);
  EXPECT_EQ(refusal(*missing), "System archive \"" + path + "\" does not exist");
  EXPECT_TRUE(missing->done());
  EXPECT_EQ(ArchiveVerification::of(path), missing);

  const std::int64_t unpacked = make_archive_of(dir / "src", path);
  const auto present = ArchiveVerification::of(path);
  EXPECT_NE(present, missing);
  EXPECT_EQ(present->unpacked_size(), unpacked);
  EXPECT_EQ(ArchiveVerification::of(path), present);
}

// The installer may end while an archive is still read: the thread is
// stopped and joined as the process ends, which ends as it was asked to.
TEST(ArchiveVerification, TheInstallerMayEndWhileAnArchiveIsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = (dir / "zeros.tar.gz").string();
  run_command("head -c 256M /dev/zero | gzip -1 > " + shell_quote(path), {.enable_logging = false});
  EXPECT_EXIT(
      {
        ArchiveVerification::of(path);
        leave_no_folder(dir);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

namespace {

// The bytes this process has read so far, its ended threads' included, as
// the kernel counts them.
std::int64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:")
      return value;
  }
  return -1;
}

std::int64_t archive_bytes = 0;

}  // namespace

// Ending, the installer stops the reading rather than waits for it: by the
// time the process has ended, it has read only the first pieces of a large
// archive. The check runs after every object the process kept is destroyed.
TEST(ArchiveVerification, TheInstallerEndsWithoutReadingTheArchiveToItsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = (dir / "random.tar.gz").string();
  run_command("head -c 32M /dev/urandom | gzip -1 > " + shell_quote(path),
              {.enable_logging = false});
  archive_bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  EXPECT_EXIT(
      {
        // Registered before the kept readings exist, it runs after they end.
        std::atexit([] {
          if (bytes_read_by_this_process() >= archive_bytes / 2)
            ::_exit(4);
        });
        ArchiveVerification::of(path);
        leave_no_folder(dir);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}
