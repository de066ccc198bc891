// The disk layer against real file systems on loop devices over images that
// each test creates, partitions with parted and detaches again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/device/utils.h"
#include "tests/support/disk_corpus.h"
#include "tests/support/loop_disk.h"
#include "tests/support/test_support.h"

namespace {

using namespace tevra_installer;
using tevra_test::LoopDisk;
using tevra_test::ScopedEnv;

bool program_exists(const std::string& name) {
  for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// What blkid itself reports, as the independent witness.
std::string blkid_value(const std::string& path, const std::string& tag) {
  auto result = run_command({"blkid", "-p", "-s", tag, "-o", "value", path},
                            {.redirect_stderr = false, .expect_success = false});
  std::string value = result.stdout.empty() ? "" : result.stdout.front();
  while (!value.empty() && value.back() == '\n')
    value.pop_back();
  return value;
}

// A loop disk with one partition over (nearly) the whole image.
class PartitionedDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    if (!program_exists("parted"))
      GTEST_SKIP() << "needs parted";
    disk_.emplace(512ull << 20);
    run_command(
        {"parted", "-s", disk_->device(), "mklabel", "msdos", "mkpart", "primary", "1MiB", "100%"});
    partition_ = disk_->wait_for_partition(1);
  }

  std::optional<LoopDisk> disk_;
  std::string partition_;
};

struct FilesystemCase {
  std::string name;
  Filesystem filesystem;
  std::vector<std::string> programs;
  std::string blkid_type;
};

void PrintTo(const FilesystemCase& c, std::ostream* os) {
  *os << c.name;
}

class FormatAndLabel : public PartitionedDisk,
                       public ::testing::WithParamInterface<FilesystemCase> {};

TEST_P(FormatAndLabel, LabelAndUuidReadBackAndRelabelKeepsUuid) {
  const auto& c = GetParam();
  for (const auto& program : c.programs) {
    if (!program_exists(program))
      GTEST_SKIP() << program << " is not installed";
  }

  PartitionUtils::format(partition_, c.filesystem, "First1");
  EXPECT_EQ(blkid_value(partition_, "TYPE"), c.blkid_type);
  EXPECT_EQ(blkid_value(partition_, "LABEL"), "First1");
  EXPECT_EQ(PartitionUtils::read_label(partition_), "First1");
  const std::string uuid = DeviceReader::get_device_uuid(partition_);
  EXPECT_FALSE(uuid.empty());
  EXPECT_EQ(uuid, blkid_value(partition_, "UUID"));

  PartitionUtils::set_label(partition_, c.filesystem, "Second2");
  EXPECT_EQ(blkid_value(partition_, "LABEL"), "Second2");
  EXPECT_EQ(PartitionUtils::read_label(partition_), "Second2");
  EXPECT_EQ(DeviceReader::get_device_uuid(partition_), uuid);

  PartitionUtils::set_label(partition_, c.filesystem, std::nullopt);
  EXPECT_EQ(PartitionUtils::read_label(partition_), std::nullopt);
  EXPECT_EQ(DeviceReader::get_device_uuid(partition_), uuid);

  // A new file system without a label: nothing of the old one is left.
  PartitionUtils::format(partition_, c.filesystem, std::nullopt);
  EXPECT_EQ(blkid_value(partition_, "TYPE"), c.blkid_type);
  EXPECT_EQ(PartitionUtils::read_label(partition_), std::nullopt);
  EXPECT_EQ(DeviceReader::get_device_uuid(partition_), blkid_value(partition_, "UUID"));
}

INSTANTIATE_TEST_SUITE_P(
    Filesystems, FormatAndLabel,
    ::testing::Values(FilesystemCase{"ext2", Filesystem::Ext2, {"mkfs.ext2", "tune2fs"}, "ext2"},
                      FilesystemCase{"ext3", Filesystem::Ext3, {"mkfs.ext3", "tune2fs"}, "ext3"},
                      FilesystemCase{"ext4", Filesystem::Ext4, {"mkfs.ext4", "tune2fs"}, "ext4"},
                      FilesystemCase{"fat16", Filesystem::Fat16, {"mkfs.fat", "fatlabel"}, "vfat"},
                      FilesystemCase{"fat32", Filesystem::Fat32, {"mkfs.fat", "fatlabel"}, "vfat"},
                      FilesystemCase{"swap", Filesystem::Swap, {"mkswap", "swaplabel"}, "swap"},
                      FilesystemCase{"xfs", Filesystem::Xfs, {"mkfs.xfs", "xfs_admin"}, "xfs"},
                      FilesystemCase{"btrfs", Filesystem::Btrfs, {"mkfs.btrfs", "btrfs"}, "btrfs"},
                      FilesystemCase{"jfs", Filesystem::Jfs, {"mkfs.jfs", "jfs_tune"}, "jfs"}),
    [](const auto& info) { return info.param.name; });

// The file-system programs' own failures name the partition and say why, in
// the words the log keeps, as well as the command.
TEST_F(PartitionedDisk, AFailedProgramNamesThePartitionAndWhy) {
  tevra_test::TempDir bin;
  for (const char* program : {"mkfs.ext4", "tune2fs"})
    bin.write(program, "#!/bin/sh\necho \"$0: no room here\" >&2\nexit 3\n", true);
  ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  for (const auto& [program, run] :
       std::initializer_list<std::pair<std::string, void (*)(const std::string&)>>{
           {"mkfs.ext4",
            [](const std::string& p) { PartitionUtils::format(p, Filesystem::Ext4, "data"); }},
           {"tune2fs", [](const std::string& p) {
              PartitionUtils::set_label(p, Filesystem::Ext4, "data");
            }}}) {
    try {
      run(partition_);
      ADD_FAILURE() << program << " did not fail";
    } catch (const CommandError& failure) {
      const std::string told = failure.what();
      EXPECT_EQ(failure.code(), 3);
      EXPECT_EQ(
          told.rfind(partition_ + ": command failed with status 3: " + (bin / program).string(), 0),
          0u)
          << told;
      EXPECT_NE(told.find(program + ": no room here"), std::string::npos) << told;
    }
  }
}

TEST_F(PartitionedDisk, BadLabelFailsBeforeAnythingRuns) {
  PartitionUtils::format(partition_, Filesystem::Ext4, "keep");
  const std::string uuid = DeviceReader::get_device_uuid(partition_);

  struct Case {
    Filesystem filesystem;
    std::string label;
  };
  const Case cases[] = {
      {Filesystem::Ext4, std::string(17, 'x')}, {Filesystem::Ext4, "two\nlines"},
      {Filesystem::Fat32, "TWELVE CHARS"},      {Filesystem::Fat32, "A:B"},
      {Filesystem::Swap, std::string(16, 's')},
  };
  tevra_test::LogSpy spy;
  for (const auto& c : cases) {
    EXPECT_THROW(PartitionUtils::format(partition_, c.filesystem, c.label), std::invalid_argument)
        << c.label;
    EXPECT_THROW(PartitionUtils::set_label(partition_, c.filesystem, c.label),
                 std::invalid_argument)
        << c.label;
  }
  EXPECT_TRUE(spy.lines().empty()) << spy.lines().front();
  EXPECT_EQ(blkid_value(partition_, "TYPE"), "ext4");
  EXPECT_EQ(PartitionUtils::read_label(partition_), "keep");
  EXPECT_EQ(DeviceReader::get_device_uuid(partition_), uuid);
}

TEST_F(PartitionedDisk, LabelWithShellCharactersIsOneArgument) {
  // A stub that leaves a mark if any shell ever expanded "$(x)".
  tevra_test::StubBin stubs;
  const auto mark = stubs.dir() / "ran";
  stubs.add("x", "touch '" + mark.string() + "'");
  stubs.add("X", "touch '" + mark.string() + "'");

  struct Case {
    Filesystem filesystem;
    std::string label;
  };
  const Case cases[] = {
      {Filesystem::Ext4, "a b'\"$(x)`x`"}, {Filesystem::Ext4, "-L $(x) ;x"},
      {Filesystem::Fat32, "A B'$(X)"},     {Filesystem::Fat32, "-N $(X)"},
      {Filesystem::Swap, "s w'\"$(x)|x"},  {Filesystem::Swap, std::string(15, 's')},
  };
  for (const auto& c : cases) {
    PartitionUtils::format(partition_, c.filesystem, c.label);
    EXPECT_EQ(PartitionUtils::read_label(partition_), c.label);
    PartitionUtils::set_label(partition_, c.filesystem, "plain");
    PartitionUtils::set_label(partition_, c.filesystem, c.label);
    EXPECT_EQ(blkid_value(partition_, "LABEL"), c.label);
  }
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(PartitionedDisk, WipeLeavesNoSignature) {
  // A file system and a partition table on top of it: blkid sees both.
  run_command({"mkfs.ext4", "-q", "-F", partition_});
  run_command({"dd", "if=" + disk_->device(), "of=" + partition_, "bs=512", "count=1",
               "conv=notrunc,fsync", "status=none"});
  ASSERT_EQ(blkid_value(partition_, "PTTYPE"), "dos");
  detail::wipe_signatures(partition_);
  EXPECT_EQ(blkid_value(partition_, "TYPE"), "");
  EXPECT_EQ(blkid_value(partition_, "PTTYPE"), "");
  EXPECT_FALSE(detail::probe_filesystem(partition_).identified);
  EXPECT_THROW(detail::wipe_signatures(partition_ + "x"), std::runtime_error);
}

// mkfs.vfat writes the start of the partition only: a RAID superblock left
// at the end would make the new EFI partition an array member again.
TEST_F(PartitionedDisk, FormatLeavesNoRaidSuperblockAtTheEnd) {
  tevra_test::write_md_1_member(partition_, tevra_test::MdVersion1::End);
  ASSERT_EQ(blkid_value(partition_, "TYPE"), "linux_raid_member");
  PartitionUtils::format(partition_, Filesystem::Fat32, "EFI");
  EXPECT_EQ(blkid_value(partition_, "TYPE"), "vfat");
}

// What `wipefs` lists, which reports superblocks with a bad checksum too.
std::vector<std::string> wipefs_listing(const std::string& path) {
  return run_command({"wipefs", "--noheadings", path},
                     {.redirect_stderr = false, .enable_logging = false, .expect_success = false})
      .stdout;
}

bool holds_at(const std::string& path, off_t offset, const std::string& magic) {
  std::string found(magic.size(), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && ::pread(fd, found.data(), found.size(), offset) ==
                                   static_cast<ssize_t>(found.size());
  if (fd >= 0)
    ::close(fd);
  return read && found == magic;
}

// A nilfs2 superblock whose checksum does not match: libblkid passes over
// it unless asked for such ones too; the file system's own tools may not.
void write_nilfs2_superblock_with_bad_checksum(const std::string& path) {
  std::array<unsigned char, 1024> block{};
  const auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      block[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  put(0, 2, 4);                           // revision
  put(6, 0x3434, 2);                      // magic
  put(8, block.size(), 2);                // bytes summed
  put(16, 0xbadc5, 4);                    // checksum
  put(32, tevra_test::size_of(path), 8);  // device size
  tevra_test::write_at(path, 1024, block.data(), block.size());
}

TEST_F(PartitionedDisk, WipeTakesASuperblockWithABadChecksum) {
  write_nilfs2_superblock_with_bad_checksum(partition_);
  ASSERT_EQ(blkid_value(partition_, "TYPE"), "");
  ASSERT_EQ(wipefs_listing(partition_).size(), 1u);
  detail::wipe_signatures(partition_);
  EXPECT_EQ(wipefs_listing(partition_), std::vector<std::string>{});
}

// Without its protective MBR a GPT is no table to libblkid unless asked
// for; the kernel and partitioners may still read it.
TEST_F(PartitionedDisk, WipeTakesAGptWhoseProtectiveMbrIsGone) {
  run_command({"parted", "-s", partition_, "mklabel", "gpt"},
              {.enable_logging = false, .expect_success = false});
  const std::string zeros(512, '\0');
  tevra_test::write_at(partition_, 0, zeros.data(), zeros.size());
  const off_t last = static_cast<off_t>(tevra_test::size_of(partition_)) - 512;
  ASSERT_TRUE(holds_at(partition_, 512, "EFI PART"));
  ASSERT_TRUE(holds_at(partition_, last, "EFI PART"));
  detail::wipe_signatures(partition_);
  EXPECT_FALSE(holds_at(partition_, 512, "EFI PART"));
  EXPECT_FALSE(holds_at(partition_, last, "EFI PART"));
}

// While another program keeps the partition open, closing it writes
// nothing through: the erasure reaches the disk only if the wipe syncs.
TEST_F(PartitionedDisk, WipeReachesTheDiskBeneath) {
  run_command({"mkfs.ext4", "-q", "-F", partition_});
  constexpr off_t kExt4Magic = (1 << 20) + 1024 + 0x38;  // the partition starts at 1 MiB
  const std::string magic = "\x53\xef";
  ASSERT_TRUE(holds_at(disk_->image().string(), kExt4Magic, magic));
  const int held = ::open(partition_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  detail::wipe_signatures(partition_);
  EXPECT_FALSE(holds_at(disk_->image().string(), kExt4Magic, magic));
  ::close(held);
}

TEST_F(PartitionedDisk, WipeTakesEveryCopyOfATable) {
  // A GPT keeps a backup header at the end and a protective MBR in front;
  // each shows only once the one before it is gone.
  // parted writes the table, then fails to tell the kernel of a partition
  // inside a partition.
  run_command({"parted", "-s", partition_, "mklabel", "gpt"},
              {.enable_logging = false, .expect_success = false});
  ASSERT_EQ(blkid_value(partition_, "PTTYPE"), "gpt");
  detail::wipe_signatures(partition_);
  EXPECT_EQ(blkid_value(partition_, "PTTYPE"), "");
  // wipefs lists what is left, the protective MBR among it.
  const auto listed = run_command({"wipefs", "--noheadings", partition_},
                                  {.enable_logging = false, .expect_success = false});
  EXPECT_TRUE(listed.stdout.empty()) << listed.stdout.front();
}

TEST_F(PartitionedDisk, SwapFormatLeavesOnlySwapSignature) {
  if (!program_exists("mkfs.btrfs"))
    GTEST_SKIP() << "needs mkfs.btrfs";
  // btrfs keeps its superblock at 64 KiB, past the page the swap header
  // takes; mkswap's own wipe must take it away.
  run_command({"mkfs.btrfs", "-q", "-f", partition_});
  ASSERT_EQ(blkid_value(partition_, "TYPE"), "btrfs");
  PartitionUtils::format(partition_, Filesystem::Swap, "NEW");
  const auto probed = detail::probe_filesystem(partition_);
  EXPECT_TRUE(probed.identified);
  EXPECT_EQ(probed.type, "swap");
  EXPECT_EQ(PartitionUtils::read_label(partition_), "NEW");
}

// Writes ZFS pool-member labels at the offsets given: ten uberblocks each,
// in the ring that starts 128 KiB into a label. Enough for libblkid to tell
// a member, though no pool could be imported from them.
void write_zfs_labels(const std::string& path, std::initializer_list<off_t> labels) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  for (const off_t label : labels) {
    for (off_t slot = 0; slot < 10; ++slot) {
      const std::uint64_t uberblock[] = {0x00bab10c, 5000, 100 + static_cast<std::uint64_t>(slot)};
      ASSERT_EQ(::pwrite(fd, uberblock, sizeof uberblock, label + (128 << 10) + slot * 1024),
                static_cast<ssize_t>(sizeof uberblock));
    }
  }
  ::fsync(fd);
  ::close(fd);
}

TEST_F(PartitionedDisk, WipeTakesAZfsMemberWithLabelsAtTheStartOnly) {
  write_zfs_labels(partition_, {0, 256 << 10});
  ASSERT_EQ(blkid_value(partition_, "TYPE"), "zfs_member");
  detail::wipe_signatures(partition_);
  EXPECT_EQ(blkid_value(partition_, "TYPE"), "");
}

// The offsets of a ZFS member's four 256 KiB labels: two at the start of the
// device, two at the end of its size rounded down to whole labels.
std::vector<off_t> zfs_label_offsets(const std::string& path) {
  constexpr off_t kLabel = 256 << 10;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t end = ::lseek(fd, 0, SEEK_END) / kLabel * kLabel;
  ::close(fd);
  return {0, kLabel, end - 2 * kLabel, end - kLabel};
}

// How many bytes of the ZFS labels are not zero.
std::size_t zfs_label_bytes_left(const std::string& path) {
  std::size_t left = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> label(256 << 10);
  for (const off_t offset : zfs_label_offsets(path)) {
    if (::pread(fd, label.data(), label.size(), offset) != static_cast<ssize_t>(label.size()))
      ADD_FAILURE() << "cannot read " << path << " at " << offset;
    left += label.size() - static_cast<std::size_t>(std::count(label.begin(), label.end(), '\0'));
  }
  ::close(fd);
  return left;
}

// A ZFS member with all four labels, each with its uberblocks and its
// name/value pairs, wiped: no byte of any label is left.
void expect_zfs_member_wiped_wholly(const std::string& device) {
  const auto offsets = zfs_label_offsets(device);
  write_zfs_labels(device, {offsets[0], offsets[1], offsets[2], offsets[3]});
  // Each label's name/value pairs follow its first 16 KiB.
  const std::string pairs(1024, 'z');
  const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
  for (const off_t offset : offsets)
    ASSERT_EQ(::pwrite(fd, pairs.data(), pairs.size(), offset + (16 << 10)), 1024);
  ::close(fd);
  ASSERT_EQ(blkid_value(device, "TYPE"), "zfs_member");
  detail::wipe_signatures(device);
  EXPECT_EQ(blkid_value(device, "TYPE"), "");
  EXPECT_EQ(zfs_label_bytes_left(device), 0u);
}

TEST_F(PartitionedDisk, WipeClearsEveryZfsLabelWholly) {
  expect_zfs_member_wiped_wholly(partition_);
}

TEST(Wipe, ZfsEndLabelsOfADeviceOfNoWholeNumberOfLabelsAreCleared) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  // The end labels lie 192 KiB before the device's end, where the size
  // rounded down to whole 256 KiB labels ends.
  LoopDisk disk((64ull << 20) + (192 << 10));
  expect_zfs_member_wiped_wholly(disk.device());
}

TEST(Wipe, ATableHidingAZfsMemberGoesFirstThenTheMember) {
  if (!program_exists("parted"))
    GTEST_SKIP() << "needs parted";
  // In an image file, libblkid passes over ZFS labels that a partition of
  // its table covers: the member shows only once the table is gone.
  tevra_test::TempDir dir;
  const std::string image = (dir / "disk.img").string();
  run_command({"truncate", "-s", "64M", image});
  run_command({"parted", "-s", image, "mklabel", "msdos", "mkpart", "primary", "1MiB", "100%"},
              {.enable_logging = false});
  constexpr off_t kSize = 64 << 20;
  write_zfs_labels(image, {kSize - (512 << 10), kSize - (256 << 10)});
  ASSERT_EQ(blkid_value(image, "PTTYPE"), "dos");
  ASSERT_EQ(blkid_value(image, "TYPE"), "");
  detail::wipe_signatures(image);
  EXPECT_EQ(blkid_value(image, "PTTYPE"), "");
  EXPECT_EQ(blkid_value(image, "TYPE"), "");
}

TEST_F(PartitionedDisk, LabelOfTheFoundFilesystemDespiteALeftoverSignature) {
  if (!program_exists("mkfs.btrfs"))
    GTEST_SKIP() << "needs mkfs.btrfs";
  // A btrfs superblock left at 64 KiB beside an ext4 file system.
  run_command({"mkfs.ext4", "-q", "-F", "-L", "DATA", partition_});
  tevra_test::TempDir dir;
  const std::string image = (dir / "btrfs.img").string();
  run_command({"truncate", "-s", "256M", image});
  run_command({"mkfs.btrfs", "-q", "-f", image});
  run_command({"dd", "if=" + image, "of=" + partition_, "bs=4096", "skip=16", "seek=16", "count=1",
               "conv=notrunc,fsync", "status=none"});
  ASSERT_FALSE(detail::probe_filesystem(partition_).identified);

  // Told nothing of the partition, the probe finds two file systems and no label.
  EXPECT_EQ(PartitionUtils::read_label(partition_), std::nullopt);
  EXPECT_EQ(PartitionUtils::read_label(partition_, Filesystem::Ext4), "DATA");
  EXPECT_EQ(PartitionUtils::read_label(partition_, Filesystem::Ext2), "DATA");
  EXPECT_EQ(PartitionUtils::read_label(partition_, Filesystem::Swap), std::nullopt);
}

TEST_F(PartitionedDisk, PartitionWithoutFilesystemHasNoLabelOrUuid) {
  run_command({"wipefs", "--all", partition_});
  EXPECT_EQ(PartitionUtils::read_label(partition_), std::nullopt);
  EXPECT_THROW(DeviceReader::get_device_uuid(partition_), std::runtime_error);
}

TEST(LoopDeviceReader, TestEnvironmentListsExactlyTheNamedLoopDevices) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  LoopDisk first(64ull << 20);
  LoopDisk second(96ull << 20);
  ScopedEnv test("TEVRA_INSTALLER_TEST", "1");

  for (const std::string separator : {":", ","}) {
    ScopedEnv devices("TEVRA_INSTALLER_DEVICES",
                      second.device() + separator + first.device() + separator + second.device());
    const auto listed = DeviceReader::all_physical_devices();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].device_node, second.device());
    EXPECT_EQ(listed[0].size_bytes, 96ull << 20);
    EXPECT_EQ(listed[1].device_node, first.device());
    EXPECT_EQ(listed[1].size_bytes, 64ull << 20);
  }

  // One refused name refuses the list: a real disk must never slip in.
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", first.device() + ":/dev/vda");
  EXPECT_THROW(DeviceReader::all_physical_devices(), std::runtime_error);
}

TEST_F(PartitionedDisk, PartitionIsNotALoopDiskAndHasItsOwnSize) {
  ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", partition_);
  EXPECT_THROW(DeviceReader::all_physical_devices(), std::runtime_error);

  const BlockDevice device = DeviceReader::path_to_device(partition_);
  EXPECT_EQ(device.device_node, partition_);
  EXPECT_EQ(device.size_bytes, (512ull - 1) << 20);
  EXPECT_EQ(DeviceReader::device_string(device), partition_ + " (511.00 Mb)");
  EXPECT_EQ(DeviceReader::path_to_device(disk_->device()).size_bytes, 512ull << 20);
}

TEST(LoopDeviceReader, OutsideTestEnvironmentLoopDevicesAreNotDisks) {
  if (!LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  LoopDisk disk(64ull << 20);
  ScopedEnv test("TEVRA_INSTALLER_TEST", std::nullopt);
  // Reads sysfs only; no device is opened.
  const auto listed = DeviceReader::all_physical_devices();
  for (const auto& device : listed) {
    EXPECT_NE(device.device_node.rfind("/dev/loop", 0), 0u) << device.device_node;
    EXPECT_NE(device.device_node.rfind("/dev/zram", 0), 0u) << device.device_node;
    EXPECT_GT(device.size_bytes, 0u) << device.device_node;
  }
}

}  // namespace
