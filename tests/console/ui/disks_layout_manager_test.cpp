// The disk-layout field and its popup on a machine without disks (the test
// environment offers none here), so every check fails the same way; the
// popup on a real disk is in disks_layout_manager_loop_test.cpp.
#include "console/ui/disks_layout_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/disk/disks_layouts_manager.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "cursesui/app.h"
#include "cursesui/text.h"
#include "tests/support/firmware_refusals.h"
#include "tests/support/headless_screen.h"
#include "tests/support/test_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::DiskLayoutPtr;
using tevra_installer::InstallingType;
using tevra_installer::SettingsManager;
using tevra_test::TestForm;
namespace keys = cursesui::keys;

const char* kTemplate =
    "-disk -path {device} -table {table} -bootable\n"
    "-partition -size max -filesystem ext4 -mountpoint /\n";

class DisksLayoutManagerTest : public tevra_test::HeadlessTest {
 protected:
  DisksLayoutManagerTest() {
    const auto file = dir_.write("plain.conf", kTemplate);
    SettingsManager::disk_layout.set(std::make_shared<tevra_installer::DisksLayoutsManager>(
        YAML::Load("- name: Plain\n  filename: plain.conf\n  path: " + file.string() +
                   "\n- name: Wide\n  filename: wide.conf\n  gpt_support: true\n  path: " +
                   file.string() + "\n")));
    // The settings page's popup geometry.
    cursesui::ActionPopup::DEFAULT_LINES = 19;
    cursesui::ActionPopup::DEFAULT_COLUMNS = 70;
    cursesui::ActionPopup::SHOW_ATX = 5;
    cursesui::notify_confirm_hook = [this](const std::string& text, const std::string& title) {
      messages.push_back(title + ": " + text);
    };
  }
  ~DisksLayoutManagerTest() override {
    SettingsManager::reset();
    tevra_installer::Translator::reset();
  }

  tevra_installer::OldDiskSetting& setting() {
    return SettingsManager::disk_layout->old_disks_setting();
  }
  DisksLayoutManager& screen_on_form(int max_width = 68) {
    form_ = std::make_unique<TestForm>(cursesui::FormOptions{}, [this, max_width](TestForm& f) {
      f.nextrely = 5;
      manager_ = std::make_unique<DisksLayoutManager>(f, 31, max_width);
    });
    form_->parentApp = &app_;
    form_->build();
    form_->editing = true;
    return *manager_;
  }
  DisksLayoutDialog& dialog() { return *manager_->disks_layout_button->entry_widget->dialog; }

  std::vector<std::string> messages;
  tevra_test::ScopedEnv devices_{"TEVRA_INSTALLER_DEVICES", ""};
  tevra_test::TempDir dir_;
  cursesui::Application app_;
  std::unique_ptr<TestForm> form_;
  std::unique_ptr<DisksLayoutManager> manager_;
};

TEST_F(DisksLayoutManagerTest, TheFirstCheckFailsAtStartAndTheFieldShowsTheEmptyType) {
  // A state left from before is not installed after a failed check.
  SettingsManager::disk_layout->set_current_system_state(
      std::make_shared<tevra_installer::SystemState>(
          std::vector<tevra_installer::DeviceStatePtr>{}));
  screen_on_form();
  EXPECT_EQ(messages, std::vector<std::string>{"Disks layout error: No disk to install on"});
  EXPECT_FALSE(SettingsManager::disk_layout->current_system_state());
  EXPECT_EQ(setting().installing_type(), InstallingType::Empty);
  EXPECT_EQ(setting().selected_disk_layout_config(), setting().disk_layout_configs()[0]);
  EXPECT_FALSE(setting().device_to_install());
  EXPECT_EQ(manager_->disks_layout_button->get_value(), "No disk to install on");
  form_->display();
  EXPECT_EQ(screen.cells(5, 2, 27), "Device partitioning scheme:");
  EXPECT_EQ(screen.cells(5, 33, 22), "No disk to install on ");
  // The popup's lists: the layouts, no disk, the GPT box hidden.
  DisksLayoutDialog& popup = dialog();
  EXPECT_EQ(popup.configs_radiobuttons->values.size(), 2u);
  EXPECT_EQ(popup.configs_radiobuttons->values[1].first, "AUTO: Wide");
  EXPECT_EQ(popup.configs_radiobuttons->value, std::vector<int>{0});
  EXPECT_TRUE(popup.devices_radiobuttons->values.empty());
  EXPECT_FALSE(popup.devices_label->hidden);
  EXPECT_TRUE(popup.use_gpt_checkbox->hidden);
}

// The popup is built, checked and brought up to date while it is closed,
// under whatever page the screen shows: it draws nothing there.
TEST_F(DisksLayoutManagerTest, TheClosedPopupDrawsNothing) {
  const std::string blank = screen.text();
  screen_on_form();
  EXPECT_EQ(screen.text(), blank);
  manager_->show_current_state();
  dialog().system_state_changed();
  EXPECT_EQ(screen.text(), blank);
}

TEST_F(DisksLayoutManagerTest, TheLineIsCutToTheFieldsWidth) {
  screen_on_form(40);  // 40 - 31 - 4 = 5 characters
  EXPECT_EQ(manager_->disks_layout_button->get_value(), "No di...");
}

TEST_F(DisksLayoutManagerTest, SpaceAndEnterOpenTheSamePopupEscapeClosesIt) {
  screen_on_form();
  auto& field = *manager_->disks_layout_button;
  screen.push_key(keys::Space);
  EXPECT_THROW(field.edit(), cursesui::ScreenError);  // read the open popup
  EXPECT_TRUE(shows(" Device partitioning scheme: "));
  EXPECT_TRUE(shows("(*) AUTO: Plain"));
  EXPECT_TRUE(shows("( ) AUTO: Wide"));
  EXPECT_TRUE(shows("Disk on which the system will be installed:"));
  EXPECT_TRUE(shows("F2 : Edit selected disk partitioning config"));
  EXPECT_TRUE(shows("<Close>"));
  // Choose Wide and leave with Escape; Enter opens it again with the choice
  // kept, Close leaves it again.
  DisksLayoutDialog* first = &dialog();
  screen.push_keys(
      {keys::Space, keys::Down, keys::Space, keys::Escape, keys::Enter, keys::Escape, keys::Tab});
  field.edit();
  EXPECT_EQ(screen.pending_keys(), 0u);
  EXPECT_EQ(&dialog(), first);
  EXPECT_EQ(setting().selected_disk_layout_config(), setting().disk_layout_configs()[1]);
  EXPECT_EQ(dialog().configs_radiobuttons->value, std::vector<int>{1});
  EXPECT_EQ(messages.size(), 2u);  // the start and the new choice
}

// The longest refusal there is, in the longer language, for a disk named
// with the longest model a disk reports (40 characters): with its heading
// the popup's state text wraps to six rows, shown whole above the popup's
// bottom line, which keeps the F2 hint and Close.
TEST_F(DisksLayoutManagerTest, TheLongestRefusalIsShownWholeAboveTheBottomLine) {
  tevra_installer::Translator::change_locale("ru_RU");
  screen_on_form();
  const tevra_installer::BlockDevice disk{.device_node = "/dev/nvme10n1",
                                          .model = "SAMSUNG MZQL27T6HBLA-00A07 7.68TB U.2 SS",
                                          .size_bytes = 7681501126656};
  ASSERT_EQ(disk.model.size(), 40u);
  setting().set_device_to_install(disk);
  // Its Russian text, which the catalogue leaves as it is.
  const std::string reason = tevra_test::no_bios_boot_partition(disk.device_node, "ru_RU");
  SettingsManager::disk_layout->set_current_system_state(nullptr, {{.text = reason}});
  dialog().show_current_state();
  screen.push_key(keys::Space);
  EXPECT_THROW(manager_->disks_layout_button->edit(), cursesui::ScreenError);
  EXPECT_EQ(dialog().state_text->line_count(), 6);
  const std::string heading = tevra_installer::DeviceReader::type_device_string(
      InstallingType::Empty, setting().device_to_install());
  EXPECT_NE(framed_text(dialog()).find(heading + ": " + reason + " <F2 : "), std::string::npos)
      << screen.text();
  EXPECT_TRUE(shows("<Закрыть>")) << screen.text();
}

// The field's text is set afresh only when the type really changes.
TEST_F(DisksLayoutManagerTest, ThePopupReportsTheTypeOnlyWhenItChanges) {
  std::vector<InstallingType> reported;
  auto popup = DisksLayoutDialog::make(
      &app_, "Scheme", [&reported](InstallingType type) { reported.push_back(type); }, {});
  ASSERT_EQ(setting().installing_type(), InstallingType::Empty);  // no disk here
  reported.clear();
  popup->change_partitioning_type(InstallingType::Empty);
  popup->change_partitioning_type(InstallingType::Manual);
  popup->change_partitioning_type(InstallingType::Manual);
  popup->change_partitioning_type(InstallingType::Auto);
  EXPECT_EQ(reported, (std::vector<InstallingType>{InstallingType::Manual, InstallingType::Auto}));
}

// A disk's model gives way before its name and size do.
TEST(DisksLayoutLine, TheDisksNameAndSizeStayWhole) {
  const tevra_installer::BlockDevice nvme{.device_node = "/dev/nvme0n1",
                                          .model = "Samsung SSD 970 EVO Plus 1TB",
                                          .size_bytes = 1000204886016};
  struct Case {
    InstallingType type;
    std::optional<tevra_installer::BlockDevice> device;
    int limit;
    std::string line;
  };
  const Case cases[] = {
      {InstallingType::Auto, nvme, 33, "Auto: /dev/nvme0n1 (931.51 Gb)"},
      {InstallingType::Empty, nvme, 33, "Refused: /dev/nvme0n1 (931.51 Gb)"},
      {InstallingType::Auto, nvme, 80,
       "Auto: /dev/nvme0n1 Samsung SSD 970 EVO Plus 1TB (931.51 Gb)"},
      {InstallingType::Manual, nvme, 33, "Manual layout text"},
      {InstallingType::Empty, std::nullopt, 33, "No disk to install on"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(disks_layout_line(c.type, c.device, c.limit), c.line) << c.limit;
}

class RadiobuttonsDataListTest : public tevra_test::HeadlessTest {};

TEST_F(RadiobuttonsDataListTest, SelectedValueIsThePairNothingOrNoneForAPositionOutside) {
  DeviceList* list = nullptr;
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
    list = &f.add<DeviceList>({}, {.values = {{"a", {.device_node = "/dev/a"}},
                                              {"b", {.device_node = "/dev/b"}},
                                              {"c", {.device_node = "/dev/c"}}}});
  });
  EXPECT_EQ(list->display_value(list->values[0]), "a");
  list->value = {1};
  ASSERT_TRUE(list->get_selected_value());
  EXPECT_EQ(list->get_selected_value()->data->device_node, "/dev/b");
  list->value = {5};
  ASSERT_TRUE(list->get_selected_value());
  EXPECT_FALSE(list->get_selected_value()->text);
  EXPECT_FALSE(list->get_selected_value()->data);
  list->value = {};
  EXPECT_FALSE(list->get_selected_value());
}

class DisksLayoutEditingTest : public DisksLayoutManagerTest {
 protected:
  DisksLayoutEditingTest() { screen_on_form(); }
  std::vector<DiskLayoutPtr>& configs() { return setting().disk_layout_configs(); }
  // F2 in the popup, with the keys for the question it may ask.
  void f2(std::initializer_list<cursesui::Key> answer = {}) {
    cursesui::request_form_switch(false);
    app_.setNextForm(std::nullopt);
    screen.push_keys(answer);
    dialog().h_edit_config_button_toggled();
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
};

TEST_F(DisksLayoutEditingTest, F2OnATemplateMakesSelectsAndOpensItsCopy) {
  f2();
  ASSERT_EQ(configs().size(), 3u);
  const DiskLayoutPtr copy = configs()[2];
  EXPECT_FALSE(copy->is_template);
  EXPECT_EQ(copy->filename, "plain.conf");
  EXPECT_EQ(copy->text.substr(0, 31), "-disk -path <ENTER DEVICE PATH>");
  EXPECT_EQ(setting().selected_disk_layout_config(), copy);
  EXPECT_EQ(dialog().configs_radiobuttons->values.back().first, "Manual: Copy of \"Plain\"");
  EXPECT_EQ(dialog().configs_radiobuttons->value, std::vector<int>{2});
  EXPECT_EQ(messages.size(), 2u);  // the copy was checked too
  EXPECT_EQ(app_.next_form(), "partition_config");
  EXPECT_TRUE(cursesui::form_switch_pending());
  // With the copy selected F2 asks nothing and opens it again.
  f2();
  EXPECT_EQ(configs().size(), 3u);
  EXPECT_EQ(app_.next_form(), "partition_config");
}

TEST_F(DisksLayoutEditingTest, F2OnATemplateWithACopyAsksWhetherToOverwriteIt) {
  f2();
  const DiskLayoutPtr copy = configs()[2];
  copy->text = "edited";
  // Back on the template: Cancel keeps the edits, Ok fills the copy afresh.
  dialog().configs_radiobuttons->set_current_index(0);
  f2({keys::Tab, keys::Tab, keys::Enter});
  EXPECT_TRUE(shows(" Find the modified configuration file "));
  EXPECT_EQ(copy->text, "edited");
  EXPECT_EQ(setting().selected_disk_layout_config(), copy);
  EXPECT_EQ(app_.next_form(), "partition_config");
  dialog().configs_radiobuttons->set_current_index(0);
  f2({keys::Tab, keys::Enter});
  EXPECT_EQ(copy->text.substr(0, 31), "-disk -path <ENTER DEVICE PATH>");
  EXPECT_EQ(configs().size(), 3u);
  // The second template has a copy of its own.
  dialog().configs_radiobuttons->set_current_index(1);
  f2();
  EXPECT_EQ(configs().size(), 4u);
  EXPECT_EQ(configs()[3]->filename, "wide.conf");
}

// Three templates fill the layout list's three rows: the copy F2 makes lies
// below them.
class DisksLayoutCopyBelowTest : public DisksLayoutManagerTest {
 protected:
  DisksLayoutCopyBelowTest() {
    const auto file = dir_.write("plain.conf", kTemplate).string();
    SettingsManager::disk_layout.set(std::make_shared<tevra_installer::DisksLayoutsManager>(
        YAML::Load("- {name: Plain, filename: plain.conf, path: " + file + "}\n" +
                   "- {name: Wide, filename: wide.conf, path: " + file + "}\n" +
                   "- {name: Home, filename: home.conf, path: " + file + "}\n")));
    screen_on_form();
  }
};

// Opened again after F2, the popup shows the copy it chose, the focus mark on
// it.
TEST_F(DisksLayoutCopyBelowTest, ThePopupOpensAgainOnTheCopyF2Made) {
  dialog().h_edit_config_button_toggled();
  cursesui::request_form_switch(false);  // back from the editor page
  screen.push_key(keys::Space);
  EXPECT_THROW(manager_->disks_layout_button->edit(), cursesui::ScreenError);
  ASSERT_EQ(dialog().configs_radiobuttons->value, std::vector<int>{3});
  const std::string copy = "(*) Manual: Copy of \"Plain\"";
  int row = 0;
  while (row < screen.rows() && screen.row_text(row).find(copy) == std::string::npos)
    ++row;
  ASSERT_LT(row, screen.rows()) << screen.text();
  const auto column = static_cast<int>(screen.row_text(row).find(copy));
  EXPECT_TRUE(screen.attr_at(row, cursesui::text_length(screen.row_text(row).substr(0, column))) &
              cursesui::attr::Reverse);
}

}  // namespace
}  // namespace tevra_installer_console
