// The disk-layout field and its popup over a real disk: a loop device over a
// sparse image, offered by the test environment as the machine's only disk.
// Checks apply layouts to a state read from the disk; nothing is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/ui/disks_layout_manager.h"
#include "console/ui/title_widget.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "tests/support/disk_corpus.h"
#include "tests/support/headless_screen.h"
#include "tests/support/loop_disk.h"
#include "tests/support/test_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::DeviceReader;
using tevra_installer::InstallingType;
using tevra_installer::SettingsManager;
using tevra_test::TestForm;

const char* kPlain =
    "-disk -path {device} -table {table} -bootable\n"
    "-partition -size max -filesystem ext4 -mountpoint / -options defaults\n";

class DisksLayoutLoopTest : public tevra_test::HeadlessTest {
 protected:
  void SetUp() override {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    disk_ = std::make_unique<tevra_test::LoopDisk>();
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    const auto plain = dir_.write("plain.conf", kPlain);
    const auto broken = dir_.write("broken.conf", "-disk -path {device} -no-such-option\n");
    SettingsManager::disk_layout.set(std::make_shared<tevra_installer::DisksLayoutsManager>(
        YAML::Load("- name: Plain\n  filename: plain.conf\n  path: " + plain.string() +
                   "\n- name: Wide\n  filename: wide.conf\n  gpt_support: true\n  path: " +
                   plain.string() + "\n- name: Broken\n  filename: broken.conf\n  path: " +
                   broken.string() + "\n")));
    cursesui::ActionPopup::DEFAULT_LINES = 19;
    cursesui::ActionPopup::DEFAULT_COLUMNS = 70;
    cursesui::notify_confirm_hook = [this](const std::string& text, const std::string& title) {
      messages.push_back(title + ": " + text);
    };
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [this](TestForm& f) {
      manager_ = std::make_unique<DisksLayoutManager>(f, 31, 68);
    });
  }
  void TearDown() override {
    form_.reset();
    SettingsManager::reset();
  }

  tevra_installer::OldDiskSetting& setting() {
    return SettingsManager::disk_layout->old_disks_setting();
  }
  DisksLayoutDialog& dialog() { return *manager_->disks_layout_button->entry_widget->dialog; }
  std::string line() { return manager_->disks_layout_button->get_value(); }
  std::string expected_line(InstallingType type) {
    return disks_layout_line(type, setting().device_to_install(), 68 - 31 - 4);
  }

  std::vector<std::string> messages;
  tevra_test::TempDir dir_;
  std::unique_ptr<tevra_test::LoopDisk> disk_;
  std::optional<tevra_test::ScopedEnv> devices_;
  std::unique_ptr<TestForm> form_;
  std::unique_ptr<DisksLayoutManager> manager_;
};

TEST_F(DisksLayoutLoopTest, ATemplateThatFitsTheDiskIsAutoAndACopyIsManual) {
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(dialog().devices_radiobuttons->values.size(), 1u);
  EXPECT_EQ(setting().device_to_install()->device_node, disk_->device());
  EXPECT_EQ(setting().installing_type(), InstallingType::Auto);
  EXPECT_TRUE(setting().current_system_state());
  EXPECT_EQ(line(), expected_line(InstallingType::Auto));
  EXPECT_TRUE(dialog().use_gpt_checkbox->hidden);  // Plain is not made for GPT

  dialog().configs_radiobuttons->set_current_index(1);
  EXPECT_FALSE(dialog().use_gpt_checkbox->hidden);
  dialog().use_gpt_checkbox->h_toggle({});
  EXPECT_TRUE(setting().use_gpt());
  EXPECT_TRUE(messages.empty());

  dialog().edit_config_button_toggled();
  EXPECT_EQ(setting().installing_type(), InstallingType::Manual);
  EXPECT_TRUE(dialog().devices_radiobuttons->hidden);
  EXPECT_TRUE(dialog().devices_label->hidden);
  EXPECT_TRUE(dialog().use_gpt_checkbox->hidden);
  EXPECT_EQ(line(), expected_line(InstallingType::Manual));
  EXPECT_NE(setting().selected_disk_layout_config()->text.find("-table gpt"), std::string::npos);

  dialog().configs_radiobuttons->set_current_index(0);
  EXPECT_FALSE(dialog().devices_radiobuttons->hidden);
  EXPECT_EQ(line(), expected_line(InstallingType::Auto));
}

// A text that does not parse leaves the earlier state in the disk setting;
// the popup drops it, so the layout shown as refused is never installed.
TEST_F(DisksLayoutLoopTest, ARefusedLayoutLeavesNoStateToInstall) {
  ASSERT_TRUE(setting().current_system_state());
  dialog().configs_radiobuttons->set_current_index(2);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Disks layout error: ", 0), 0u);
  EXPECT_FALSE(setting().current_system_state());
  EXPECT_TRUE(SettingsManager::disk_layout->validate());
  EXPECT_EQ(setting().installing_type(), InstallingType::Empty);
  EXPECT_EQ(line(), expected_line(InstallingType::Empty));
}

// At 80 columns the line names the disk and its size whole in either
// language, refused or not, and the popup says why a layout is refused.
TEST_F(DisksLayoutLoopTest, TheLineAndThePopupShowTheDiskAndTheRefusalWhole) {
  const std::string disk =
      DeviceReader::device_string(DeviceReader::path_to_device(disk_->device()));
  for (const char* locale : {"en_US", "ru_RU"}) {
    tevra_installer::Translator::change_locale(locale);
    messages.clear();
    form_ = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [this](TestForm& f) {
      manager_ = std::make_unique<DisksLayoutManager>(f, 31, 68);
    });
    // The disk as the popup's list names it, in the page's language.
    const std::string disk = dialog().devices_radiobuttons->values.at(0).first;
    for (const int layout : {0, 2}) {  // fits, refused
      dialog().configs_radiobuttons->set_current_index(layout);
      EXPECT_NE(line().find(disk), std::string::npos) << locale << ": " << line();
      EXPECT_EQ(line().find("..."), std::string::npos) << locale << ": " << line();
      form_->display();
      EXPECT_TRUE(shows(line())) << locale << ": " << line();
    }
    ASSERT_FALSE(messages.empty()) << locale;
    const std::string reason = messages.back().substr(messages.back().find(": ") + 2);
    dialog().display();
    const auto shown = dialog().state_text->display_lines();
    EXPECT_LE(static_cast<int>(shown.size()), dialog().state_text->height) << locale;
    std::string text;
    for (const std::string& row : shown) {
      EXPECT_TRUE(shows(row)) << locale << ": " << row;
      text += row + " ";
    }
    EXPECT_NE(text.find(disk), std::string::npos) << locale << ": " << text;
    EXPECT_NE(text.find(reason), std::string::npos) << locale << ": " << text;
  }
  tevra_installer::Translator::change_locale("en_US");
}

// A layout refused in one language is told in the other once the language
// has changed: the popup's state shown again, without a new check, says why
// in the language of the moment. Its first line says that the chosen layout
// is refused, not that none applies: the others fit the disk.
TEST_F(DisksLayoutLoopTest, TheRefusalFollowsTheLanguageWhenShownAgain) {
  const auto state_text = [this] {
    dialog().show_current_state();
    std::string text;
    for (const std::string& row : dialog().state_text->values)
      text += row + "\n";
    return text;
  };
  const auto disk = [this] {
    return DeviceReader::device_string(DeviceReader::path_to_device(disk_->device()));
  };
  const std::string block = "\"-disk -path " + disk_->device() + " -no-such-option\". ";
  dialog().configs_radiobuttons->set_current_index(2);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(state_text().rfind("The chosen layout is refused on " + disk() + ":\n", 0), 0u)
      << state_text();
  EXPECT_NE(state_text().find("Error in block - " + block +
                              "Unknown arguments in \"-disk\" description: -no-such-option"),
            std::string::npos)
      << state_text();

  tevra_installer::Translator::change_locale("ru_RU");
  EXPECT_EQ(state_text().rfind("Выбранная разметка отклонена для " + disk() + ":\n", 0), 0u)
      << state_text();
  EXPECT_NE(state_text().find("Ошибка в блоке - " + block +
                              "Неизвестные аргументы в описании \"-disk\": -no-such-option"),
            std::string::npos)
      << state_text();
  EXPECT_EQ(messages.size(), 1u);
  tevra_installer::Translator::change_locale("en_US");
}

// A disk whose content has no table is offered with that content named.
TEST_F(DisksLayoutLoopTest, TheDiskListNamesWholeDiskContent) {
  const auto block = DeviceReader::path_to_device(disk_->device());
  ASSERT_EQ(dialog().devices_radiobuttons->values.size(), 1u);
  EXPECT_EQ(dialog().devices_radiobuttons->values.front().first,
            DeviceReader::device_string(block));
  tevra_test::write_md_090_member(disk_->device());
  const auto items = dialog().create_devices_data();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front().first, DeviceReader::device_string(block) + ": RAID member");
}

}  // namespace
}  // namespace tevra_installer_console
