// The console's layout choice over a real disk: a layout this machine's
// firmware cannot start (through BIOS the UEFI layout given GPT, through UEFI
// a layout without an EFI system partition) is shown refused, with its reason
// in the installer language, and is not installed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ui/disks_layout_manager.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "core/utils.h"
#include "tests/support/firmware_refusals.h"
#include "tests/support/headless_screen.h"
#include "tests/support/loop_disk.h"
#include "tests/support/test_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::InstallingType;
using tevra_installer::SettingsManager;
using tevra_test::TestForm;

class DisksLayoutFirmwareTest : public tevra_test::HeadlessTest {
 protected:
  void SetUp() override {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    tevra_installer::Utils::set_system_ram_size_override(1ull << 30);
    disk_.emplace(4ull << 30);
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    cursesui::ActionPopup::DEFAULT_LINES = 19;
    cursesui::ActionPopup::DEFAULT_COLUMNS = 70;
    cursesui::notify_confirm_hook = [this](const std::string& text, const std::string&) {
      messages.push_back(text);
    };
  }
  void TearDown() override {
    form_.reset();
    SettingsManager::reset();
    tevra_installer::Translator::change_locale("en_US");
    tevra_installer::Utils::set_system_ram_size_override(std::nullopt);
  }

  // The disk page as it opens, on the shipped layouts.
  void open_page() {
    SettingsManager::disk_layout.set(std::make_shared<tevra_installer::DisksLayoutsManager>(
        tevra_installer::ConfigLoader::load().first["disk_layout_templates"]));
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [this](TestForm& f) {
      manager_ = std::make_unique<DisksLayoutManager>(f, 31, 68);
    });
  }
  DisksLayoutDialog& dialog() { return *manager_->disks_layout_button->entry_widget->dialog; }
  tevra_installer::OldDiskSetting& setting() {
    return SettingsManager::disk_layout->old_disks_setting();
  }
  // The rows of the popup's state text, joined by blanks.
  std::string state_text() {
    dialog().display();
    std::string text;
    for (const std::string& row : dialog().state_text->display_lines())
      text += row + " ";
    return text;
  }

  std::vector<std::string> messages;
  tevra_test::ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  tevra_test::ScopedEnv firmware_{"TEVRA_INSTALLER_TEST_FIRMWARE", "bios"};
  std::optional<tevra_test::LoopDisk> disk_;
  std::optional<tevra_test::ScopedEnv> devices_;
  std::unique_ptr<TestForm> form_;
  std::unique_ptr<DisksLayoutManager> manager_;
};

TEST_F(DisksLayoutFirmwareTest, TheUefiLayoutWithGptIsShownRefusedWithItsReason) {
  for (const std::string locale : {"en_US", "ru_RU"}) {
    SCOPED_TRACE(locale);
    const std::string reason = tevra_test::no_bios_boot_partition(disk_->device(), locale);
    tevra_installer::Translator::change_locale(locale);
    messages.clear();
    open_page();
    dialog().configs_radiobuttons->set_current_index(2);  // the UEFI layout, on MBR
    ASSERT_EQ(setting().selected_disk_layout_config()->filename, "efi.conf");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(setting().current_system_state());

    dialog().use_gpt_checkbox->h_toggle({});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], reason);
    EXPECT_NE(state_text().find(reason), std::string::npos) << state_text();
    EXPECT_EQ(setting().installing_type(), InstallingType::Empty);
    EXPECT_FALSE(setting().current_system_state());
    EXPECT_EQ(tevra_test::shown(SettingsManager::disk_layout->validate()), reason);

    dialog().use_gpt_checkbox->h_toggle({});
    EXPECT_EQ(setting().installing_type(), InstallingType::Auto);
    EXPECT_EQ(SettingsManager::disk_layout->validate(), std::nullopt);
  }
}

// On a machine started through UEFI a layout without an EFI system
// partition is shown refused as it is chosen, not as an automatic layout
// that only Install refuses; the UEFI layout is chosen again without one.
TEST_F(DisksLayoutFirmwareTest, OnUefiALayoutWithoutAnEfiSystemPartitionIsShownRefused) {
  tevra_test::ScopedEnv uefi("TEVRA_INSTALLER_TEST_FIRMWARE", "uefi");
  for (const std::string locale : {"en_US", "ru_RU"}) {
    SCOPED_TRACE(locale);
    const std::string reason = tevra_test::no_efi_system_partition(locale);
    tevra_installer::Translator::change_locale(locale);
    messages.clear();
    open_page();
    ASSERT_EQ(setting().selected_disk_layout_config()->filename, "efi.conf");
    EXPECT_EQ(setting().installing_type(), InstallingType::Auto);
    EXPECT_TRUE(messages.empty());

    dialog().configs_radiobuttons->set_current_index(0);
    ASSERT_EQ(setting().selected_disk_layout_config()->filename, "standard.conf");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], reason);
    EXPECT_NE(state_text().find(reason), std::string::npos) << state_text();
    EXPECT_EQ(setting().installing_type(), InstallingType::Empty);
    EXPECT_FALSE(setting().current_system_state());
    EXPECT_EQ(tevra_test::shown(SettingsManager::disk_layout->validate()), reason);

    dialog().configs_radiobuttons->set_current_index(2);
    EXPECT_EQ(setting().installing_type(), InstallingType::Auto);
    EXPECT_EQ(SettingsManager::disk_layout->validate(), std::nullopt);
  }
}

}  // namespace
}  // namespace tevra_installer_console
