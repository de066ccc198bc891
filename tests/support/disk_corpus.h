// Disks as other tools leave them, for the tests of reading, replacing and
// wiping: whole-disk content, foreign file systems, damaged tables. Each
// maker writes onto a device or an image file the test created.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/commands.h"
#include "core/file_io.h"
#include "tests/support/test_support.h"

namespace tevra_test {

inline bool have_program(const std::string& program) {
  return tevra_installer::run_command({"sh", "-c", "command -v " + program},
                                      {.enable_logging = false, .expect_success = false})
      .is_success();
}

// Runs a program that makes a disk's content, keeping its words out of the test's output unless it
// fails: the failure then names the command, its status and what it said (the installer's own
// CommandError has no message, and these calls keep no log).
inline void run_quietly(const std::vector<std::string>& argv, const std::string& stdin_text = {}) {
  const auto result = tevra_installer::run_command(
      argv, {.stdin = stdin_text, .enable_logging = false, .expect_success = false});
  if (result.is_success())
    return;
  std::string message = "command failed with status " + std::to_string(result.code) + ": " +
                        tevra_installer::shell_join(argv);
  for (const auto* lines : {&result.stdout, &result.stderr}) {
    for (const auto& line : *lines)
      message += "\n" + line;
  }
  throw std::runtime_error(message);
}

inline std::uint64_t size_of(const std::string& path) {
  const tevra_installer::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const off_t size = fd ? ::lseek(fd.get(), 0, SEEK_END) : -1;
  if (size < 0)
    throw std::system_error(errno, std::generic_category(), "cannot find the size of " + path);
  return static_cast<std::uint64_t>(size);
}

inline void write_at(const std::string& path, std::uint64_t offset, const void* data,
                     std::size_t length) {
  const tevra_installer::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  const ssize_t written =
      fd ? ::pwrite(fd.get(), data, length, static_cast<off_t>(offset)) : ssize_t{-1};
  if (written < 0 || ::fsync(fd.get()) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot write " + std::to_string(length) + " bytes at " +
                                std::to_string(offset) + " of " + path);
  }
  if (static_cast<std::size_t>(written) != length) {
    throw std::runtime_error("only " + std::to_string(written) + " of " + std::to_string(length) +
                             " bytes written at " + std::to_string(offset) + " of " + path);
  }
}

// A member of a two-disk RAID 1 with the 0.90 superblock, which lies in the
// last 64 KiB-aligned 64 KiB of the member, words in host order, summed into
// its checksum. The member is the region of `length` bytes at `offset` (a
// partition of an image) or the whole device. The kernel may have no RAID
// driver to make one.
inline void write_md_090_member_in(const std::string& path, std::uint64_t offset,
                                   std::uint64_t length) {
  constexpr std::uint64_t kReserved = 64 * 1024;
  const std::uint64_t at = (length & ~(kReserved - 1)) - kReserved;
  std::array<std::uint32_t, 1024> words{};
  words[0] = 0xa92b4efc;  // magic
  words[2] = 90;          // minor version
  words[5] = 0x7e57d15c;  // set UUID, first word
  words[6] = 1700000000;  // creation time
  words[7] = 1;           // RAID level
  words[8] = static_cast<std::uint32_t>(at / 1024);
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
  write_at(path, offset + at, words.data(), sizeof words);
}

inline void write_md_090_member(const std::string& path) {
  write_md_090_member_in(path, 0, size_of(path));
}

// Where the superblock of a version 1 member lies: 1.0 near the end of the
// member (8 KiB back from it, in 4 KiB steps), 1.2 4 KiB from its start.
enum class MdVersion1 { End, Start4K };

// A member of a two-disk RAID 1 with a version 1 superblock (little-endian),
// in the region of `length` bytes at `offset`, or the whole device. A 1.0 member's data starts at
// the member's start; a 1.2 member's 1 MiB in. `checksum_fault` is added to the checksum, as a torn
// write would leave it.
inline void write_md_1_member(const std::string& path, MdVersion1 version, std::uint64_t offset = 0,
                              std::uint64_t length = 0, std::uint32_t checksum_fault = 0) {
  if (length == 0)
    length = size_of(path) - offset;
  const std::uint64_t sectors = length / 512;
  const std::uint64_t at_sector = version == MdVersion1::End ? (sectors - 16) & ~7ull : 8;
  const std::uint64_t data_offset = version == MdVersion1::End ? 0 : 2048;
  std::array<unsigned char, 256 + 2 * 2> block{};
  const auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      block[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  put(0, 0xa92b4efc, 4);  // magic
  put(4, 1, 4);           // major version
  for (std::size_t i = 16; i < 32; ++i)
    block[i] = 0x5c;                     // set UUID
  put(64, 1700000000, 8);                // creation time
  put(72, 1, 4);                         // RAID level
  put(80, at_sector - data_offset, 8);   // used size
  put(92, 2, 4);                         // RAID disks
  put(128, data_offset, 8);              // data offset
  put(136, at_sector - data_offset, 8);  // data size
  put(144, at_sector, 8);                // superblock offset
  for (std::size_t i = 168; i < 184; ++i)
    block[i] = 0xd1;        // device UUID
  put(192, 1700000000, 8);  // update time
  put(200, 1, 8);           // events
  put(208, ~0ull, 8);       // in sync
  put(220, 2, 4);           // roles that follow
  put(258, 1, 2);           // this disk is the second
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < block.size(); i += 4)
    sum += block[i] | block[i + 1] << 8 | block[i + 2] << 16 | std::uint32_t{block[i + 3]} << 24;
  put(216, ((sum & 0xffffffff) + (sum >> 32) + checksum_fault) & 0xffffffff, 4);
  write_at(path, offset + at_sector * 512, block.data(), block.size());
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
  run_quietly({"sfdisk", "-q", "--no-tell-kernel", path}, script);
}

}  // namespace tevra_test
