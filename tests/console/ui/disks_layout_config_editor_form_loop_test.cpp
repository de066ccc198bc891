// The layout editor page over a real disk: a loop device over a sparse
// image, the machine's only disk in the test environment. Checks apply
// layouts to a state read from the disk; nothing is written to it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/commands.h"
#include "tests/support/layout_editor_fixture.h"
#include "tests/support/loop_disk.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::SettingsManager;

class DisksLayoutConfigEditorLoopTest : public tevra_test::DisksLayoutConfigEditorFormTest {
 protected:
  void SetUp() override {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    disk_ = std::make_unique<tevra_test::LoopDisk>();
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    make_settings();
    auto& setting = SettingsManager::disk_layout->old_disks_setting();
    ASSERT_TRUE(setting.set_and_check_config().first);
  }
  std::string two_partitions() const {
    return "-disk -path " + disk_->device() +
           " -table msdos -bootable\n"
           "-partition -size 64MiB -filesystem ext4 -flags boot -mountpoint /boot -options "
           "defaults\n"
           "-partition -size max -filesystem ext4 -mountpoint / -options defaults\n";
  }

  std::unique_ptr<tevra_test::LoopDisk> disk_;
};

TEST_F(DisksLayoutConfigEditorLoopTest, ATextThatAppliesIsStoredAndThePageCloses) {
  auto& editor = page();
  apply(editor, two_partitions());
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_EQ(copy_->text, two_partitions());
  EXPECT_TRUE(SettingsManager::disk_layout->current_system_state());
  EXPECT_TRUE(cursesui::form_switch_pending());
}

TEST_F(DisksLayoutConfigEditorLoopTest, ARefusedTextLeavesTheStoredTextAndItsState) {
  auto& editor = page();
  const std::string stored = copy_->text;
  apply(editor, "-disk -path " + disk_->device() + " -no-such-option\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Configuration error: ", 0), 0u);
  EXPECT_EQ(copy_->text, stored);

  // The typed text applies, but the partition it replaces is in use (listed
  // as mounted; nothing is): the state of the stored text is the chosen one
  // again.
  tevra_installer::run_command(
      {"parted", "-s", disk_->device(), "mklabel", "msdos", "mkpart", "primary", "1MiB", "100%"});
  disk_->wait_for_partition(1);
  auto& manager = *SettingsManager::disk_layout;
  auto& setting = manager.old_disks_setting();
  ASSERT_TRUE(setting.set_and_check_config(two_partitions()).first);
  const auto typed_changes = manager.get_changes();
  ASSERT_TRUE(setting.set_and_check_config().first);
  const auto stored_changes = manager.get_changes();
  ASSERT_NE(typed_changes, stored_changes);
  tevra_test::TempDir tables;
  tevra_installer::DisksLayoutsManager::mount_tables() = {
      .mounts = tables.write("mounts", disk_->partition_path(1) + " /mnt ext4 rw 0 0\n"),
      .swaps = tables.write("swaps", "")};
  apply(editor, two_partitions());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Configuration error: Partitions " + disk_->partition_path(1) +
                             " are mounted. Please unmount partitions");
  EXPECT_EQ(copy_->text, stored);
  EXPECT_FALSE(cursesui::form_switch_pending());
  ASSERT_TRUE(manager.current_system_state());
  EXPECT_EQ(manager.get_changes(), stored_changes);
}

}  // namespace
}  // namespace tevra_installer_console
