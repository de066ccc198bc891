// The archive setup run for real against a fresh disk: a loop device over a
// sparse image the test creates, offered as the machine's only disk. What is
// refused before the disks leaves the image as it came: not one block of it
// written.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/disk/old_disk_setting.h"
#include "core/settings/archives.h"
#include "core/settings/config.h"
#include "core/setup/archive/setup.h"
#include "core/setup/common/room.h"
#include "core/utils.h"
#include "tests/support/loop_disk.h"
#include "tests/support/setup_support.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::LoopDisk;
using tevra_test::ScopedEnv;
using tevra_test::TempDir;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// Below src, a dpkg that has the kernel and the boot loaders installed: an
// installation reads no package source.
void write_installed_kernel_and_boot_loaders(const TempDir& dir) {
  std::string status;
  for (const std::string& package : {DiskInstall::kernel_package(), std::string("grub-pc"),
                                     "grub-efi-" + DiskInstall::deb_arch()})
    status += "Package: " + package + "\nStatus: install ok installed\nArchitecture: amd64\n\n";
  dir.write("src/var/lib/dpkg/status", status);
}

// A system archive whose /boot holds a kernel of 8 MiB and /var 40 MiB:
// zeros, which compress to little. With `cut`, its tar stream is cut at 60 %
// before it is compressed.
std::string system_archive(const TempDir& dir, bool cut) {
  const auto src = dir / "src";
  dir.write("src/etc/hostname", "tevra\n");
  write_installed_kernel_and_boot_loaders(dir);
  dir.write("src/boot/vmlinuz-6.1.0-50-amd64", std::string(8 * kMiB, '\0'));
  dir.write("src/var/lib/data", std::string(40 * kMiB, '\0'));
  const std::string tar = (dir / "base.tar").string();
  const std::string archive = (dir / (cut ? "cut.tar.gz" : "base.tar.gz")).string();
  run_command({"tar", "-C", src.string(), "-cf", tar, "."}, {.enable_logging = false});
  const std::string length = std::to_string(cut ? std::filesystem::file_size(tar) * 6 / 10
                                                : std::filesystem::file_size(tar));
  run_command("head -c " + length + " " + shell_quote(tar) + " | gzip -1 > " + shell_quote(archive),
              {.enable_logging = false});
  return archive;
}

std::shared_ptr<ArchivesSetting> archive_setting(const std::string& path) {
  return std::make_shared<ArchivesSetting>(
      ArchiveList{std::make_shared<Archive>(ComponentId("base"), "base", "", true, true, true,
                                            std::vector<ComponentId>{}, path, std::nullopt)});
}

// The disk step of the archive setup, stopped once it has written the disks.
class StopAfterPartitioning : public DiskInstallArchive {
 public:
  void mount_partitions() override { throw std::runtime_error("stopped after partitioning"); }
};

std::int64_t allocated_blocks(const std::filesystem::path& image) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0)
    return -1;
  return static_cast<std::int64_t>(st.st_blocks);
}

YAML::Node shipped_templates() {
  return ConfigLoader::load().first["disk_layout_templates"];
}

// The archive setup's disk step for the archive onto a fresh disk of the
// given size with the partitions: refused before the disks with the image
// untouched where `refusal` says why, else stopped after writing it.
void expect_disk_step(const TempDir& dir, const std::string& archive, std::uint64_t disk_bytes,
                      const std::string& partitions, const std::string& refusal) {
  LoopDisk disk(disk_bytes);
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
  ASSERT_EQ(allocated_blocks(disk.image()), 0);
  const std::string target = (dir / "target").string();
  std::filesystem::create_directories(target);
  tevra_test::SetupSettings settings(target);
  SettingsManager::components.set(archive_setting(archive));
  auto layout = std::make_shared<DisksLayoutsManager>(shipped_templates());
  const auto [ok, error] = layout->old_disks_setting().set_and_check_config(
      "-disk -path {device} -table msdos -bootable\n" + partitions);
  ASSERT_TRUE(ok) << tevra_test::shown(error).value_or("");
  SettingsManager::disk_layout.set(layout);
  SetupArchive setup;
  setup.disk = std::make_unique<StopAfterPartitioning>();
  std::vector<InstallationStatus> finished;
  ProgressManager::set_finished_callback(
      [&](InstallationStatus& status) { finished.push_back(status); });

  setup.setup();

  ASSERT_EQ(finished.size(), 1u);
  ASSERT_EQ(finished[0].failed_steps.size(), 1u);
  if (refusal.empty()) {
    EXPECT_EQ(finished[0].failed_steps[0], "Disk partitioning: stopped after partitioning");
    EXPECT_GT(allocated_blocks(disk.image()), 0);
  } else {
    EXPECT_THAT(finished[0].failed_steps[0],
                ::testing::HasSubstr("Refused before any disk was written: " + refusal));
    EXPECT_EQ(allocated_blocks(disk.image()), 0);
  }
}

class SetupArchiveLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    // The swap partition follows the memory size; fix it so that the layouts
    // are the same on every machine.
    Utils::set_system_ram_size_override(2 * kGiB);
  }
  void TearDown() override {
    Utils::set_system_ram_size_override(std::nullopt);
    DisksLayoutsManager::mount_tables() = {};
  }

  ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  ScopedEnv firmware_{"TEVRA_INSTALLER_TEST_FIRMWARE", "bios"};
};

}  // namespace

// A damaged archive, a /var too small for what the archive puts there and a
// /boot too small for the kernel and the initramfs to come are refused with
// the fresh disk untouched; the same archive and disk with room enough get
// written, so the test sees a write where there is one.
TEST_F(SetupArchiveLoopTest, WhatIsRefusedBeforeTheDisksLeavesAFreshDiskUntouched) {
  TempDir dir(tevra_test::kTargetsParent);
  const std::string whole = system_archive(dir, false);
  const std::string cut = system_archive(dir, true);
  const std::string root =
      "-partition -size 512 MiB -type primary -filesystem ext4 -format "
      "-flags boot -mountpoint / -options defaults\n";
  const auto partition = [](const std::string& size, const std::string& mountpoint) {
    return "-partition -size " + size + " -type primary -filesystem ext4 -format -mountpoint " +
           mountpoint + " -options defaults\n";
  };
  struct Case {
    std::string archive;
    std::string partitions;
    std::string refusal;  // empty: the disk is written
  };
  const std::vector<Case> cases{
      {whole, root + partition("24 MiB", "/var"), "The file system at /var ("},
      {whole, partition("16 MiB", "/boot") + root, "The file system at /boot ("},
      {cut, root, "System archive \"" + cut + "\" is cut short"},
      {whole, root + partition("128 MiB", "/var"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partitions);
    expect_disk_step(dir, c.archive, 1 * kGiB, c.partitions, c.refusal);
  }
}

// Every shipped template, on a disk of any size it can be laid out on, is
// refused for want of room only at its root: its /boot of 1 GiB and its EFI
// system partition take a Debian system whose /boot holds a kernel and an
// initramfs, and the images of the initramfs Debian's default configuration
// builds; from 8 GiB on, the root holds it too, with the initramfs's scratch
// space.
TEST_F(SetupArchiveLoopTest, EveryShippedTemplateIsRefusedForWantOfRoomOnlyAtItsRoot) {
  FolderBytes debian;
  debian.add("boot", 80 * kMiB);
  debian.add("etc", 2 * kMiB);
  debian.add("usr/lib", 1200 * kMiB);
  debian.add("var/lib", 200 * kMiB);
  // Debian 12's kernel with MODULES=most: about 300 MiB of modules.
  const InitramfsRoom initramfs{.scratch = 700 * kMiB, .images = 180 * kMiB};
  for (const std::uint64_t bytes : {2 * kGiB, 4 * kGiB, 8 * kGiB}) {
    LoopDisk disk(bytes);
    ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
    tevra_test::SetupSettings settings;
    auto manager = std::make_shared<DisksLayoutsManager>(shipped_templates());
    SettingsManager::disk_layout.set(manager);
    for (const auto& layout : manager->layouts()) {
      if (!layout->layout_config_file())
        continue;
      SCOPED_TRACE(layout->layout_config_file()->filename().value_or("") + " on " +
                   std::to_string(bytes >> 30) + " GiB");
      SystemStatePtr state;
      try {
        state = layout->system_state(disk.device());
      } catch (const std::exception&) {
        continue;  // the disk is too small for the template
      }
      ASSERT_TRUE(state);
      manager->set_current_system_state(state);
      const auto file_systems = layout_file_systems();
      ASSERT_FALSE(file_systems.empty());
      try {
        check_room_for_archive(file_systems, debian, initramfs, "/m/base.tar.gz");
        EXPECT_GE(bytes, 4 * kGiB);
      } catch (const RoomRefused& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("The file system at / ("));
        EXPECT_LT(bytes, 8 * kGiB);
      }
    }
  }
}

// A disk of 4096-byte sectors counts its partitions' room in bytes as any
// other: the file systems of the chosen layout have the sizes the layout
// gives them, and the rule takes and refuses by those.
TEST_F(SetupArchiveLoopTest, TheRoomOnADiskOf4096ByteSectorsIsCountedInBytes) {
  LoopDisk disk(1 * kGiB, {.sector_size = 4096});
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", disk.device()};
  tevra_test::SetupSettings settings;
  auto layout = std::make_shared<DisksLayoutsManager>(shipped_templates());
  const auto [ok, error] = layout->old_disks_setting().set_and_check_config(
      "-disk -path {device} -table msdos -bootable\n"
      "-partition -size 300 MiB -type primary -filesystem ext4 -format -flags boot -mountpoint / "
      "-options defaults\n"
      "-partition -size 200 MiB -type primary -filesystem ext4 -format -mountpoint /var "
      "-options defaults\n");
  ASSERT_TRUE(ok) << tevra_test::shown(error).value_or("");
  SettingsManager::disk_layout.set(layout);

  const auto file_systems = layout_file_systems();
  ASSERT_EQ(file_systems.size(), 2u);
  EXPECT_EQ(file_systems[0].mountpoint, "/");
  EXPECT_EQ(file_systems[0].bytes, static_cast<std::int64_t>(300 * kMiB));
  EXPECT_EQ(file_systems[1].mountpoint, "/var");
  EXPECT_EQ(file_systems[1].bytes, static_cast<std::int64_t>(200 * kMiB));

  // /var takes what it holds, a tenth more and 32 MiB: 197 MiB of 200, then
  // 208 MiB.
  const auto refusal = [&](std::int64_t var_files) {
    FolderBytes folders;
    folders.add("etc", kMiB);
    folders.add("var/lib", var_files);
    try {
      check_room_for_archive(file_systems, folders, {}, "/m/base.tar.gz");
    } catch (const RoomRefused& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(refusal(150 * kMiB), "");
  EXPECT_EQ(refusal(160 * kMiB),
            "The file system at /var (" + disk.partition_path(2) +
                ") has 200 MiB, too little for the system archive \"/m/base.tar.gz\": it needs 208 "
                "MiB, 160 MiB of files from the archive and 48 MiB to spare");
}

namespace {

// A system archive with a hook of its own (`copies` its body) and a folder
// /opt/data of three parts of 100 MiB, zeros, which compress to little;
// MODULES=list and a kernel without modules.
std::string archive_with_hook(const TempDir& dir, const std::string& copies) {
  const auto src = dir / "src";
  dir.write("src/etc/hostname", "tevra\n");
  dir.write("src/etc/initramfs-tools/initramfs.conf", "MODULES=list\n");
  dir.write("src/etc/initramfs-tools/hooks/data",
            "#!/bin/sh\n. /usr/share/initramfs-tools/hook-functions\n" + copies);
  dir.write("src/boot/vmlinuz-6.1.0-50-amd64", std::string(8 * kMiB, '\0'));
  std::filesystem::create_directories(src / "usr/lib/modules/6.1.0-50-amd64/kernel");
  write_installed_kernel_and_boot_loaders(dir);
  // Sparse here, zeros in the archive.
  for (const char* part : {"part1.bin", "part2.bin", "part3.bin"})
    std::filesystem::resize_file(dir.write(std::string("src/opt/data/") + part, ""), 100 * kMiB);
  const std::string archive = (dir / "data.tar.gz").string();
  run_command(
      "tar -C " + shell_quote(src.string()) + " -cf - . | gzip -1 > " + shell_quote(archive),
      {.enable_logging = false});
  return archive;
}

// The archive's disk step onto a disk of 4 GiB with a /boot of 256 MiB,
// which holds one of the hook's three parts but not all of them, and one of
// 400 MiB, which holds them: the first refused before the disks, the fresh
// disk untouched, the second written.
void expect_boot_room_for_hook(const std::string& copies) {
  TempDir dir(tevra_test::kTargetsParent);
  const std::string archive = archive_with_hook(dir, copies);
  for (const std::string boot : {"256 MiB", "400 MiB"}) {
    SCOPED_TRACE(boot);
    expect_disk_step(dir, archive, 4 * kGiB,
                     "-partition -size " + boot +
                         " -type primary -filesystem ext4 -format -flags boot -mountpoint /boot "
                         "-options defaults\n"
                         "-partition -size 2 GiB -type primary -filesystem ext4 -format "
                         "-mountpoint / -options defaults\n",
                     boot == "256 MiB" ? "The file system at /boot (" : "");
  }
}

}  // namespace

// A hook of the archive's own that copies every file find prints below a
// folder: its files go into the initramfs, all of them, and a /boot that
// holds the largest alone (as a word nothing bounds was counted) but not
// all of them is refused before the disks, the fresh disk untouched; one
// that holds them is written.
TEST_F(SetupArchiveLoopTest, WhatAHooksLoopCopiesIsRoomOnBootBeforeTheDisks) {
  expect_boot_room_for_hook(
      "find /opt/data -type f | while read -r f; do copy_file data \"$f\"; done\n");
}

// A hook that copies the folder whole with `cp -a` into the image's tree,
// as no copy_file names it: its 300 MiB are room on /boot, and a /boot that
// holds less is refused before the disks, the fresh disk untouched.
TEST_F(SetupArchiveLoopTest, WhatAHookCopiesWithCpIsRoomOnBootBeforeTheDisks) {
  expect_boot_room_for_hook("mkdir -p \"$DESTDIR/opt\"\ncp -a /opt/data \"$DESTDIR/opt/\"\n");
}
