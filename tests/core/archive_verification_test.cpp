#include "core/archive_verification.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/archive/initramfs_sources.h"
#include "core/commands.h"
#include "core/file_io.h"
#include "core/translator.h"
#include "tests/support/elf_module.h"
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
// a folder of its own; std::exit there skips its destructor. Registered
// before the readings start, the removal comes after they have ended: the
// archive must stay for them to read.
void remove_at_exit(const TempDir& dir) {
  static std::filesystem::path folder;
  folder = dir.path();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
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

// What the walk of the tar stream refuses reaches the user as the archive's
// refusal, in the installer language: here a stream cut at its second
// member's start, whose first member tar would unpack without a word.
TEST(ArchiveVerification, ShowsTheTarStreamsRefusalInTheInstallerLanguage) {
  TempDir dir;
  dir.write("src/etc/hostname", "tevra\n");
  dir.write("src/etc/hosts", "127.0.0.1 localhost\n");
  const std::string path = (dir / "base.tar.gz").string();
  run_command("tar -C " + shell_quote((dir / "src").string()) +
                  " -cf - etc/hostname etc/hosts | head -c 1024 | gzip > " + shell_quote(path),
              {.enable_logging = false});
  const auto verification = ArchiveVerification::of(path);
  Translator::change_locale("ru_RU");
  try {
    verification->unpacked_size();
    ADD_FAILURE() << "taken";
  } catch (const ArchiveRefused& e) {
    EXPECT_EQ(translated_message(e), "Системный архив \"" + path +
                                         "\" обрезан: содержимое tar кончается после "
                                         "\"etc/hostname\" без двух нулевых блоков, которыми "
                                         "заканчивается любой архив tar");
  }
  Translator::reset();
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
        remove_at_exit(dir);
        ArchiveVerification::of(path);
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
  // Gzip members of random letters, four kinds of them: unpacking such text
  // takes many times longer than reading it, so the first half of the file
  // takes far longer than a loaded machine keeps the process from running.
  // Random bytes would be stored as they are and read in a few milliseconds.
  std::string letters(1 << 20, 'a');
  std::mt19937 random(7);
  for (char& letter : letters)
    letter = static_cast<char>('a' + random() % 4);
  dir.write("member", letters);
  run_command("gzip -1 " + shell_quote((dir / "member").string()), {.enable_logging = false});
  const std::string member = read_whole_file((dir / "member.gz").string());
  const std::string path = (dir / "letters.tar.gz").string();
  {
    std::ofstream archive(path, std::ios::binary);
    for (int i = 0; i < 128; ++i)
      archive << member;
  }
  archive_bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  EXPECT_EXIT(
      {
        // Registered before the kept readings exist, it runs after they end.
        std::atexit([] {
          if (bytes_read_by_this_process() >= archive_bytes / 2)
            ::_exit(4);
        });
        remove_at_exit(dir);
        ArchiveVerification::of(path);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// A damaged module, of "firmware=" over and over without the zero byte that
// ends an entry, is read in little memory: the archive is taken, and the
// kernel's initramfs is counted with all the firmware, which its module
// could name. The reading runs under a limit far below what keeping each
// "firmware=" with the rest of the module would take.
TEST(ArchiveVerification, ADamagedModuleIsReadInLittleMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string version = "6.1.0-50-amd64";
  std::string keys;
  for (std::size_t i = 0; i < (std::size_t{4} << 20) / 9; ++i)
    keys += "firmware=";
  const std::string module = tevra_test::elf_module({"license=GPL", keys});
  dir.write("src/boot/vmlinuz-" + version, "kernel");
  dir.write("src/usr/lib/modules/" + version + "/kernel/drivers/net/damaged.ko", module);
  dir.write("src/usr/lib/firmware/vendor/large.bin", std::string(8 << 20, 'f'));
  const std::string path = (dir / "base.tar.gz").string();
  make_archive_of(dir / "src", path);
  const std::int64_t module_blocks =
      (static_cast<std::int64_t>(module.size()) + 4095) / 4096 * 4096;
  const std::int64_t firmware = 8 << 20;
  EXPECT_EXIT(
      {
        remove_at_exit(dir);
        tevra_test::limit_address_space(std::size_t{256} << 20);
        const auto verification = ArchiveVerification::of(path);
        const std::string refused = refusal(*verification);
        if (!refused.empty()) {
          std::fprintf(stderr, "refused: %s\n", refused.c_str());
          std::exit(1);
        }
        const InitramfsRoom room = verification->initramfs_room();
        const std::int64_t tree = InitramfsSources::kProgramsAndHooks + module_blocks;
        std::exit(room.images == firmware + tree / 2 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// Five helpers, each sourcing the next, that lie after texts which filled
// the room kept for them, each before the one that names it and all before
// the hook, are read in later passes over the archive: what the last copies
// counts as where they lay anywhere else.
TEST(ArchiveVerification, TheTextsHooksReadCountWhereverTheyLie) {
  TempDir dir;
  const std::string version = "6.1.0-50-amd64";
  const std::string module = tevra_test::elf_module({"license=GPL"});
  dir.write("src/boot/vmlinuz-" + version, "kernel");
  dir.write("src/usr/lib/modules/" + version + "/kernel/fs/ext4/ext4.ko", module);
  dir.write("src/etc/initramfs-tools/initramfs.conf", "MODULES=list\n");
  // By name, which orders the archive: texts that fill the room for them,
  // the last ones smaller than the helpers, then the helpers and the hook.
  for (std::size_t i = 0; i + 1 < InitramfsSources::kMostTexts / (1 << 20); ++i)
    dir.write("src/usr/share/a/t" + std::to_string(i), std::string(1 << 20, 't'));
  for (std::size_t i = 0; i <= (1 << 20) / InitramfsSources::kTextOverhead; ++i)
    dir.write("src/usr/share/a/u" + std::to_string(i), "x\n");
  dir.write("src/usr/share/b/1", "cp -a /opt/fw \"$DESTDIR/opt\"\n");
  for (int i = 2; i <= 5; ++i)
    dir.write("src/usr/share/b/" + std::to_string(i), ". /usr/share/b/" + std::to_string(i - 1));
  dir.write("src/usr/share/initramfs-tools/hooks/fw", ". /usr/share/b/5\n");
  const std::int64_t firmware = 8 << 20;
  dir.write("src/opt/fw/blob.bin", std::string(firmware, 'f'));
  const std::string path = (dir / "base.tar.gz").string();
  run_command("tar -C " + shell_quote((dir / "src").string()) +
                  " --sort=name -cf - . | gzip -1 > " + shell_quote(path),
              {.enable_logging = false});
  const std::int64_t module_blocks =
      (static_cast<std::int64_t>(module.size()) + 4095) / 4096 * 4096;
  const InitramfsRoom room = ArchiveVerification::of(path)->initramfs_room();
  EXPECT_EQ(room.images, firmware + (InitramfsSources::kProgramsAndHooks + module_blocks) / 2);
}
