// A written table told to the kernel: afterwards sysfs shows exactly the
// table's partitions, and partitions the table keeps are left alone.
#include "core/disk/device/kernel_partitions.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "core/commands.h"
#include "core/file_io.h"
#include "tests/support/disk_image.h"
#include "tests/support/loop_disk.h"

namespace {

using namespace tevra_installer;
using tevra_test::lay_out;
using tevra_test::LoopDisk;

// Number -> start and size in 512-byte units, as sysfs shows them.
using Shown = std::map<int, std::pair<long long, long long>>;

long long sysfs_number(const std::filesystem::path& file) {
  std::ifstream in(file);
  long long value = -1;
  in >> value;
  return value;
}

Shown sysfs_partitions(const std::string& device) {
  const std::string name = std::filesystem::path(device).filename();
  Shown shown;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name)) {
    if (entry.path().filename().string().rfind(name + "p", 0) != 0)
      continue;
    shown[static_cast<int>(sysfs_number(entry.path() / "partition"))] = {
        sysfs_number(entry.path() / "start"), sysfs_number(entry.path() / "size")};
  }
  return shown;
}

TEST(KernelPartitions, CommitShowsDeletedAddedAndResizedPartitions) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  LoopDisk disk(64ull << 20);
  lay_out(disk.device(), "msdos",
          {{PED_PARTITION_NORMAL, 2048, 10239},
           {PED_PARTITION_NORMAL, 10240, 20479},
           {PED_PARTITION_NORMAL, 20480, 30719}});
  EXPECT_EQ(sysfs_partitions(disk.device()),
            (Shown{{1, {2048, 8192}}, {2, {10240, 10240}}, {3, {20480, 10240}}}));

  // The first partition stays and is in use; the kernel cannot remove it
  // while it is open, so it must be left as it is.
  const FileDescriptor in_use(::open(disk.wait_for_partition(1).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in_use);
  lay_out(disk.device(), "msdos",
          {{PED_PARTITION_NORMAL, 2048, 10239},
           {PED_PARTITION_NORMAL, 10240, 40959},
           {PED_PARTITION_EXTENDED, 40960, 100351},
           {PED_PARTITION_LOGICAL, 43008, 61439}});
  // The kernel shows an extended partition as its first two sectors.
  EXPECT_EQ(sysfs_partitions(disk.device()),
            (Shown{{1, {2048, 8192}}, {2, {10240, 30720}}, {3, {40960, 2}}, {5, {43008, 18432}}}));

  lay_out(disk.device(), "msdos", {{PED_PARTITION_NORMAL, 2048, 10239}});
  EXPECT_EQ(sysfs_partitions(disk.device()), (Shown{{1, {2048, 8192}}}));
}

TEST(KernelPartitions, APartitionInUseThatMustChangeFailsBeforeAnythingIsWritten) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  LoopDisk disk(64ull << 20);
  lay_out(disk.device(), "msdos",
          {{PED_PARTITION_NORMAL, 2048, 10239}, {PED_PARTITION_NORMAL, 10240, 20479}});
  const Shown before = sysfs_partitions(disk.device());
  const auto table = [&] {
    return run_command({"sfdisk", "--dump", disk.device()}, {.enable_logging = false}).stdout;
  };
  const auto written = table();
  const FileDescriptor in_use(::open(disk.wait_for_partition(2).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in_use);
  // Both partitions move; the first leaves the kernel before the second is
  // refused, and comes back.
  EXPECT_THROW(lay_out(disk.device(), "msdos",
                       {{PED_PARTITION_NORMAL, 4096, 10239}, {PED_PARTITION_NORMAL, 10240, 30719}}),
               PartedError);
  EXPECT_EQ(sysfs_partitions(disk.device()), before);
  EXPECT_EQ(table(), written);
}

}  // namespace
