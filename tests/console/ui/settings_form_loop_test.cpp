// The settings page over a real disk: a loop device over a sparse image, the
// machine's only disk in the test environment. Nothing is written to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "console/ui/settings_form.h"
#include "core/disk/device/device_reader.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/setup/common/room.h"
#include "core/tar_walk.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"
#include "tests/support/archive_support.h"
#include "tests/support/console_support.h"
#include "tests/support/firmware_refusals.h"
#include "tests/support/loop_disk.h"

namespace tevra_installer_console {
namespace {

class SettingsFormLoopTest : public tevra_test::ConsoleTest {
 protected:
  void SetUp() override {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    disk_ = std::make_unique<tevra_test::LoopDisk>(disk_size_);
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    ConsoleTest::SetUp();
  }

  std::uint64_t disk_size_ = 2ull << 30;
  std::unique_ptr<tevra_test::LoopDisk> disk_;
  std::optional<tevra_test::ScopedEnv> devices_;
};

// The page on a machine started through BIOS with 1 GiB of memory, which
// the layouts' swap partitions follow, over an 8 GiB disk.
class SettingsFormBiosTest : public SettingsFormLoopTest {
 protected:
  SettingsFormBiosTest() { disk_size_ = 8ull << 30; }
  void SetUp() override {
    tevra_installer::Utils::set_system_ram_size_override(1ull << 30);
    SettingsFormLoopTest::SetUp();
  }
  void TearDown() override {
    SettingsFormLoopTest::TearDown();
    tevra_installer::Utils::set_system_ram_size_override(std::nullopt);
  }

  tevra_test::ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  tevra_test::ScopedEnv firmware_{"TEVRA_INSTALLER_TEST_FIRMWARE", "bios"};
};

// The standard layout's swap line is longer than the confirmation in
// Russian: its second row stands under the line's first word.
TEST_F(SettingsFormLoopTest, AWrappedChangeKeepsItsIndentInTheConfirmation) {
  tevra_installer::SettingsManager::installer_locale->change_locale("ru_RU");
  SettingsForm& page = app.addForm<SettingsForm>("settings");
  page.pre_edit_loop();
  EXPECT_THROW(page.show_confirmation_dialog(), cursesui::ScreenError);  // waits for an answer
  int row = 0;
  while (row < 23 &&
         screen.row_text(row).find("будет создан и использован как") == std::string::npos)
    ++row;
  ASSERT_LT(row, 23);
  const size_t column = screen.row_text(row).find("Раздел");
  EXPECT_EQ(screen.row_text(row + 1).find("подкачки"), column) << screen.row_text(row + 1);
}

// The UEFI layout given a GPT table is refused on this machine, with the
// longest reason there is, in the longer of the two languages. The popup
// at 80 x 24 shows the reason whole, its advice to the end, under nothing
// else; the GPT box stays, ticked and focused, and unticking it gives the
// layout back.
TEST_F(SettingsFormBiosTest, ARefusedGptTableIsToldWholeInThePopupAndUntickedThere) {
  using tevra_installer::InstallingType;
  using tevra_installer::SettingsManager;
  namespace keys = cursesui::keys;
  SettingsManager::installer_locale->change_locale("ru_RU");
  SettingsForm& page = app.addForm<SettingsForm>("settings");
  page.pre_edit_loop();
  page.editing = true;
  // Without its clock's tick the page waits for no key: keys that run out
  // end the test wherever they leave it.
  page.keypress_timeout.reset();
  auto& line = *page.disks_layout_manager->disks_layout_button;
  DisksLayoutDialog& popup = *line.entry_widget->dialog;
  const auto& setting = SettingsManager::disk_layout->old_disks_setting();
  ASSERT_EQ(setting.installing_type(), InstallingType::Auto);
  const std::string box = "Использовать таблицу разделов GPT";

  // Open, choose the third layout, go to the box and tick it; the keys run
  // out with the popup open.
  screen.push_keys(
      {keys::Space, keys::Down, keys::Down, keys::Space, keys::Tab, keys::Tab, keys::Space});
  EXPECT_THROW(line.edit(), cursesui::ScreenError);
  ASSERT_EQ(setting.selected_disk_layout_config()->filename, "efi.conf");
  const std::string reason = tevra_test::no_bios_boot_partition(disk_->device(), "ru_RU");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second, reason);
  EXPECT_EQ(setting.installing_type(), InstallingType::Empty);
  ASSERT_EQ(screen.rows(), 24);
  ASSERT_EQ(screen.cols(), 80);
  EXPECT_NE(framed_text(popup).find(reason), std::string::npos) << screen.text();
  EXPECT_TRUE(shows("<F2 : Изменить выбранную конфигурацию разметки>")) << screen.text();
  EXPECT_TRUE(shows("[X] " + box)) << screen.text();
  ASSERT_TRUE(popup.focused_widget());
  EXPECT_EQ(popup.focused_widget(), popup.use_gpt_checkbox);
  EXPECT_FALSE(popup.focused_widget()->hidden);

  // Opened again, the popup unticks the box as the advice says.
  screen.push_keys({keys::Space, keys::Tab, keys::Tab, keys::Space});
  EXPECT_THROW(line.edit(), cursesui::ScreenError);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(setting.installing_type(), InstallingType::Auto);
  EXPECT_FALSE(setting.use_gpt());
  EXPECT_EQ(SettingsManager::disk_layout->validate(), std::nullopt);
  EXPECT_TRUE(shows("[ ] " + box)) << screen.text();
  const std::string accepted = tevra_installer::DeviceReader::type_device_string(
      InstallingType::Auto, setting.device_to_install());
  EXPECT_NE(framed_text(popup).find(accepted), std::string::npos) << screen.text();
  EXPECT_EQ(framed_text(popup).find(reason), std::string::npos) << screen.text();
  EXPECT_EQ(popup.focused_widget(), popup.use_gpt_checkbox);
}

// The page over a disk of 2400 MiB, where the standard layout's root is too
// small for a system archive whose initramfs is built there: the longest room
// refusal there is, with the advice to give /var a partition of its own.
class SettingsFormLongRefusalTest : public SettingsFormBiosTest {
 protected:
  SettingsFormLongRefusalTest() { disk_size_ = 2400ull << 20; }
};

// In either language the popup at 80 x 24 shows that refusal whole, its
// advice to the end, under the disk's line, for the archive of the
// end-to-end tests and for one whose path is longer still: it grows for it
// where it must, within the page's rows, and takes the page's area again
// once a layout is taken.
TEST_F(SettingsFormLongRefusalTest, TheLongestRoomRefusalIsShownWholeInThePopup) {
  using tevra_installer::SettingsManager;
  const std::string cached =
      "/var/cache/tevra-installer-e2e/system-bookworm-0676c14bbee4-default-initramfs.tar.gz";
  int page_number = 0;
  for (const std::string& archive : {cached, "/srv/images" + cached + "/" + cached}) {
    for (const std::string locale : {"en_US", "ru_RU"}) {
      SCOPED_TRACE(locale + " " + archive);
      SettingsManager::installer_locale->change_locale(locale);
      SettingsForm& page = app.addForm<SettingsForm>(std::to_string(++page_number));
      page.pre_edit_loop();
      page.editing = true;
      page.keypress_timeout.reset();
      const auto state = SettingsManager::disk_layout->current_system_state();
      ASSERT_TRUE(state);
      // What the check says of the root for 751 MiB of files and an
      // initramfs that takes 426 MiB to build.
      tevra_installer::FolderBytes folders;
      folders.add("", 751ll << 20);
      std::optional<tevra_installer::DeferredText> refusal;
      try {
        tevra_installer::check_room_for_archive(tevra_installer::file_systems_of(*state), folders,
                                                {.scratch = 300ll << 20, .images = 126ll << 20},
                                                archive);
      } catch (const tevra_installer::RoomRefused& e) {
        refusal = e.text();
      }
      ASSERT_TRUE(refusal);
      ASSERT_NE(tevra_installer::filled(*refusal).find("a partition of its own for /var"),
                std::string::npos);
      SettingsManager::disk_layout->set_current_system_state(nullptr, refusal);
      page.disks_layout_manager->show_current_state();
      auto& line = *page.disks_layout_manager->disks_layout_button;
      DisksLayoutDialog& popup = *line.entry_widget->dialog;

      screen.push_keys({cursesui::keys::Space});
      EXPECT_THROW(line.edit(), cursesui::ScreenError);
      const cursesui::Pager& text = *popup.state_text;
      EXPECT_EQ(tevra_installer::join(text.values, "\n"),
                tevra_installer::DeviceReader::type_device_string(
                    tevra_installer::InstallingType::Empty,
                    SettingsManager::disk_layout->old_disks_setting().device_to_install()) +
                    ":\n" + tevra_installer::translate(*refusal));
      EXPECT_EQ(text.start_display_at, 0);
      EXPECT_LE(text.line_count(), text.height);
      for (const std::string& row : text.display_lines())
        EXPECT_TRUE(shows("│ " + row)) << row << "\n" << screen.text();
      EXPECT_GE(popup.show_aty, 1);
      EXPECT_LE(popup.show_aty + popup.lines, 23);

      // The first layout again, taken: the popup is the page's area.
      screen.push_keys({cursesui::keys::Space, cursesui::keys::Down, cursesui::keys::Space,
                        cursesui::keys::Up, cursesui::keys::Space});
      EXPECT_THROW(line.edit(), cursesui::ScreenError);
      EXPECT_EQ(SettingsManager::disk_layout->validate(), std::nullopt);
      EXPECT_EQ(popup.lines, 19);
      EXPECT_EQ(popup.show_aty, 2);
    }
  }
}

// The page with two layouts over a disk of 1 GiB: the first's /boot of
// 40 MiB is too small for the chosen system archive, whose /boot holds
// 30 MiB; the second, one root file system, takes it. The archive's reading
// ends when the test lets it.
class SettingsFormRoomTest : public SettingsFormLoopTest {
 protected:
  SettingsFormRoomTest() { disk_size_ = 1ull << 30; }
  void SetUp() override {
    SettingsFormLoopTest::SetUp();
    if (IsSkipped())
      return;
    tevra_installer::SettingsManager::disk_layout.set(
        std::make_shared<tevra_installer::DisksLayoutsManager>(tevra_test::room_templates(dir_)));
    archive_.emplace(dir_, 30 << 20);
    archive_->choose();
  }

  SettingsForm& page() {
    SettingsForm& page = app.addForm<SettingsForm>("settings");
    page.pre_edit_loop();
    page.user_manager->username->set_value("anna");
    page.user_manager->password->set_value("secret");
    page.user_manager->password_confirmation->set_value("secret");
    return page;
  }
  const tevra_installer::OldDiskSetting& setting() const {
    return tevra_installer::SettingsManager::disk_layout->old_disks_setting();
  }

  tevra_test::ScopedEnv firmware_{"TEVRA_INSTALLER_TEST_FIRMWARE", "bios"};
  tevra_test::TempDir dir_;
  std::optional<tevra_test::HeldArchive> archive_;
};

// Nothing is known of the room while the archive is read. When the reading
// ends with the page shown, its next tick shows the layout refused, without
// a box; the popup says why, the other layout is taken, and the first,
// chosen again, is refused at once, as any refused layout is. Install then
// refuses it before the confirmation.
TEST_F(SettingsFormRoomTest, ALayoutWithoutRoomIsShownRefusedWhenTheArchiveIsRead) {
  using tevra_installer::InstallingType;
  namespace keys = cursesui::keys;
  SettingsForm& settings = page();
  settings.editing = true;
  // Without its clock's tick the page waits for no key: keys that run out
  // end the test wherever they leave it.
  settings.keypress_timeout.reset();
  auto& line = *settings.disks_layout_manager->disks_layout_button;
  const std::string refused = "The file system at /boot (" + disk_->device() + "p1) has ";
  settings.while_waiting();
  EXPECT_EQ(setting().installing_type(), InstallingType::Auto);

  archive_->release();
  settings.while_waiting();
  EXPECT_EQ(setting().installing_type(), InstallingType::Empty);
  EXPECT_EQ(line.get_value().rfind("Refused: " + disk_->device(), 0), 0u) << line.get_value();
  EXPECT_TRUE(shows(line.get_value()));
  EXPECT_TRUE(messages.empty());

  DisksLayoutDialog& popup = *line.entry_widget->dialog;
  screen.push_keys({keys::Space});
  EXPECT_THROW(line.edit(), cursesui::ScreenError);
  EXPECT_NE(framed_text(popup).find(refused), std::string::npos) << screen.text();
  screen.push_keys({keys::Space, keys::Down, keys::Space});
  EXPECT_THROW(line.edit(), cursesui::ScreenError);
  EXPECT_EQ(setting().installing_type(), InstallingType::Auto);
  EXPECT_TRUE(messages.empty());
  screen.push_keys({keys::Space, keys::Up, keys::Space});
  EXPECT_THROW(line.edit(), cursesui::ScreenError);
  EXPECT_EQ(setting().installing_type(), InstallingType::Empty);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "Disks layout error");
  EXPECT_EQ(messages[0].second.rfind(refused, 0), 0u) << messages[0].second;

  settings.when_next_pressed();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].first, "Validation failed");
  EXPECT_EQ(messages[1].second.rfind(refused, 0), 0u) << messages[1].second;
  EXPECT_EQ(app.next_form(), std::nullopt);
}

// The reading ends while the popup is open and waits for a key: the popup
// shows the refusal at once.
TEST_F(SettingsFormRoomTest, TheOpenPopupShowsTheRefusalWhenTheReadingEnds) {
  using tevra_installer::InstallingType;
  SettingsForm& settings = page();
  settings.editing = true;
  settings.keypress_timeout.reset();
  auto& line = *settings.disks_layout_manager->disks_layout_button;
  // The keys run out with the popup open: the reading ends then. A popup
  // that goes on waiting for the reading is stopped after a while.
  const auto console_keys = cursesui::Widget::get_and_use_key_press_hook;
  int waits = 0;
  cursesui::Widget::get_and_use_key_press_hook = [&](cursesui::Widget& widget) {
    if (screen.pending_keys() == 0) {
      archive_->release();
      if (++waits > 100)
        throw cursesui::ScreenError("the popup still waits for the reading");
    }
    console_keys(widget);
  };
  screen.push_keys({cursesui::keys::Space});
  EXPECT_THROW(line.edit(), cursesui::ScreenError);
  cursesui::Widget::get_and_use_key_press_hook = console_keys;
  EXPECT_LE(waits, 100);
  EXPECT_EQ(setting().installing_type(), InstallingType::Empty);
  EXPECT_NE(framed_text(*line.entry_widget->dialog)
                .find("The file system at /boot (" + disk_->device() + "p1) has "),
            std::string::npos)
      << screen.text();
  EXPECT_TRUE(messages.empty());
}

// Install pressed while the archive is read waits for it, saying so, and
// then refuses the layout on the page: no confirmation is asked.
TEST_F(SettingsFormRoomTest, InstallWaitsForTheArchiveAndRefusesTheLayoutBeforeTheConfirmation) {
  SettingsForm& settings = page();
  std::atomic<bool> told{false};
  std::thread reader([this, &told] {
    for (int i = 0; i < 1000 && !told; ++i) {
      {
        cursesui::ScreenLock lock(cursesui::screen_mutex());
        // The wait popup wraps its text.
        told = shows("Reading the") && shows("system archive...");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    archive_->release();
  });
  // A confirmation asked instead would wait for keys the test has not given.
  EXPECT_NO_THROW(settings.when_next_pressed());
  reader.join();
  EXPECT_TRUE(told);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "Validation failed");
  EXPECT_EQ(messages[0].second.rfind("The file system at /boot (", 0), 0u) << messages[0].second;
  EXPECT_EQ(app.next_form(), std::nullopt);
  EXPECT_EQ(setting().installing_type(), tevra_installer::InstallingType::Empty);
}

}  // namespace
}  // namespace tevra_installer_console
