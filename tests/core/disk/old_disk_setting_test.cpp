// The console's disk setting on a machine without disks (the test environment
// offers none here): choosing and filling layout texts, and every way a check
// can fail. A check that succeeds needs a disk and runs on loop devices.
#include "core/disk/old_disk_setting.h"

#include <gtest/gtest.h>

#include "core/disk/disks_layouts_manager.h"
#include "tests/support/test_support.h"

namespace tevra_installer {
namespace {

using tevra_test::LogSpy;
using tevra_test::ScopedEnv;
using tevra_test::TempDir;

using Verdict = std::pair<bool, std::optional<std::string>>;

// A check's verdict as the console shows it.
Verdict shown(const std::pair<bool, std::optional<DeferredText>>& verdict) {
  return {verdict.first, tevra_test::shown(verdict.second)};
}

const char* kTemplate =
    "-disk -path {device} -table {table} -bootable\n"
    "-partition -size max -filesystem ext4 -flags boot -mountpoint / -options defaults\n";
const char* kDisk = "/dev/tevra-test-disk";

class OldDiskSettingTest : public ::testing::Test {
 protected:
  OldDiskSettingTest() {
    const auto file = dir_.write("plain.conf", kTemplate);
    manager_ = std::make_unique<DisksLayoutsManager>(
        YAML::Load("- name: Plain\n  filename: plain.conf\n  path: " + file.string() +
                   "\n- name: Wide\n  description: GPT allowed\n  filename: wide.conf\n"
                   "  gpt_support: true\n  path: " +
                   file.string() + "\n"));
    sentinel_ = std::make_shared<SystemState>(std::vector<DeviceStatePtr>{});
    manager_->set_current_system_state(sentinel_);
  }

  OldDiskSetting& setting() { return manager_->old_disks_setting(); }
  DiskLayoutPtr record(std::size_t i) { return setting().disk_layout_configs().at(i); }
  std::string logged() {
    std::string all;
    for (const auto& line : log_.lines())
      all += line + "|";
    return all;
  }

  ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  ScopedEnv devices_{"TEVRA_INSTALLER_DEVICES", ""};
  TempDir dir_;
  LogSpy log_;
  std::unique_ptr<DisksLayoutsManager> manager_;
  SystemStatePtr sentinel_;
};

TEST_F(OldDiskSettingTest, StartsWithTheFirstTemplateAndNoDisk) {
  EXPECT_EQ(setting().disk_layout_configs().size(), 2u);
  EXPECT_EQ(setting().selected_disk_layout_config(), record(0));
  EXPECT_EQ(record(1)->description, "GPT allowed");
  EXPECT_TRUE(OldDiskSetting::available_to_install_devices().empty());
  EXPECT_EQ(setting().device_to_install(), std::nullopt);
  EXPECT_EQ(setting().installing_type(), InstallingType::Auto);
  EXPECT_FALSE(setting().use_gpt());
  EXPECT_EQ(setting().current_system_state(), sentinel_);

  // What a caller appends is part of the list from then on.
  setting().disk_layout_configs().push_back(
      std::make_shared<DiskLayout>("Mine", "m.conf", "x", false));
  EXPECT_EQ(setting().disk_layout_configs().size(), 3u);
}

// A machine that starts through UEFI needs an EFI system partition, which
// only some templates lay out.
TEST(OldDiskSettingFirmwareTest, UefiMachineStartsWithTheTemplateWithAnEfiSystemPartition) {
  ScopedEnv test{"TEVRA_INSTALLER_TEST", "1"};
  ScopedEnv devices{"TEVRA_INSTALLER_DEVICES", ""};
  TempDir dir;
  const auto plain = dir.write("plain.conf", kTemplate);
  const auto efi = dir.write("efi.conf",
                             "-disk -path {device} -table {table}\n"
                             "-partition -size 512 MiB -filesystem fat32 -flags boot "
                             "-mountpoint /boot/efi\n"
                             "-partition -size max -filesystem ext4 -mountpoint /\n");
  const YAML::Node templates =
      YAML::Load("- {name: Plain, gpt_support: true, path: " + plain.string() +
                 "}\n- {name: EFI, gpt_support: true, path: " + efi.string() + "}\n");
  const struct {
    const char* firmware;
    const char* selected;
    bool use_gpt;
  } cases[] = {{"bios", "Plain", false}, {"uefi", "EFI", true}};
  for (const auto& c : cases) {
    ScopedEnv firmware{"TEVRA_INSTALLER_TEST_FIRMWARE", c.firmware};
    DisksLayoutsManager manager(templates);
    const auto& setting = manager.old_disks_setting();
    EXPECT_EQ(setting.selected_disk_layout_config()->name, c.selected) << c.firmware;
    EXPECT_EQ(setting.use_gpt(), c.use_gpt) << c.firmware;
  }
}

TEST_F(OldDiskSettingTest, WithoutADiskNothingIsChecked) {
  const auto [ok, error] = shown(setting().set_and_check_config());
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, DeviceReader::type_device_string(InstallingType::Empty, std::nullopt));
  EXPECT_EQ(error, "No disk to install on");
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(manager_->current_system_state(), sentinel_);
  EXPECT_EQ(setting().create_config_text("-disk -path {device}"),
            "-disk -path <ENTER DEVICE PATH>");
}

TEST_F(OldDiskSettingTest, GptOnlyForLayoutsMadeForIt) {
  setting().set_device_to_install(BlockDevice{.device_node = kDisk});
  const std::string text = "-disk -path {device} -table {table}";
  const std::string msdos = std::string("-disk -path ") + kDisk + " -table msdos";
  const std::string gpt = std::string("-disk -path ") + kDisk + " -table gpt";

  EXPECT_EQ(setting().create_config_text(text), msdos);
  setting().set_use_gpt(true);
  EXPECT_EQ(setting().create_config_text(text), msdos);  // "Plain" does not support GPT
  setting().set_selected_disk_layout_config(record(1));
  EXPECT_EQ(setting().create_config_text(text), gpt);
  EXPECT_EQ(setting().create_config_data(text)->devices_data()[0]->table(), ConfigDeviceTable::Gpt);
  setting().set_use_gpt(false);
  EXPECT_EQ(setting().create_config_text(text), msdos);
}

TEST_F(OldDiskSettingTest, CopyOfATemplateIsFilledWhenMade) {
  setting().set_device_to_install(BlockDevice{.device_node = kDisk});
  setting().set_use_gpt(true);
  const auto copy = setting().create_config_from_template(*record(1));
  EXPECT_EQ(copy->name, "Copy of \"Wide\"");
  EXPECT_EQ(copy->description, "Custom configuration");
  EXPECT_EQ(copy->filename, "wide.conf");
  EXPECT_TRUE(copy->gpt_support);
  EXPECT_FALSE(copy->is_template);
  EXPECT_EQ(copy->text.rfind(std::string("-disk -path ") + kDisk + " -table gpt -bootable\n", 0),
            0u);
  EXPECT_EQ(setting().disk_layout_configs().size(), 2u);
  EXPECT_EQ(setting().create_config_from_template(*record(0))->text.find("-table gpt"),
            std::string::npos);
}

// A copy's text names the disk it was filled for: checked after another
// disk (or table) is chosen, it must not lay out the disk the user left.
TEST_F(OldDiskSettingTest, CopyFollowsTheChosenDiskOnlyWhileUntouched) {
  const std::string other = "/dev/tevra-other-disk";
  const auto checked_text = [&] {
    LogSpy log;
    setting().set_and_check_config();
    return log.lines().empty() ? std::string() : log.lines().back();
  };
  setting().set_device_to_install(BlockDevice{.device_node = kDisk});
  auto copy = setting().create_config_from_template(*record(1));
  setting().disk_layout_configs().push_back(copy);
  setting().set_selected_disk_layout_config(copy);

  // Untouched: filled again for the new disk, then for the GPT table.
  setting().set_device_to_install(BlockDevice{.device_node = other});
  EXPECT_EQ(checked_text().rfind("Partition config: \n-disk -path " + other + " -table msdos", 0),
            0u);
  EXPECT_EQ(copy->text.rfind("-disk -path " + other + " -table msdos", 0), 0u);
  setting().set_use_gpt(true);
  EXPECT_EQ(checked_text().rfind("Partition config: \n-disk -path " + other + " -table gpt", 0),
            0u);

  // Edited, by a write of its text or by the editor's text: refused, whatever
  // the text says, until the disk and table it was filled for are chosen again.
  copy->text += "# mine\n";
  const std::string edited = copy->text;
  const std::string refusal = "The layout \"Copy of \"Wide\"\" was made for " + other +
                              " with a gpt partition table. Choose them again, or make a new "
                              "copy of the template for the chosen disk";
  for (const bool use_gpt : {false, true}) {
    setting().set_use_gpt(use_gpt);
    setting().set_device_to_install(BlockDevice{.device_node = use_gpt ? kDisk : other});
    for (const auto& text : {std::optional<std::string>(), std::optional<std::string>(edited)}) {
      LogSpy log;
      manager_->set_current_system_state(sentinel_);
      EXPECT_EQ(shown(setting().set_and_check_config(text)), Verdict(false, refusal));
      EXPECT_TRUE(log.lines().empty());
      // A state chosen before was not made for this layout on this disk.
      EXPECT_EQ(manager_->current_system_state(), nullptr);
    }
  }
  EXPECT_EQ(copy->text, edited);
  setting().set_use_gpt(true);
  setting().set_device_to_install(BlockDevice{.device_node = other});
  EXPECT_EQ(checked_text(), "Partition config: \n" + edited);
}

// Every failure is a pair, never an exception; which ones drop the
// manager's state is part of the case.
TEST_F(OldDiskSettingTest, FailedChecks) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool select_none;
    // A part of the error text.
    std::string error;
    bool state_dropped;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"does not parse", "-disk -path {device}\n-partition -bogus 1\n", false,
       "-partition -bogus 1", false, true},
      {"stray brace", "-disk -path {device} }\n", false, "Unpaired brace in line 1", false, false},
      {"unknown placeholder", "-disk -path {disk}\n", false, "Unknown placeholder", false, false},
      {"not valid",
       "-disk -path {device}\n-partition -size 1 GiB -filesystem ext4 -mountpoint / -options a\n"
       "-partition -size 1 GiB -filesystem ext4 -mountpoint / -options a\n",
       false, "Mountpoint \"/\" has already been used", false, true},
      {"no layout chosen", std::nullopt, true, "No disk layout is chosen", false, false},
      {"disk not on the machine", std::nullopt, false,
       std::string("Device \"") + kDisk + "\" not found", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogSpy log;
    manager_->set_current_system_state(sentinel_);
    setting().set_device_to_install(BlockDevice{.device_node = kDisk});
    setting().set_selected_disk_layout_config(c.select_none ? nullptr : record(0));

    Verdict result;
    ASSERT_NO_THROW(result = shown(setting().set_and_check_config(c.text)));
    EXPECT_FALSE(result.first);
    ASSERT_TRUE(result.second);
    EXPECT_NE(result.second->find(c.error), std::string::npos) << *result.second;
    EXPECT_EQ(manager_->current_system_state(), c.state_dropped ? nullptr : sentinel_);
    EXPECT_EQ(!log.lines().empty(), c.logged);
  }
}

// The console shows what went wrong instead of ending: a failure that is no
// layout error (here the disks cannot be read) is a pair as well.
TEST_F(OldDiskSettingTest, DisksThatCannotBeReadAreAFailedCheck) {
  setting().set_device_to_install(BlockDevice{.device_node = kDisk});
  ScopedEnv unreadable("TEVRA_INSTALLER_DEVICES", (dir_ / "not-a-loop-device").string());
  Verdict result;
  ASSERT_NO_THROW(result = shown(setting().set_and_check_config()));
  EXPECT_FALSE(result.first);
  ASSERT_TRUE(result.second);
  EXPECT_NE(result.second->find("not-a-loop-device"), std::string::npos) << *result.second;
  EXPECT_EQ(manager_->current_system_state(), sentinel_);
}

TEST_F(OldDiskSettingTest, TextOfTheCheckIsLoggedAsChecked) {
  setting().set_device_to_install(BlockDevice{.device_node = kDisk});
  // A template is filled; an empty text means the selected layout.
  setting().set_and_check_config("");
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0], std::string("Partition config: \n-disk -path ") + kDisk +
                                 " -table msdos -bootable\n"
                                 "-partition -size max -filesystem ext4 -flags boot "
                                 "-mountpoint / -options defaults\n");

  // A copy is logged as it stands; the parse fills what is left.
  auto copy = std::make_shared<DiskLayout>("Mine", "plain.conf", "-disk -path {device}\n", false);
  setting().set_selected_disk_layout_config(copy);
  const auto result = shown(setting().is_valid());
  EXPECT_EQ(log_.lines().back(), "Partition config: \n-disk -path {device}\n");
  EXPECT_EQ(result, shown(setting().set_and_check_config()));
}

}  // namespace
}  // namespace tevra_installer
