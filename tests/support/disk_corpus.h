// Disks as other tools leave them, for the tests of reading, replacing and
// wiping: whole-disk content, foreign file systems, damaged tables. Each
// maker writes onto a device or an image file the test created.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.h"
#include "tests/support/test_support.h"

namespace tevra_test {

inline bool have_program(const std::string& program) {
  return tevra_installer::run_command({"sh", "-c", "command -v " + program},
                                      {.enable_logging = false, .expect_success = false})
      .is_success();
}

inline void run_quietly(const std::vector<std::string>& argv) {
  tevra_installer::run_command(argv, {.enable_logging = false});
}

inline std::uint64_t size_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot open " + path);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return static_cast<std::uint64_t>(size);
}

inline void write_at(const std::string& path, std::uint64_t offset, const void* data,
                     std::size_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::pwrite(fd, data, length, static_cast<off_t>(offset)) ==
                                      static_cast<ssize_t>(length);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (!written)
    throw std::runtime_error("cannot write " + path);
}

// A member of a two-disk RAID 1 with the 0.90 superblock, which lies in the
// last 64 KiB-aligned 64 KiB of the device, words in host order, summed into
// its checksum. The kernel may have no RAID driver to make one.
inline void write_md_090_member(const std::string& path) {
  constexpr std::uint64_t kReserved = 64 * 1024;
  const std::uint64_t offset = (size_of(path) & ~(kReserved - 1)) - kReserved;
  std::array<std::uint32_t, 1024> words{};
  words[0] = 0xa92b4efc;  // magic
  words[2] = 90;          // minor version
  words[5] = 0x7e57d15c;  // set UUID, first word
  words[6] = 1700000000;  // creation time
  words[7] = 1;           // RAID level
  words[8] = static_cast<std::uint32_t>(offset / 1024);
  words[9] = words[10] = 2;  // disks, RAID disks
  words[13] = words[14] = words[15] = 0x7e57d15c;
  words[32] = words[6];       // update time
  words[33] = 1;              // clean
  words[34] = words[35] = 2;  // active and working disks
  words[39] = 1;              // events
  for (std::uint32_t disk = 0; disk < 2; ++disk) {
    auto* descriptor = &words[128 + 32 * disk];
    descriptor[0] = descriptor[2] = descriptor[3] = disk;  // number, minor, role
    descriptor[1] = 7;                                     // major
    descriptor[4] = 6;                                     // active, in sync
  }
  std::copy_n(&words[128], 32, &words[992]);  // this disk
  std::uint64_t sum = 0;
  for (const auto word : words)
    sum += word;
  words[38] = static_cast<std::uint32_t>((sum & 0xffffffff) + (sum >> 32));
  write_at(path, offset, words.data(), sizeof words);
}

// A file system made by its program in a file of its own and copied into
// the image at the offset, as a partition there would hold it.
inline void write_filesystem_at(const std::string& image, std::uint64_t offset,
                                std::uint64_t length, std::vector<std::string> mkfs) {
  TempDir dir;
  const auto part = dir.write("part.img", "");
  std::filesystem::resize_file(part, length);
  mkfs.push_back(part.string());
  run_quietly(mkfs);
  run_quietly({"dd", "if=" + part.string(), "of=" + image, "bs=64K", "conv=notrunc,sparse",
               "oflag=seek_bytes", "seek=" + std::to_string(offset), "status=none"});
}

// A partition table written by sfdisk from its script.
inline void write_table(const std::string& path, const std::string& script) {
  tevra_installer::run_command({"sfdisk", "-q", "--no-tell-kernel", path},
                               {.stdin = script, .enable_logging = false});
}

}  // namespace tevra_test
