// What the disk step refuses before the disks, on a real disk: a loop device
// over a fresh sparse image, whose file keeps no block allocated when a run
// is refused. A run that is not refused partitions, formats and mounts the
// disk and stops where the base system would be installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/disk/config/layout_config_file.h"
#include "core/disk/device/disks_layout.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/disk/old_disk_setting.h"
#include "core/settings/config.h"
#include "core/setup/common/setup.h"
#include "core/utils.h"
#include "tests/support/firmware_refusals.h"
#include "tests/support/local_http_server.h"
#include "tests/support/lock_holder.h"
#include "tests/support/loop_disk.h"
#include "tests/support/setup_support.h"
#include "tests/support/target_support.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

class StopAtBaseSystem : public DiskInstall {
 public:
  void debootstrap() override { throw std::runtime_error("stopped at the base system"); }
};

std::uint64_t allocated_bytes(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), file.string());
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

class DiskRefusalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    // The swap partition follows the memory.
    Utils::set_system_ram_size_override(kGiB);
    disk_.emplace(4 * kGiB);
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    settings_.emplace(target());
    SettingsManager::disk_layout.set(
        std::make_shared<DisksLayoutsManager>(ConfigLoader::load().first["disk_layout_templates"]));
  }
  void TearDown() override {
    settings_.reset();
    Utils::set_system_ram_size_override(std::nullopt);
  }

  std::string target() const { return (dir_ / "target").string(); }
  const std::string& device() const { return disk_->device(); }
  std::uint64_t written() const { return allocated_bytes(disk_->image()); }

  // The console's choice of a shipped template, with or without GPT, for the
  // test's disk: why it is refused, or none.
  std::optional<std::string> choose(const std::string& filename, bool gpt) {
    auto& console = SettingsManager::disk_layout->old_disks_setting();
    for (const auto& config : console.disk_layout_configs()) {
      if (config->is_template && config->filename == filename)
        console.set_selected_disk_layout_config(config);
    }
    for (const auto& candidate : OldDiskSetting::available_to_install_devices()) {
      if (candidate.device_node == device())
        console.set_device_to_install(candidate);
    }
    console.set_use_gpt(gpt);
    return tevra_test::shown(console.set_and_check_config().second);
  }

  // Runs a common installation; the step it failed at and why.
  std::string install() {
    tevra_installer::Setup setup;
    setup.disk = std::make_unique<StopAtBaseSystem>();
    return tevra_test::failure_of_run(setup);
  }

  tevra_test::ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  tevra_test::TempDir dir_{tevra_test::kTargetsParent};
  std::optional<tevra_test::LoopDisk> disk_;
  std::optional<tevra_test::ScopedEnv> devices_;
  std::optional<tevra_test::SetupSettings> settings_;
};

const auto kStopped = "Base system installation: stopped at the base system";

// The GRUB of a machine started through BIOS goes into a BIOS boot partition
// on a GPT disk, which no layout can make: the UEFI layout given GPT is
// refused as a layout, with the reason, and a state with such a disk (as the
// graphical editor makes one) is refused before the disks. The shipped
// layouts on an MBR table stay accepted, and a run of one writes the disk.
TEST_F(DiskRefusalsTest, OnBiosAGptDiskWithoutABiosBootPartitionIsRefusedBeforeTheDisks) {
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  const std::string reason = tevra_test::no_bios_boot_partition(device());
  for (const char* filename : {"standard.conf", "separate_home.conf", "efi.conf"})
    EXPECT_EQ(choose(filename, false), std::nullopt) << filename;
  EXPECT_EQ(choose("efi.conf", true), reason);
  EXPECT_FALSE(SettingsManager::disk_layout->current_system_state());
  EXPECT_THAT(install(),
              ::testing::AllOf(::testing::StartsWith("Checking the settings before the disks: "),
                               ::testing::HasSubstr(reason)));
  EXPECT_EQ(written(), 0u);

  auto state = DisksLayout::read_clear_system_state();
  const auto efi =
      LayoutConfigFile(tevra_test::read_text(Utils::file_path({"layouts", "efi.conf"})),
                       {.gpt_support = true})
          .create_data(device(), true);
  ASSERT_EQ(state->implement_config_data(*efi), nullptr);
  SettingsManager::disk_layout->set_current_system_state(state);
  EXPECT_THAT(install(),
              ::testing::AllOf(::testing::StartsWith("Checking the settings before the disks: "),
                               ::testing::HasSubstr(reason)));
  EXPECT_EQ(written(), 0u);

  EXPECT_EQ(choose("standard.conf", false), std::nullopt);
  EXPECT_EQ(install(), kStopped);
  EXPECT_GT(written(), 0u);
}

// UEFI starts only from FAT: an EFI system partition with another file
// system would fail GRUB's installation after the whole system is unpacked.
// A layout text with one is refused as it is chosen, and a state with one
// (as the graphical editor makes one) before the disks.
TEST_F(DiskRefusalsTest, OnUefiAnEfiSystemPartitionWithoutFatIsRefusedBeforeTheDisks) {
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "uefi");
  const std::string layout =
      "-disk -path {device} -table gpt -bootable\n"
      "-partition -size 512 MiB -filesystem ext4 -format -flags boot -mountpoint /boot/efi "
      "-options defaults\n"
      "-partition -size max -filesystem ext4 -format -mountpoint / -options defaults\n";
  const std::string reason = "The EFI system partition " + disk_->partition_path(1) +
                             " mounted at /boot/efi has the file system ext4; the firmware "
                             "starts the system only from FAT (fat16 or fat32)";
  ASSERT_EQ(choose("efi.conf", true), std::nullopt);
  auto& console = SettingsManager::disk_layout->old_disks_setting();
  EXPECT_EQ(tevra_test::shown(console.set_and_check_config(layout).second), reason);
  EXPECT_FALSE(SettingsManager::disk_layout->current_system_state());

  auto state = DisksLayout::read_clear_system_state();
  const auto config = LayoutConfigFile(layout, {.gpt_support = true}).create_data(device(), true);
  ASSERT_EQ(state->implement_config_data(*config), nullptr);
  SettingsManager::disk_layout->set_current_system_state(state);
  EXPECT_THAT(install(),
              ::testing::AllOf(::testing::StartsWith("Checking the settings before the disks: "),
                               ::testing::HasSubstr(reason)));
  EXPECT_EQ(written(), 0u);
}

// The shipped configuration bootstraps from the installation medium: one
// that is not mounted leaves its folder empty, and the run is refused naming
// it with the disk untouched. So is a repository debootstrap's own dry run
// refuses: a Release without signature, a captive portal's page for every
// address, a body that never ends; one that the installed system's apt
// refuses (it is also the package source): text after the signature, a
// Valid-Until passed; and an address debootstrap cannot fetch from. Once the
// folder holds the suite's signed repository, the run writes the disk.
TEST_F(DiskRefusalsTest, AnInstallationMediumThatIsNotMountedIsRefusedBeforeTheDisks) {
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  ASSERT_EQ(choose("standard.conf", false), std::nullopt);
  const std::string cdrom = (dir_ / "cdrom").string();
  fs::create_directories(cdrom);
  const std::string suite = DiskInstall::suite();
  tevra_test::write_repository(dir_ / "unsigned", {.suite = suite});
  fs::remove(dir_ / "unsigned/dists" / suite / "InRelease");
  dir_.write("unsigned/dists/" + suite + "/Release", tevra_test::release_text(suite));
  tevra_test::write_repository(dir_ / "unsigned-lines", {.suite = suite});
  const fs::path inrelease = dir_ / "unsigned-lines/dists" / suite / "InRelease";
  dir_.write("unsigned-lines/dists/" + suite + "/InRelease",
             tevra_test::read_text(inrelease) + "Origin: Evil\n");
  tevra_test::write_repository(
      dir_ / "expired",
      {.suite = suite, .release_fields = {"Valid-Until: Sat, 01 Jan 2000 00:00:00 UTC"}});
  tevra_test::LocalHttpServer server;
  const std::string refused =
      "Checking the settings before the disks: Refused before any disk was written: ";
  const std::string dry_run =
      "\" cannot be used: debootstrap's dry run of the installation "
      "fails (status 1):\nE: ";
  const std::string apt =
      "The installed system's apt cannot use its package sources: apt-get update fails";
  const std::string debootstrap = "The debootstrap repository \"";
  const struct {
    std::string url;
    std::string refusal;                   // its start
    ::testing::Matcher<std::string> says;  // what debootstrap or apt says of it
  } media[] = {
      {"file://" + cdrom, debootstrap + "file://" + cdrom + dry_run,
       ::testing::HasSubstr("Failed getting release file")},
      {"file://" + (dir_ / "unsigned").string(),
       debootstrap + "file://" + (dir_ / "unsigned").string() + dry_run,
       ::testing::HasSubstr("Failed getting release signature file")},
      {server.url("/portal/debian"), debootstrap + server.url("/portal/debian") + dry_run,
       ::testing::HasSubstr("Release signature")},
      // wget's write past the bound fails, and debootstrap with it; where the
      // check sees the file at the bound before debootstrap removes it, the
      // check says so instead.
      {server.url("/endless/debian"),
       debootstrap + server.url("/endless/debian") + "\" cannot be used: ",
       ::testing::AnyOf(::testing::AllOf(::testing::HasSubstr(dry_run),
                                         ::testing::HasSubstr("Failed getting release file")),
                        ::testing::HasSubstr("The check stopped debootstrap: it writes more than "
                                             "the check takes"))},
      {"file://" + (dir_ / "unsigned-lines").string(), apt, ::testing::HasSubstr("Splitting up")},
      {"file://" + (dir_ / "expired").string(), apt, ::testing::HasSubstr("is expired")},
      {"copy://" + cdrom,
       debootstrap + "copy://" + cdrom +
           "\" cannot be used: debootstrap fetches only from http, https, ftp and file addresses",
       ::testing::_},
  };
  for (const auto& medium : media) {
    SCOPED_TRACE(medium.url);
    SettingsManager::disk->debootstrap = Repository(medium.url);
    SettingsManager::disk->sources = {Repository(medium.url)};
    EXPECT_THAT(install(),
                ::testing::AllOf(::testing::StartsWith(refused + medium.refusal), medium.says));
    EXPECT_EQ(written(), 0u);
  }

  SettingsManager::disk->debootstrap = Repository("file://" + cdrom);
  tevra_test::write_signed_release(cdrom, suite);
  EXPECT_EQ(install(), kStopped);
  EXPECT_GT(written(), 0u);
}

// Unmounts what the test mounted, should a run have left it.
struct Unmount {
  std::string folder;
  ~Unmount() {
    for (const auto& mountpoint : tevra_test::mounts_below(folder))
      ::umount2(mountpoint.c_str(), MNT_DETACH);
  }
};

// While another installation holds the target, what is mounted there is its
// own: a second one is refused at once, naming it, and neither unmounts it
// nor writes its own disk. Once the holder is killed, a run takes what it
// finds mounted for an earlier run's leftovers and installs.
TEST_F(DiskRefusalsTest, AnInstallationIntoATargetInUseLeavesItAndItsOwnDiskAlone) {
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  ASSERT_EQ(choose("standard.conf", false), std::nullopt);
  fs::create_directories(target());
  Unmount unmount{target()};
  ASSERT_EQ(::mount("tevra-first", target().c_str(), "tmpfs", 0, "size=1m"), 0);
  tevra_test::LockHolder first(target());

  EXPECT_THAT(
      install(),
      ::testing::AllOf(::testing::StartsWith("Checking the settings before the disks: "),
                       ::testing::HasSubstr("The target folder " + target() +
                                            " is used by another installation: process " +
                                            std::to_string(first.pid()) + " (target_locker)")));
  EXPECT_EQ(tevra_test::mounts_below(target()), std::vector<std::string>{target()});
  EXPECT_EQ(written(), 0u);

  first.kill();
  EXPECT_EQ(install(), kStopped);
  EXPECT_EQ(tevra_test::mounts_below(target()), std::vector<std::string>{});
  EXPECT_GT(written(), 0u);
}

// Below /media and /mnt lie the USB sticks and the installation medium
// (/media/cdrom, the default package source), which a run would unmount
// first; /tmp is the running system's scratch space.
TEST_F(DiskRefusalsTest, ATargetUnderMediaMntOrTmpIsRefusedBeforeTheDisks) {
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  ASSERT_EQ(choose("standard.conf", false), std::nullopt);
  const std::string own = "tevra-test-" + std::to_string(::getpid());
  for (const std::string folder : {"/media", "/mnt", "/tmp"}) {
    const std::string path = folder + "/" + own + "/target";
    SCOPED_TRACE(path);
    SettingsManager::disk->target_path = path;
    EXPECT_THAT(install(), ::testing::HasSubstr("The target folder cannot be used: \"" + path +
                                                "\" lies under \"" + folder +
                                                "\", a folder of the running system"));
    EXPECT_FALSE(fs::exists(folder + "/" + own));
  }
  EXPECT_EQ(written(), 0u);
}

}  // namespace
