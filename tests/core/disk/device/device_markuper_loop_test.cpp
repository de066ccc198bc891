// A disk block applied by the markuper to a loop device over an image the
// test creates, then written: kept partitions keep their bytes, the kept
// logical partition keeps its extended partition, new ones are made and
// formatted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/device/device_markuper.h"
#include "tests/support/disk_image.h"
#include "tests/support/loop_disk.h"
#include "tests/support/markup_support.h"

namespace tevra_installer {
namespace {

using tevra_test::LoopDisk;

// Reads the sectors from start to end, both included, hence the + 1: 2048 to 133119 is 131072
// sectors of 512 bytes, or 64 MiB. A failed open or read gives an empty string and a short read a
// shorter one, so callers must check for emptiness before trusting a comparison.
std::string read_region(const std::string& path, PedSector start, PedSector end) {
  std::string data(static_cast<std::size_t>(end - start + 1) * 512, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  const auto got = ::pread(fd, data.data(), data.size(), start * 512);
  ::close(fd);
  data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return data;
}

std::string blkid(const std::string& path, const std::string& tag) {
  // The -p option probes the device itself instead of answering from blkid's cache, which could
  // still describe the state before the markup.
  const auto result = run_command({"blkid", "-p", "-s", tag, "-o", "value", path},
                                  {.redirect_stderr = false, .expect_success = false});
  std::string line = result.stdout.empty() ? "" : result.stdout.front();
  // The line feed is stripped so that the result compares directly with a plain value. No output
  // gives an empty string.
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  return line;
}

TEST(DeviceMarkuperLoopTest, KeptPartitionsSurviveTheWrittenMarkup) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  for (const char* program : {"blkid", "mkfs.ext4", "mkswap"}) {
    // "command -v" is built into the shell, so it has to run through sh. A missing program skips
    // the test instead of failing it.
    if (run_command({"sh", "-c", std::string("command -v ") + program},
                    {.enable_logging = false, .expect_success = false})
            .is_fail()) {
      GTEST_SKIP() << "needs " << program;
    }
  }
  LoopDisk disk(256ull << 20);
  // p1 ext4, p2 extended with p5 ext4 and p6, free space behind p2.
  tevra_test::lay_out(disk.device(), "msdos",
                      {{PED_PARTITION_NORMAL, 2048, 133119, "ext4", true, true},
                       {PED_PARTITION_EXTENDED, 133120, 296959},
                       {PED_PARTITION_LOGICAL, 135168, 200703, "ext4", false, true},
                       {PED_PARTITION_LOGICAL, 202752, 268287}});
  // On an msdos table logical partitions are numbered from 5, so p5 is the first one inside the
  // extended partition p2.
  const std::string p1 = disk.wait_for_partition(1);
  const std::string p5 = disk.wait_for_partition(5);
  // Both regions are read before the markup, as they are the reference for the comparison at the
  // end.
  const std::string kept_p1 = read_region(disk.device(), 2048, 133119);
  const std::string kept_p5 = read_region(disk.device(), 135168, 200703);
  // Without this check two failed reads would both be empty and compare as equal.
  ASSERT_FALSE(kept_p1.empty());

  auto device = std::make_shared<DeviceState>(disk.device());
  // The block names p1 and p5 by path and asks for two new partitions. The old p6 is not mentioned
  // and gives way, whereas the extended p2 stays without being mentioned because p5 lies in it.
  const auto data = tevra_test::parse_disk(
      "-path " + disk.device() + " -bootable",
      {"-path " + p1 + " -mountpoint /home -options defaults",
       "-path " + p5 + " -mountpoint /srv -options defaults",
       "-size 16 MiB -type logical -filesystem ext4 -label newroot -mountpoint / -options "
       "defaults",
       "-size max -filesystem swap -mountpoint none -options sw"});
  // The constructor can already leave an error, so it is checked before apply(). The changes are
  // written by apply_changes() on the device afterwards.
  DeviceMarkuper markuper(device, data);
  ASSERT_FALSE(markuper.error()) << markuper.error()->to_string();
  ASSERT_TRUE(markuper.apply()) << markuper.error()->to_string();
  device->apply_changes();

  // A new DeviceState reads the table from the disk, so the checks do not rest on what the first
  // object holds in memory.
  DeviceState reread(disk.device());
  std::vector<std::pair<PedSector, PartitionType>> layout;
  for (const auto& state : reread.partitions_states()) {
    if (!state->is_free_space())
      layout.emplace_back(state->parted_partition()->geometry().start, state->type());
  }
  // Five remain: p1, the extended partition, p5, the new logical one and the swap partition. The
  // assertion also protects the indexing below.
  ASSERT_EQ(layout.size(), 5u);
  EXPECT_EQ(layout[0], std::pair(PedSector{2048}, PartitionType::Primary));
  EXPECT_EQ(layout[1], std::pair(PedSector{133120}, PartitionType::Extended));
  EXPECT_EQ(layout[2], std::pair(PedSector{135168}, PartitionType::Logical));
  EXPECT_EQ(layout[3].second, PartitionType::Logical);
  // 296960 is the first sector behind the extended partition, which ends at 296959. "-size max"
  // therefore took the free space there and not the room inside it.
  EXPECT_EQ(layout[4], std::pair(PedSector{296960}, PartitionType::Primary));
  // The boot flag of p1 was left alone: the block gave it no flags.
  EXPECT_EQ(tevra_test::state_at(reread, 2048)->flags(), std::vector{PartitionFlag::Boot});

  EXPECT_EQ(read_region(disk.device(), 2048, 133119), kept_p1);
  EXPECT_EQ(read_region(disk.device(), 135168, 200703), kept_p5);
  // The new logical partition takes number 6, which the dropped one had. The swap partition gets
  // 3, the first number free after p1 and p2.
  EXPECT_EQ(blkid(disk.wait_for_partition(6), "LABEL"), "newroot");
  EXPECT_EQ(blkid(disk.wait_for_partition(6), "TYPE"), "ext4");
  EXPECT_EQ(blkid(disk.wait_for_partition(3), "TYPE"), "swap");
}

}  // namespace
}  // namespace tevra_installer
