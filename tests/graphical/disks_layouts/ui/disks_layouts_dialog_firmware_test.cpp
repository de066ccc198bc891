// The graphical disk-layout editor over a real disk: a template the machine's
// firmware cannot start (through BIOS a GPT table without a BIOS boot
// partition, through UEFI no EFI system partition) is shown refused, with its
// reason in the installer language.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QString>

#include "core/disk/disks_layouts_manager.h"
#include "core/translator.h"
#include "core/utils.h"
#include "graphical/disks_layouts/ui/disks_layouts_dialog.h"
#include "tests/support/firmware_refusals.h"
#include "tests/support/loop_disk.h"
#include "tests/support/test_support.h"

namespace tevra_installer_qt {
namespace {

using tevra_installer::DisksLayoutsManager;
using tevra_test::ScopedEnv;

TEST(DisksLayoutDialogBios, AGptTemplateWithoutABiosBootPartitionIsShownRefused) {
  if (!tevra_test::LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  tevra_installer::Utils::set_system_ram_size_override(1ull << 30);
  tevra_test::LoopDisk disk(4ull << 30);
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", disk.device());
  ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "bios");
  tevra_test::TempDir dir;
  const auto gpt = dir.write("gpt.conf",
                             "-disk -path {device} -table gpt -bootable\n"
                             "-partition -size 512 MiB -filesystem fat32 -format -flags boot "
                             "-mountpoint /boot/efi\n"
                             "-partition -size max -filesystem ext4 -format -mountpoint /\n");
  const std::string templates = "- name: GPT\n  filename: gpt.conf\n  path: " + gpt.string();
  for (const std::string locale : {"en_US", "ru_RU"}) {
    SCOPED_TRACE(locale);
    const std::string reason = tevra_test::no_bios_boot_partition(disk.device(), locale);
    tevra_installer::Translator::change_locale(locale);
    DisksLayoutsManager manager(YAML::Load(templates));
    DisksLayoutDialog dialog(manager);
    EXPECT_EQ(dialog.installation_info(), "Disks layout error");
    EXPECT_FALSE(manager.current_system_state());
    EXPECT_EQ(tevra_test::shown(manager.validate()), reason);
  }
  tevra_installer::Translator::change_locale("en_US");
  tevra_installer::Utils::set_system_ram_size_override(std::nullopt);
}

TEST(DisksLayoutDialogUefi, ATemplateWithoutAnEfiSystemPartitionIsShownRefused) {
  if (!tevra_test::LoopDisk::available())
    GTEST_SKIP() << "needs root and loop devices";
  tevra_installer::Utils::set_system_ram_size_override(1ull << 30);
  tevra_test::LoopDisk disk(4ull << 30);
  ScopedEnv devices("TEVRA_INSTALLER_DEVICES", disk.device());
  ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "uefi");
  tevra_test::TempDir dir;
  const auto plain = dir.write("plain.conf",
                               "-disk -path {device} -table msdos -bootable\n"
                               "-partition -size max -filesystem ext4 -format -mountpoint /\n");
  const std::string templates = "- name: Plain\n  filename: plain.conf\n  path: " + plain.string();
  for (const std::string locale : {"en_US", "ru_RU"}) {
    SCOPED_TRACE(locale);
    const std::string reason = tevra_test::no_efi_system_partition(locale);
    tevra_installer::Translator::change_locale(locale);
    DisksLayoutsManager manager(YAML::Load(templates));
    DisksLayoutDialog dialog(manager);
    EXPECT_EQ(dialog.installation_info(), "Disks layout error");
    EXPECT_FALSE(manager.current_system_state());
    EXPECT_EQ(tevra_test::shown(manager.validate()), reason);
  }
  tevra_installer::Translator::change_locale("en_US");
  tevra_installer::Utils::set_system_ram_size_override(std::nullopt);
}

}  // namespace
}  // namespace tevra_installer_qt
