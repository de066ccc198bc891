// Layouts applied for real to loop devices over sparse images the tests
// create: every shipped template on disks of several sizes, a layout text
// that keeps a partition, and the check against partitions in use. The test
// environment offers exactly the loop device of the test as the machine's disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/commands.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/disk/old_disk_setting.h"
#include "core/file_io.h"
#include "core/settings/config.h"
#include "core/utils.h"
#include "tests/support/disk_image.h"
#include "tests/support/loop_disk.h"

namespace tevra_installer {
namespace {

using tevra_test::LoopDisk;
using tevra_test::ScopedEnv;
using tevra_test::TempDir;

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kSwapBytes = 2 * kGiB;

std::string blkid(const std::string& path, const std::string& tag) {
  auto result = run_command({"blkid", "-p", "-s", tag, "-o", "value", path},
                            {.redirect_stderr = false, .expect_success = false});
  std::string line = result.stdout.empty() ? "" : result.stdout.front();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

using tevra_test::used;

bool has_boot_flag(const PartitionState& partition) {
  const auto flags = partition.flags();
  return std::find(flags.begin(), flags.end(), PartitionFlag::Boot) != flags.end();
}

// A hash of a region of a device, read in blocks.
std::uint64_t region_hash(const std::string& path, off_t offset, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  std::uint64_t hash = 1469598103934665603ull;
  std::string block(kMiB, '\0');
  for (std::uint64_t done = 0; done < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
    const auto got = ::pread(fd, block.data(), want, offset + static_cast<off_t>(done));
    if (got <= 0)
      break;
    for (ssize_t i = 0; i < got; ++i)
      hash = (hash ^ static_cast<unsigned char>(block[static_cast<std::size_t>(i)])) *
             1099511628211ull;
    done += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return hash;
}

bool have_tools() {
  for (const char* program : {"parted", "blkid", "mkfs.ext4", "mkfs.fat", "mkswap", "mount"}) {
    if (run_command({"sh", "-c", std::string("command -v ") + program},
                    {.enable_logging = false, .expect_success = false})
            .is_fail()) {
      return false;
    }
  }
  return true;
}

class LayoutLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    if (!have_tools())
      GTEST_SKIP() << "needs parted, blkid, mount and the mkfs programs";
    // The swap partition follows the memory size; fix it so that the layout
    // is the same on every machine.
    Utils::set_system_ram_size_override(kSwapBytes);
  }
  void TearDown() override {
    Utils::set_system_ram_size_override(std::nullopt);
    DisksLayoutsManager::mount_tables() = {};
  }

  static YAML::Node shipped_templates() {
    return ConfigLoader::load().first["disk_layout_templates"];
  }

  ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
};

// --- Every shipped template on disks of several sizes -------------------------

struct Expected {
  std::string fstab_type;
  std::string mountpoint;
  bool boot;
  // 0: whatever the layout leaves for it.
  std::uint64_t bytes;
  // The template's mount options and its dump and pass values.
  std::vector<std::string> options;
  std::optional<int> dump;
  std::optional<int> pass;
};

struct TemplateCase {
  std::string filename;
  std::vector<Expected> partitions;
};

const std::vector<TemplateCase>& template_cases() {
  static const std::vector<TemplateCase> cases = {
      {"standard.conf",
       {{"ext4", "/", true, 0, {"errors=remount-ro"}, 0, 1},
        {"swap", "none", false, kSwapBytes, {"sw"}, std::nullopt, std::nullopt}}},
      {"separate_home.conf",
       {{"ext4", "/boot", true, kGiB, {"defaults"}, 0, 2},
        {"ext4", "/", false, 0, {"errors=remount-ro"}, 0, 1},
        {"swap", "none", false, kSwapBytes, {"sw"}, std::nullopt, std::nullopt},
        {"ext4", "/home", false, 0, {"defaults"}, 0, 2}}},
      {"efi.conf",
       {{"vfat", "/boot/efi", true, 512 * kMiB, {"umask=0077"}, 0, 1},
        {"ext4", "/", false, 0, {"errors=remount-ro"}, 0, 1},
        {"swap", "none", false, kSwapBytes, {"sw"}, std::nullopt, std::nullopt}}},
  };
  return cases;
}

class TemplateLoopTest : public LayoutLoopTest,
                         public ::testing::WithParamInterface<std::tuple<std::uint64_t, int>> {};

TEST_P(TemplateLoopTest, TemplateIsInstalledAsChecked) {
  const auto [disk_bytes, index] = GetParam();
  const TemplateCase& expected = template_cases().at(static_cast<std::size_t>(index));
  LoopDisk disk(disk_bytes);
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
  // Old data that the new table replaces.
  tevra_test::lay_out(disk.device(), "msdos",
                      {{PED_PARTITION_NORMAL, 2048, 2048 * 65 - 1, "ext4", false, true}});

  DisksLayoutsManager manager(shipped_templates());
  DisksLayout* layout = nullptr;
  for (const auto& candidate : manager.layouts()) {
    if (candidate->layout_config_file() &&
        candidate->layout_config_file()->filename() == expected.filename)
      layout = candidate.get();
  }
  ASSERT_NE(layout, nullptr) << expected.filename << " is not configured";

  SystemStatePtr state = layout->system_state(disk.device());
  ASSERT_TRUE(state);
  manager.set_current_system_state(state);
  EXPECT_EQ(manager.validate(), std::nullopt);

  const std::string header =
      DeviceReader::device_string(DeviceReader::path_to_device(disk.device())) + ":";
  const std::vector<std::string> lost = {
      header, "    All old data on disk will be deleted",
      "    Partition \"" + disk.partition_path(1) + "\" (64.0 Mb, ext4) will be deleted"};
  const auto changes = manager.get_changes();
  ASSERT_EQ(changes.size(), lost.size() + 1 + expected.partitions.size());
  EXPECT_TRUE(std::equal(lost.begin(), lost.end(), changes.begin()));
  EXPECT_EQ(changes[lost.size()], "    The bootloader will be installed on this disk");
  for (std::size_t i = 0; i < expected.partitions.size(); ++i) {
    const auto& part = expected.partitions[i];
    EXPECT_EQ(changes[lost.size() + 1 + i],
              "    Partition \"" + disk.partition_path(static_cast<int>(i + 1)) +
                  "\" will be created and " +
                  (part.mountpoint == "none" ? "used as swap" : "used by " + part.mountpoint));
  }
  EXPECT_EQ(manager.get_changes(true), lost);

  state->apply_changes();

  // What is on the disk now, read afresh.
  DeviceState reread(disk.device());
  EXPECT_EQ(reread.partition_table(), DevicePartitionTable::Msdos);
  const auto partitions = used(reread);
  ASSERT_EQ(partitions.size(), expected.partitions.size());
  const auto fstab = manager.get_fstab_data();
  ASSERT_EQ(fstab.size(), expected.partitions.size());
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    const auto& part = expected.partitions[i];
    const std::string path = disk.partition_path(static_cast<int>(i + 1));
    SCOPED_TRACE(path);
    EXPECT_EQ(partitions[i]->path(), path);
    EXPECT_EQ(has_boot_flag(*partitions[i]), part.boot);
    EXPECT_EQ(blkid(path, "TYPE"), part.fstab_type);
    EXPECT_EQ(blkid(path, "LABEL"), "");
    if (part.bytes) {
      const auto bytes = static_cast<std::uint64_t>(partitions[i]->size().sectors()) * 512;
      EXPECT_LE(bytes, part.bytes);
      EXPECT_GE(bytes + kMiB, part.bytes);
    }
    const std::string uuid = blkid(path, "UUID");
    ASSERT_FALSE(uuid.empty());
    EXPECT_EQ(fstab[i].uuid, uuid);
    EXPECT_EQ(fstab[i].mountpoint, part.mountpoint);
    EXPECT_EQ(fstab[i].filesystem, part.fstab_type);
    EXPECT_EQ(fstab[i].options, part.options);
    EXPECT_EQ(fstab[i].dump_value, part.dump);
    EXPECT_EQ(fstab[i].pass_value, part.pass);
    EXPECT_NO_THROW(fstab_line(fstab[i]));
    if (part.mountpoint == "/") {
      EXPECT_EQ(manager.get_root_uuid(), uuid);
    }
  }
  EXPECT_EQ(manager.bootable_devices(), std::vector<std::string>{disk.device()});
  const auto mounts = manager.get_mounting_partitions();
  EXPECT_EQ(mounts.size(), expected.partitions.size() - 1);  // swap is not mounted
  EXPECT_TRUE(state->has_changes());
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<std::uint64_t, int>>& info) {
  const auto [bytes, index] = info.param;
  std::string name = template_cases().at(static_cast<std::size_t>(index)).filename;
  name = name.substr(0, name.find('.'));
  return name + "_" + std::to_string(bytes >> 30) + "GiB";
}

INSTANTIATE_TEST_SUITE_P(Sizes, TemplateLoopTest,
                         ::testing::Combine(::testing::Values(8 * kGiB, 64 * kGiB, 2048 * kGiB),
                                            ::testing::Values(0, 1, 2)),
                         case_name);

// --- A layout text that keeps a partition ------------------------------------

TEST_F(LayoutLoopTest, KeptPartitionKeepsItsBytes) {
  LoopDisk disk(8 * kGiB);
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
  // 1: 256 MiB of data to keep, 2: 512 MiB to delete.
  tevra_test::lay_out(disk.device(), "msdos",
                      {{PED_PARTITION_NORMAL, 2048, 2048 * 257 - 1, "ext4", false, true},
                       {PED_PARTITION_NORMAL, 2048 * 257, 2048 * 769 - 1, "ext4", false, true}});
  const std::string kept = disk.wait_for_partition(1);
  const std::string kept_uuid = blkid(kept, "UUID");
  const auto kept_hash = region_hash(disk.device(), 2048 * 512, 256 * kMiB);

  DisksLayoutsManager manager(shipped_templates());
  auto& setting = manager.old_disks_setting();
  ASSERT_EQ(setting.device_to_install()->device_node, disk.device());
  const std::string text =
      "-disk -path {device} -bootable\n"
      "-partition -path {device}p1 -mountpoint /srv -options defaults\n"
      "-partition -size 2 GiB -type primary -filesystem ext4 -flags boot -mountpoint / "
      "-options defaults\n"
      "-partition -size max -type primary -filesystem swap -mountpoint none -options sw\n";
  const auto [ok, error] = setting.set_and_check_config(text);
  ASSERT_TRUE(ok) << tevra_test::shown(error).value_or("");
  const SystemStatePtr first = manager.current_system_state();
  // Every check reads the disks afresh into a state of its own.
  ASSERT_EQ(setting.set_and_check_config(text).first, true);
  const SystemStatePtr state = manager.current_system_state();
  ASSERT_TRUE(state);
  EXPECT_NE(state, first);
  EXPECT_EQ(manager.validate(), std::nullopt);

  const std::string p = disk.device() + "p";
  EXPECT_EQ(
      manager.get_changes(),
      (std::vector<std::string>{
          DeviceReader::device_string(DeviceReader::path_to_device(disk.device())) + ":",
          "    The bootloader will be installed on this disk",
          "    Partition \"" + DeviceReader::device_string(DeviceReader::path_to_device(p + "2")) +
              "\" will be deleted",
          "    Partition \"" + p + "1\" will be used by /srv",
          "    Partition \"" + p + "2\" will be created and used by /",
          "    Partition \"" + p + "3\" will be created and used as swap",
      }));

  state->apply_changes();

  EXPECT_EQ(region_hash(disk.device(), 2048 * 512, 256 * kMiB), kept_hash);
  DeviceState reread(disk.device());
  const auto partitions = used(reread);
  ASSERT_EQ(partitions.size(), 3u);
  EXPECT_FALSE(has_boot_flag(*partitions[0]));
  EXPECT_TRUE(has_boot_flag(*partitions[1]));
  EXPECT_EQ(blkid(p + "2", "TYPE"), "ext4");
  EXPECT_EQ(blkid(p + "3", "TYPE"), "swap");

  const auto fstab = manager.get_fstab_data();
  ASSERT_EQ(fstab.size(), 3u);
  EXPECT_EQ(fstab[0].uuid, kept_uuid);
  EXPECT_EQ(fstab[0].mountpoint, "/srv");
  EXPECT_EQ(fstab[1].uuid, blkid(p + "2", "UUID"));
  EXPECT_NE(fstab[1].uuid, kept_uuid);
  EXPECT_EQ(manager.get_root_uuid(), fstab[1].uuid);
}

// --- The memory against the disk ---------------------------------------------

std::optional<std::uint64_t> swap_bytes(const DeviceState& device) {
  for (const auto& partition : used(device)) {
    if (partition->filesystem() == Filesystem::Swap)
      return static_cast<std::uint64_t>(partition->size().sectors()) * 512;
  }
  return std::nullopt;
}

// Swap follows the memory, but not so far that a disk small for the memory
// leaves the system without room: every shipped template fits.
TEST_F(LayoutLoopTest, EveryTemplateFitsASmallDiskOfAMachineWithMuchMemory) {
  Utils::set_system_ram_size_override(64 * kGiB);
  LoopDisk disk(8 * kGiB);
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
  DisksLayoutsManager manager(shipped_templates());
  auto& setting = manager.old_disks_setting();
  const auto templates = setting.disk_layout_configs();
  for (const auto& layout : templates) {
    SCOPED_TRACE(layout->name);
    setting.set_selected_disk_layout_config(layout);
    const auto [ok, error] = setting.set_and_check_config();
    ASSERT_TRUE(ok) << tevra_test::shown(error).value_or("");
    EXPECT_EQ(manager.validate(), std::nullopt);
    const auto& device = *manager.current_system_state()->devices_states().front();
    const auto swap = swap_bytes(device);
    ASSERT_TRUE(swap);
    EXPECT_LE(*swap, 2 * kGiB);
    EXPECT_GE(*swap + kMiB, 2 * kGiB);
  }
}

// --- The EFI system partition's type ------------------------------------------

struct TableEntry {
  std::string type;
  bool bootable;
};

// The label and the partitions' types as sfdisk reads them from the image
// file itself.
std::pair<std::string, std::vector<TableEntry>> table_of(const std::filesystem::path& image) {
  const auto result = run_command({"sfdisk", "--json", image.string()},
                                  {.redirect_stderr = false, .expect_success = false});
  std::string text;
  for (const auto& line : result.stdout)
    text += line;
  // JSON is YAML.
  const YAML::Node table = YAML::Load(text)["partitiontable"];
  std::vector<TableEntry> entries;
  for (const auto& partition : table["partitions"]) {
    entries.push_back({partition["type"].as<std::string>(),
                       partition["bootable"] && partition["bootable"].as<bool>()});
  }
  return {table["label"].as<std::string>(), entries};
}

// UEFI firmware finds the EFI system partition by its type: on msdos that is
// 0xEF (FAT32's 0x0b hides it from firmware that looks by type), on GPT the
// ESP GUID. The layout preselected for UEFI, on either table, as written.
TEST_F(LayoutLoopTest, EfiSystemPartitionHasItsTypeOnEitherTable) {
  if (run_command({"sh", "-c", "command -v sfdisk"}, {.expect_success = false}).is_fail())
    GTEST_SKIP() << "needs sfdisk";
  ScopedEnv firmware{"TEVRA_INSTALLER_TEST_FIRMWARE", "uefi"};
  const struct {
    bool gpt;
    std::string label;
    std::vector<std::string> types;
    bool esp_bootable;
  } cases[] = {
      {false, "dos", {"ef", "83", "82"}, true},
      {true,
       "gpt",
       {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "0FC63DAF-8483-4772-8E79-3D69D8477DE4",
        "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LoopDisk disk(8 * kGiB);
    ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
    DisksLayoutsManager manager(shipped_templates());
    auto& setting = manager.old_disks_setting();
    ASSERT_EQ(setting.selected_disk_layout_config()->filename, "efi.conf");
    setting.set_use_gpt(c.gpt);
    const auto [ok, error] = setting.set_and_check_config();
    ASSERT_TRUE(ok) << tevra_test::shown(error).value_or("");
    manager.current_system_state()->apply_changes();

    const auto [label, entries] = table_of(disk.image());
    EXPECT_EQ(label, c.label);
    std::vector<std::string> types;
    for (const auto& entry : entries)
      types.push_back(entry.type);
    EXPECT_EQ(types, c.types);
    ASSERT_FALSE(entries.empty());
    // msdos keeps its active mark, which GPT does not have.
    EXPECT_EQ(entries.front().bootable, c.esp_bootable);
    EXPECT_EQ(blkid(disk.partition_path(1), "TYPE"), "vfat");
  }
}

// The first template is checked as the disk page opens; when it cannot be
// laid out, the reason is what the installation is refused with.
TEST_F(LayoutLoopTest, TemplateTooBigForTheDiskNamesTheDiskAndWhatItNeeds) {
  LoopDisk disk(16 * kMiB);
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
  DisksLayoutsManager manager(shipped_templates());
  auto& setting = manager.old_disks_setting();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"standard.conf", "1.01 Gb"},
      {"separate_home.conf", "3.34 Gb"},  // its root takes 40 % of the disk
      {"efi.conf", "1.51 Gb"},
  };
  for (const auto& [filename, needed] : cases) {
    SCOPED_TRACE(filename);
    for (const auto& layout : setting.disk_layout_configs()) {
      if (layout->filename == filename)
        setting.set_selected_disk_layout_config(layout);
    }
    const std::string message = "Error applying template: The layout needs " + needed + ", disk " +
                                disk.device() + " has 16.0 Mb";
    const auto [ok, error] = setting.set_and_check_config();
    EXPECT_FALSE(ok);
    EXPECT_EQ(tevra_test::shown(error), message);
    EXPECT_EQ(tevra_test::shown(manager.validate()), message);
  }
}

// --- A disk of 4096-byte sectors ----------------------------------------------

// Where the kernel has a partition, in bytes from the disk's start, and its length.
std::pair<std::uint64_t, std::uint64_t> kernel_extent(const std::string& partition) {
  const auto sysfs =
      std::filesystem::path("/sys/class/block") / std::filesystem::path(partition).filename();
  // sysfs counts in 512-byte units whatever the sector size.
  const auto units = [&](const char* name) {
    return std::stoull(tevra_test::read_text(sysfs / name)) * 512;
  };
  return {units("start"), units("size")};
}

// libparted counts such a disk in its 4096-byte sectors: what is shown, the
// room a template's sizes share and the partitions made must come out in
// bytes as on a disk of 512-byte sectors.
TEST_F(LayoutLoopTest, DiskOf4096ByteSectorsIsMeasuredInItsOwnSectors) {
  constexpr std::uint64_t kDiskBytes = 8 * kGiB;
  constexpr long long kSector = 4096;
  LoopDisk disk(kDiskBytes, {.sector_size = kSector});
  LoopDisk small(16 * kMiB, {.sector_size = kSector});
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device() + ":" + small.device()};
  // 64 MiB of old data 1 MiB in, the rest free up to the GPT's backup.
  constexpr PedSector kMiBSectors = kMiB / kSector;
  tevra_test::lay_out(
      disk.device(), "gpt",
      {{PED_PARTITION_NORMAL, kMiBSectors, 65 * kMiBSectors - 1, "ext4", false, true}});

  const DeviceState read(disk.device());
  EXPECT_EQ(read.sector_size(), kSector);
  EXPECT_EQ(read.size().string(), "8.0 Gb");
  std::vector<std::string> shown;
  for (const auto& partition : read.partitions_states())
    shown.push_back(partition->size().string());
  EXPECT_EQ(shown, (std::vector<std::string>{"64.0 Mb", "7.94 Gb"}));

  DisksLayoutsManager manager(shipped_templates());
  DisksLayout* layout = nullptr;
  for (const auto& candidate : manager.layouts()) {
    if (candidate->layout_config_file() &&
        candidate->layout_config_file()->filename() == "separate_home.conf")
      layout = candidate.get();
  }
  ASSERT_NE(layout, nullptr);
  // A disk too small names what the layout needs and what the disk has.
  EXPECT_EQ(
      tevra_test::shown(manager.refresh_layouts(small.device())[1]),
      "Error applying template: The layout needs 3.34 Gb, disk " + small.device() + " has 16.0 Mb");

  const SystemStatePtr state = layout->system_state(disk.device());
  ASSERT_TRUE(state);
  manager.set_current_system_state(state);
  ASSERT_EQ(manager.validate(), std::nullopt);
  const auto lost = manager.get_changes(true);
  ASSERT_EQ(lost.size(), 3u);
  EXPECT_EQ(lost[2],
            "    Partition \"" + disk.partition_path(1) + "\" (64.0 Mb, ext4) will be deleted");
  state->apply_changes();

  // /boot 1 GiB, / 40 % of the disk, swap as the memory: the kernel is the
  // witness. /home takes the room left, leaving no free region behind it;
  // an msdos label leaves the last part of a cylinder (here 7 MiB) unused.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (int number = 1; number <= 4; ++number)
    extents.push_back(kernel_extent(disk.wait_for_partition(number)));
  EXPECT_EQ(extents[0].second, kGiB);
  EXPECT_NEAR(static_cast<double>(extents[1].second), 0.4 * kDiskBytes, 2.0 * kMiB);
  EXPECT_EQ(extents[2].second, kSwapBytes);
  EXPECT_NEAR(static_cast<double>(extents[3].first + extents[3].second), kDiskBytes, 16.0 * kMiB);
  const DeviceState reread(disk.device());
  ASSERT_FALSE(reread.partitions_states().empty());
  EXPECT_FALSE(reread.partitions_states().back()->is_free_space());

  // Read back, each partition is as long as the kernel has it.
  const auto partitions = used(reread);
  ASSERT_EQ(partitions.size(), extents.size());
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    const Size size = partitions[i]->size();
    EXPECT_EQ(static_cast<std::uint64_t>(size.sectors() * size.sector_size()), extents[i].second);
  }
}

// --- A disk that cannot be read ----------------------------------------------

TEST_F(LayoutLoopTest, UnreadableDiskIsLeftOutAndTheOthersStayUsable) {
  // Attached without partition scanning, the disk's label names a partition
  // for which the system never makes a device node.
  LoopDisk unreadable(256 * kMiB,
                      {.partition_scan = false, .prepare = [](const std::string& image) {
                         tevra_test::lay_out(image, "msdos", {{PED_PARTITION_NORMAL, 2048, 4095}});
                       }});
  LoopDisk disk(8 * kGiB);
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", unreadable.device() + ":" + disk.device()};
  const std::string reason =
      "The system shows no device for the partitions " + unreadable.partition_path(1);

  DisksLayoutsManager manager(shipped_templates());
  SystemStatePtr state = manager.layouts().front()->system_state(disk.device());
  ASSERT_TRUE(state);
  ASSERT_EQ(state->devices_states().size(), 1u);
  EXPECT_EQ(state->devices_states().front()->path(), disk.device());
  EXPECT_EQ(state->unavailable_devices(),
            (std::vector<UnavailableDevice>{{unreadable.device(), reason}}));
  manager.set_current_system_state(state);
  EXPECT_EQ(manager.validate(), std::nullopt);
  state->apply_changes();
  EXPECT_EQ(blkid(disk.partition_path(1), "TYPE"), "ext4");

  // One reading serves every layout, each with a state of its own.
  const auto refreshed = manager.refresh_layouts(disk.device());
  EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), std::nullopt),
            static_cast<std::ptrdiff_t>(manager.layouts().size()));
  std::vector<SystemStatePtr> states;
  for (const auto& layout : manager.layouts()) {
    states.push_back(layout->system_state(disk.device()));
    ASSERT_TRUE(states.back());
    EXPECT_EQ(states.back()->unavailable_devices().size(), 1u);
  }
  EXPECT_NE(states[0], state);
  EXPECT_EQ(used(*states[0]->devices_states().front()).size(), 2u);
  EXPECT_EQ(used(*states[1]->devices_states().front()).size(), 4u);
  EXPECT_FALSE(states.back()->has_changes());

  // Every layout refreshed for the unreadable disk says why it cannot be used.
  const auto errors = manager.refresh_layouts(unreadable.device());
  ASSERT_EQ(errors.size(), manager.layouts().size());
  for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
    EXPECT_EQ(tevra_test::shown(errors[i]),
              "Device \"" + unreadable.device() + "\" cannot be read: " + reason);
  }
  EXPECT_EQ(errors.back(), std::nullopt);  // the manual layout
  EXPECT_EQ(manager.layouts().front()->system_state(unreadable.device()), nullptr);
}

// --- Partitions in use --------------------------------------------------------

class InUseLoopTest : public LayoutLoopTest {
 protected:
  void SetUp() override {
    LayoutLoopTest::SetUp();
    if (IsSkipped())
      return;
    disk_.emplace(8 * kGiB);
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    tevra_test::lay_out(disk_->device(), "msdos",
                        {{PED_PARTITION_NORMAL, 2048, 2048 * 65 - 1, "ext4", false, true},
                         {PED_PARTITION_NORMAL, 2048 * 65, 2048 * 129 - 1, "ext4", false, true}});
    disk_->wait_for_partition(1);
    disk_->wait_for_partition(2);
    manager_.emplace(shipped_templates());
    // The standard layout replaces the table: both partitions must be free.
    state_ = manager_->layouts().front()->system_state(disk_->device());
    manager_->set_current_system_state(state_);
  }
  void TearDown() override {
    if (mounted_)
      run_command({"umount", disk_->partition_path(1)}, {.expect_success = false});
    state_.reset();
    manager_.reset();
    LayoutLoopTest::TearDown();
  }

  std::optional<LoopDisk> disk_;
  std::optional<ScopedEnv> devices_;
  std::optional<DisksLayoutsManager> manager_;
  SystemStatePtr state_;
  TempDir mount_dir_;
  bool mounted_ = false;
};

TEST_F(InUseLoopTest, MountedPartitionKeepsTheLayoutFromBeingInstalled) {
  EXPECT_EQ(manager_->validate(), std::nullopt);
  run_command({"mount", disk_->partition_path(1), mount_dir_.path().string()});
  mounted_ = true;
  EXPECT_EQ(tevra_test::shown(manager_->validate()),
            "Partitions " + disk_->partition_path(1) + " are mounted. Please unmount partitions");
}

// Holders that the mount tables do not show: formatting under them would
// fail only after the new table is written.
TEST_F(InUseLoopTest, PartitionsAndDisksHeldOtherwiseKeepTheLayoutFromBeingInstalled) {
  const std::string p1 = disk_->partition_path(1);
  const std::string p2 = disk_->partition_path(2);
  const auto in_use = [](const std::string& names) {
    return "Partitions " + names +
           " are in use (by LVM, RAID, encryption or another program). Please release them";
  };
  const auto disk_in_use = [&] {
    return "Disks " + disk_->device() +
           " are in use as a whole (by LVM, RAID, encryption or another program). Please release "
           "them";
  };
  const auto hold = [](const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return fd;
  };
  ASSERT_EQ(manager_->validate(), std::nullopt);
  {
    const auto held = hold(p1);
    EXPECT_EQ(tevra_test::shown(manager_->validate()), in_use(p1));
  }
  EXPECT_EQ(manager_->validate(), std::nullopt);
  {
    // The kernel refuses every partition of a disk a program holds: the
    // disk is named, not its partitions.
    const auto held = hold(disk_->device());
    EXPECT_EQ(tevra_test::shown(manager_->validate()), disk_in_use());

    // Only a new partition in free space: the disk itself is named.
    const auto [ok, error] = manager_->old_disks_setting().set_and_check_config(
        "-disk -path {device} -bootable\n"
        "-partition -path {device}p1 -mountpoint /srv -options defaults\n"
        "-partition -path {device}p2\n"
        "-partition -size 1 GiB -type primary -filesystem ext4 -flags boot -mountpoint / "
        "-options defaults\n");
    ASSERT_TRUE(ok) << tevra_test::shown(error).value_or("");
    EXPECT_EQ(tevra_test::shown(manager_->validate()), disk_in_use());
  }
  EXPECT_EQ(manager_->validate(), std::nullopt);
}

// The holders the kernel lists for a partition, in a folder of the test's
// own: it runs where the kernel has no device-mapper.
TEST_F(InUseLoopTest, PartitionWithHoldersKeepsTheLayoutFromBeingInstalled) {
  const std::string p2 = disk_->partition_path(2);
  const std::string in_use =
      "Partitions " + p2 +
      " are in use (by LVM, RAID, encryption or another program). Please release them";
  struct stat st {};
  ASSERT_EQ(::stat(p2.c_str(), &st), 0);
  TempDir sysfs;
  std::filesystem::create_directories(
      sysfs.path() / (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) /
      "holders" / "dm-0");
  DisksLayoutsManager::mount_tables().block_devices = sysfs.path();
  EXPECT_EQ(tevra_test::shown(manager_->validate()), in_use);
  DisksLayoutsManager::mount_tables() = {};
  EXPECT_EQ(manager_->validate(), std::nullopt);
}

// A device-mapper device over the partition, as LVM and dm-crypt make.
TEST_F(InUseLoopTest, PartitionUnderADeviceMapperDeviceKeepsTheLayoutFromBeingInstalled) {
  const std::string p2 = disk_->partition_path(2);
  const std::string name = "tevra-test-" + std::to_string(::getpid());
  struct Mapping {
    std::string name;
    bool made = false;
    ~Mapping() {
      if (made) {
        run_command({"dmsetup", "remove", "--noudevsync", "--retry", name},
                    {.expect_success = false});
      }
    }
  } mapping{name};
  mapping.made = run_command({"dmsetup", "create", name, "--noudevsync", "--table",
                              "0 " + std::to_string(64 * 2048) + " linear " + p2 + " 0"},
                             {.expect_success = false})
                     .is_success();
  if (!mapping.made)
    GTEST_SKIP() << "the kernel has no device-mapper";
  EXPECT_EQ(tevra_test::shown(manager_->validate()),
            "Partitions " + p2 +
                " are in use (by LVM, RAID, encryption or another program). Please release them");
}

TEST_F(InUseLoopTest, MountAndSwapTables) {
  const std::string p1 = disk_->partition_path(1);
  const std::string p2 = disk_->partition_path(2);
  struct Case {
    const char* name;
    std::string mounts;
    std::string swaps;
    std::optional<std::string> conflicts;
  };
  const std::vector<Case> cases = {
      {"nothing of ours", "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n",
       "Filename Type Size Used Priority\n", std::nullopt},
      {"mounted", "  " + p1 + " /mnt ext4 rw 0 0\n", "", p1},
      {"active swap", "", "Filename Type Size Used Priority\n" + p2 + " partition 1 0 -2\n", p2},
      {"both", p2 + " /mnt ext4 rw 0 0\n", p1 + "\tpartition 1 0 -2\n", p1 + ", " + p2},
      {"names that are not our partitions",
       p1 + "x /b ext4 rw 0 0\ntmpfs /c tmpfs\n/dev/sdb /d ext4 rw 0 0\n", "", std::nullopt},
      // A file system on the whole disk would lose its disk under the new table.
      {"the whole disk", disk_->device() + " /a ext4 rw 0 0\n", "", disk_->device()},
  };
  TempDir tables;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisksLayoutsManager::mount_tables() = {.mounts = tables.write("mounts", c.mounts),
                                           .swaps = tables.write("swaps", c.swaps)};
    if (c.conflicts) {
      EXPECT_EQ(tevra_test::shown(manager_->validate()),
                "Partitions " + *c.conflicts + " are mounted. Please unmount partitions");
    } else {
      EXPECT_EQ(manager_->validate(), std::nullopt);
    }
  }
  // A kernel without swap has no swap table.
  DisksLayoutsManager::mount_tables() = {.mounts = tables.write("mounts", ""),
                                         .swaps = tables / "missing"};
  EXPECT_EQ(manager_->validate(), std::nullopt);
}

}  // namespace
}  // namespace tevra_installer
