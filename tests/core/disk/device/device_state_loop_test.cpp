// Device states applied to loop devices over images the tests create: the
// table is committed through libparted, file systems are made and labelled by
// the disk layer, and the result is checked with parted, blkid and a fresh
// read of the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/device/device_state.h"
#include "core/disk/device/utils.h"
#include "tests/support/disk_image.h"
#include "tests/support/loop_disk.h"

namespace tevra_installer {
namespace {

using tevra_test::LoopDisk;

std::string first_line(const CommandResult& result) {
  std::string line = result.stdout.empty() ? "" : result.stdout.front();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

std::string blkid(const std::string& path, const std::string& tag) {
  return first_line(run_command({"blkid", "-p", "-s", tag, "-o", "value", path},
                                {.redirect_stderr = false, .expect_success = false}));
}

// parted's machine-readable listing: the disk line, then one per partition.
std::vector<std::vector<std::string>> parted_print(const std::string& device) {
  auto result = run_command({"parted", "-m", "-s", device, "unit", "s", "print"},
                            {.redirect_stderr = false, .enable_logging = false});
  std::vector<std::vector<std::string>> rows;
  for (auto line : result.stdout) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ';'))
      line.pop_back();
    if (line.empty() || line == "BYT")
      continue;
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (std::size_t colon; (colon = line.find(':', begin)) != std::string::npos;
         begin = colon + 1) {
      fields.push_back(line.substr(begin, colon - begin));
    }
    fields.push_back(line.substr(begin));
    rows.push_back(fields);
  }
  return rows;
}

std::string read_region(const std::string& path, off_t offset, std::size_t length) {
  std::string data(length, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  const auto got = ::pread(fd, data.data(), length, offset);
  ::close(fd);
  data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return data;
}

void write_region(const std::string& path, off_t offset, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
  ::fsync(fd);
  ::close(fd);
}

PartitionInfo info(std::int64_t mib, std::optional<Filesystem> fs,
                   std::optional<std::string> label = std::nullopt) {
  PartitionInfo result;
  result.size = Size(512, {.sectors = mib * 2048});
  result.filesystem = fs;
  result.label = std::move(label);
  return result;
}

PartitionStatePtr first_free(const DeviceState& device, bool logical = false) {
  for (const auto& state : device.partitions_states()) {
    if (state->is_free_space() && state->is_logical() == logical)
      return state;
  }
  return nullptr;
}

struct Entry {
  PedSector start, end;
  PartitionType type;
  std::optional<Filesystem> filesystem;
  std::vector<PartitionFlag> flags;
  std::optional<std::string> label;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(const DeviceState& device) {
  std::vector<Entry> result;
  for (const auto& state : device.partitions_states()) {
    const auto& g = state->parted_partition()->geometry();
    result.push_back(
        {g.start, g.end, state->type(), state->filesystem(), state->flags(), state->label()});
  }
  return result;
}

void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.start << "-" << e.end << " type " << static_cast<int>(e.type) << " fs "
      << (e.filesystem ? std::string(string(*e.filesystem)) : "none") << " label "
      << e.label.value_or("none") << " flags " << e.flags.size();
}

class DeviceStateLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    for (const char* program : {"parted", "blkid", "mkfs.ext4", "mkfs.fat", "mkswap"}) {
      if (run_command({"sh", "-c", std::string("command -v ") + program},
                      {.enable_logging = false, .expect_success = false})
              .is_fail()) {
        GTEST_SKIP() << "needs " << program;
      }
    }
    disk_.emplace(256ull << 20);
  }

  std::optional<LoopDisk> disk_;
};

TEST_F(DeviceStateLoopTest, NewMsdosLayoutIsWrittenAndReadsBackEqual) {
  DeviceState device(disk_->device());
  EXPECT_EQ(device.parted_disk(), nullptr);

  device.change_partition_table(DevicePartitionTable::Msdos);
  auto root = info(64, Filesystem::Ext4, "root");
  tevra_test::set_boot(root, true);
  root.mountpoint = Mountpoint("/");
  device.create_partition(first_free(device), root);
  auto extended = info(160, std::nullopt);
  extended.extended = true;
  device.create_partition(first_free(device), extended);
  device.create_partition(first_free(device, true), info(48, Filesystem::Fat32, "DATA"));
  device.create_partition(first_free(device, true), info(16, Filesystem::Swap, "swap0"));

  // Nothing is on the disk yet, so nothing needs unmounting.
  EXPECT_TRUE(device.unmount_requirement_partitions().empty());
  device.apply_changes();

  const auto rows = parted_print(disk_->device());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][5], "msdos");
  const std::vector<std::vector<std::string>> expected = {
      {"1", "2048s", "133119s", "131072s", "ext4", "", "boot"},
      {"2", "133120s", "460799s", "327680s", "", "", "lba"},
      {"5", "135168s", "233471s", "98304s", "fat32", "", "lba"},
      {"6", "235520s", "268287s", "32768s", "linux-swap(v1)", "", "swap"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // parted names the flags it sees; only the boot flag is ours.
    ASSERT_GE(rows[i + 1].size(), 5u);
    EXPECT_EQ(std::vector(rows[i + 1].begin(), rows[i + 1].begin() + 5),
              std::vector(expected[i].begin(), expected[i].begin() + 5));
    EXPECT_EQ(rows[i + 1][6].find("boot") != std::string::npos, i == 0);
  }

  EXPECT_EQ(blkid(disk_->partition_path(1), "TYPE"), "ext4");
  EXPECT_EQ(blkid(disk_->partition_path(1), "LABEL"), "root");
  EXPECT_EQ(blkid(disk_->partition_path(5), "TYPE"), "vfat");
  EXPECT_EQ(blkid(disk_->partition_path(5), "LABEL"), "DATA");
  EXPECT_EQ(blkid(disk_->partition_path(6), "TYPE"), "swap");
  EXPECT_EQ(blkid(disk_->partition_path(6), "LABEL"), "swap0");

  DeviceState reread(disk_->device());
  EXPECT_EQ(reread.partition_table(), DevicePartitionTable::Msdos);
  EXPECT_EQ(entries(reread), entries(device));
  EXPECT_FALSE(reread.has_changes());
}

TEST_F(DeviceStateLoopTest, ChangesLeaveUntouchedPartitionsAlone) {
  // On disk: 1 raw data (no file system), 2 ext4 labelled "old".
  {
    DeviceState device(disk_->device());
    device.change_partition_table(DevicePartitionTable::Gpt);
    device.create_partition(first_free(device), info(32, Filesystem::Ext2));
    device.create_partition(first_free(device), info(32, Filesystem::Ext4, "old"));
    device.apply_changes();
  }
  const auto data_node = disk_->wait_for_partition(1);
  run_command({"wipefs", "-a", data_node}, {.enable_logging = false});
  std::string pattern;
  for (int i = 0; i < 4096; ++i)
    pattern += static_cast<char>((i * 7 + 3) & 0xff);
  write_region(data_node, 1 << 20, pattern);
  const auto ext4_node = disk_->wait_for_partition(2);
  const auto ext4_uuid = blkid(ext4_node, "UUID");
  ASSERT_FALSE(ext4_uuid.empty());

  DeviceState device(disk_->device());
  auto data = device.partitions_states()[0];
  auto ext4 = device.partitions_states()[1];
  ASSERT_EQ(ext4->path(), ext4_node);
  EXPECT_EQ(data->filesystem(), std::nullopt);
  EXPECT_EQ(ext4->label(), "old");

  // A new label only: written without touching the table.
  const auto table = read_region(disk_->device(), 0, 34 * 512);
  ext4->set_label("new");
  EXPECT_EQ(device.unmount_requirement_partitions(), std::set<std::string>{ext4_node});
  device.apply_changes();
  EXPECT_EQ(read_region(disk_->device(), 0, 34 * 512), table);
  EXPECT_EQ(blkid(ext4_node, "LABEL"), "new");
  EXPECT_EQ(blkid(ext4_node, "UUID"), ext4_uuid);

  // A new partition: the table is committed, only the new one is formatted.
  DeviceState second(disk_->device());
  second.create_partition(first_free(second), info(32, Filesystem::Fat32, "NEW"));
  second.apply_changes();
  EXPECT_EQ(read_region(data_node, 1 << 20, pattern.size()), pattern);
  EXPECT_EQ(blkid(ext4_node, "UUID"), ext4_uuid);
  EXPECT_EQ(blkid(ext4_node, "LABEL"), "new");
  EXPECT_EQ(blkid(disk_->partition_path(3), "TYPE"), "vfat");
  EXPECT_EQ(blkid(disk_->partition_path(3), "LABEL"), "NEW");
  EXPECT_EQ(parted_print(disk_->device()).size(), 4u);

  // Reformatting keeps the place and gives a new file system with the label.
  DeviceState third(disk_->device());
  auto again = third.partitions_states()[1];
  again->set_to_format(true);
  third.apply_changes();
  EXPECT_EQ(blkid(ext4_node, "LABEL"), "new");
  EXPECT_NE(blkid(ext4_node, "UUID"), ext4_uuid);
  EXPECT_EQ(read_region(data_node, 1 << 20, pattern.size()), pattern);

  // A fresh table: every partition now on the disk must be unmounted first.
  DeviceState fourth(disk_->device());
  fourth.change_partition_table(DevicePartitionTable::Gpt);
  EXPECT_EQ(fourth.unmount_requirement_partitions(),
            (std::set<std::string>{data_node, ext4_node, disk_->partition_path(3)}));
}

TEST_F(DeviceStateLoopTest, OtherFileSystemIsMadeInPlace) {
  {
    DeviceState device(disk_->device());
    device.change_partition_table(DevicePartitionTable::Msdos);
    auto extended = info(200, std::nullopt);
    extended.extended = true;
    device.create_partition(first_free(device), extended);
    device.create_partition(first_free(device, true), info(32, Filesystem::Ext4, "five"));
    device.create_partition(first_free(device, true), info(32, Filesystem::Ext4, "six"));
    device.apply_changes();
  }
  const auto six_uuid = blkid(disk_->partition_path(6), "UUID");

  DeviceState device(disk_->device());
  auto five = device.get_partitions(PartitionType::Logical).front();
  auto edit = info(32, Filesystem::Fat32, "FIVE");
  edit.size.reset();
  five->edit_partition(edit);
  device.apply_changes();

  EXPECT_EQ(five->path(), disk_->partition_path(5));
  EXPECT_EQ(blkid(disk_->partition_path(5), "TYPE"), "vfat");
  EXPECT_EQ(blkid(disk_->partition_path(5), "LABEL"), "FIVE");
  EXPECT_EQ(blkid(disk_->partition_path(6), "UUID"), six_uuid);
  EXPECT_EQ(blkid(disk_->partition_path(6), "LABEL"), "six");
}

}  // namespace
}  // namespace tevra_installer
