// The target's own /dev, filled from a loop device over an image the test
// creates.
#include "core/setup/common/finishing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/disk_corpus.h"
#include "tests/support/loop_disk.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kPartitionSectors = 32768;
constexpr const char* kExt4Uuid = "3f1c6f0e-5b2a-4c1d-9e8f-7a6b5c4d3e2f";

std::uint64_t partition_start(int number) {
  return 2048 + kPartitionSectors * static_cast<std::uint64_t>(number - 1);
}

// Three partitions: ext4, FAT and one without a file system.
void three_partitions(const std::string& image) {
  std::string table = "label: gpt\n";
  for (int number = 1; number <= 3; ++number) {
    table += "start=" + std::to_string(partition_start(number)) +
             ",size=" + std::to_string(kPartitionSectors) + "\n";
  }
  tevra_test::write_table(image, table);
  const std::vector<std::vector<std::string>> mkfs{{"mkfs.ext4", "-q", "-F", "-U", kExt4Uuid},
                                                   {"mkfs.vfat", "-i", "1234ABCD"}};
  for (int number = 1; number <= 2; ++number) {
    tevra_test::write_filesystem_at(image, partition_start(number) * kSector,
                                    kPartitionSectors * kSector, mkfs[number - 1]);
  }
}

dev_t device_number(const fs::path& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return 0;
  return st.st_rdev;
}

}  // namespace

// grub-mkconfig names the root by its UUID only where udev's link exists:
// each file system of the layout gets one, leading to the copy of its own
// partition's node in the private /dev; a partition without a file system
// and the disk itself get none.
TEST(FillPrivateDev, EachFileSystemIsFoundByItsUuid) {
  if (!tevra_test::LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  tevra_test::LoopDisk disk(64ull << 20, {.prepare = three_partitions});
  // A kernel that does not scan a loop device's table is told its
  // partitions one by one.
  run_command({"partx", "--add", disk.device()}, {.expect_success = false});
  std::vector<std::string> devices{disk.device()};
  for (int number = 1; number <= 3; ++number)
    devices.push_back(disk.wait_for_partition(number));
  tevra_test::TempDir dir;
  const fs::path dev = dir / "dev";
  fs::create_directories(dev);

  fill_private_dev(dev, devices, [](const std::vector<std::string>& argv) { run_command(argv); });

  const struct {
    std::string uuid;
    std::string partition;
  } links[] = {{kExt4Uuid, devices[1]}, {"1234-ABCD", devices[2]}};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dev / "disk/by-uuid"))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(links[0].uuid, links[1].uuid));
  for (const auto& link : links) {
    SCOPED_TRACE(link.partition);
    const fs::path path = dev / "disk/by-uuid" / link.uuid;
    const std::string node = fs::path(link.partition).filename().string();
    EXPECT_EQ(fs::read_symlink(path), fs::path("../..") / node);
    EXPECT_EQ(fs::weakly_canonical(path), dev / node);
    EXPECT_NE(device_number(path), 0u);
    EXPECT_EQ(device_number(path), device_number(link.partition));
  }
}
