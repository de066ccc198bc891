#include "core/archive_verification.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}
