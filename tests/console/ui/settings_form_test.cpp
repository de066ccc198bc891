#include "console/ui/settings_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/disk/device/device_reader.h"
#include "core/repositories/check_activity.h"
#include "core/settings/manager.h"
#include "core/setup/common/disk.h"
#include "core/setup/common/setup.h"
#include "core/setup/setup_creator.h"
#include "cursesui/text.h"
#include "tests/support/archive_support.h"
#include "tests/support/console_support.h"
#include "tests/support/disk_states.h"
#include "tests/support/local_http_server.h"
#include "tests/support/own_temporary_folder.h"
#include "tests/support/setup_support.h"

namespace tevra_installer_console {
namespace {

using cursesui::keys::Enter;
using cursesui::keys::Tab;
using tevra_installer::SettingsManager;

class SettingsFormTest : public tevra_test::ConsoleTest {
 protected:
  SettingsForm& form() { return app.addForm<SettingsForm>("regional_settings"); }
  static void type(cursesui::TitleText<cursesui::Textfield>& field, const std::string& text) {
    field.set_value(text);
  }

  // The page with every check on it passed, on a machine started through
  // BIOS: a user with a password, one root file system on a disk image of
  // 512 MiB, and repositories that serve.
  SettingsForm& valid_page() {
    SettingsForm& page = form();
    type(*page.user_manager->username, "anna");
    page.user_manager->password->set_value("secret");
    page.user_manager->password_confirmation->set_value("secret");
    constexpr std::int64_t sectors = 1 << 20;
    auto device = tevra_test::device_state_on_image(
        dir_, "msdos", {{PED_PARTITION_NORMAL, 2048, sectors - 1, "ext4", true}}, "disk.img",
        sectors);
    tevra_test::used(*device)[0]->set_mountpoint(tevra_installer::Mountpoint("/"));
    device->set_bootable(true);
    SettingsManager::disk_layout->set_current_system_state(tevra_test::system_state_of({device}));
    SettingsManager::disk->debootstrap = tevra_installer::Repository(medium_.url());
    SettingsManager::disk->sources = {tevra_installer::Repository(medium_.url())};
    messages.clear();
    return page;
  }
  // The repositories as a medium that is not mounted leaves them: an empty
  // folder.
  std::string unmounted() const {
    std::filesystem::create_directories(dir_ / "unmounted");
    return "file://" + (dir_ / "unmounted").string();
  }
  // Runs `keys` once the page's popup shows `text`, the first time a key is
  // read there; what it returns turns true then.
  std::shared_ptr<const bool> type_when_shown(const std::string& text,
                                              std::initializer_list<cursesui::Key> keys) {
    const auto console_keys = cursesui::Widget::get_and_use_key_press_hook;
    auto typed = std::make_shared<bool>(false);
    cursesui::Widget::get_and_use_key_press_hook = [=, this](cursesui::Widget& widget) {
      if (!*typed && shows(text)) {
        *typed = true;
        screen.push_keys(keys);
      }
      console_keys(widget);
    };
    return typed;
  }

  // Whether the button's label stands on the screen drawn as the focused
  // button is.
  bool focused_button(const std::string& label) const {
    for (int y = 0; y < screen.rows(); ++y) {
      const std::string row = screen.row_text(y);
      const size_t at = row.find(label);
      if (at != std::string::npos)
        return screen.attr_at(y, cursesui::text_length(row.substr(0, at))) & cursesui::attr::Bold;
    }
    return false;
  }

  tevra_test::ScopedEnv test_{"TEVRA_INSTALLER_TEST", "1"};
  tevra_test::ScopedEnv firmware_{"TEVRA_INSTALLER_TEST_FIRMWARE", "bios"};
  tevra_test::TempDir dir_;
  tevra_test::LocalRepository medium_;
};

TEST_F(SettingsFormTest, TheAreaIsCentredInTheUsableSpace) {
  SettingsForm& page = form();
  EXPECT_EQ(page.sizes_for_dialogs(),
            (DialogSizes{{"x", 5}, {"y", 2}, {"height", 19}, {"width", 70}}));
  screen.set_size(23, 79);
  SettingsForm& smaller = app.addForm<SettingsForm>("smaller");
  EXPECT_EQ(smaller.sizes_for_dialogs(),
            (DialogSizes{{"x", 4}, {"y", 2}, {"height", 19}, {"width", 70}}));
}

TEST_F(SettingsFormTest, BoxesAndTheirFirstFieldsStandWhereTheAreaSays) {
  SettingsForm& page = form();
  page.display();
  const int x = 5, y = 2;
  EXPECT_EQ(screen.cells(y, x, 1), "┌");
  EXPECT_EQ(screen.cells(y + 7, x, 1), "┌");
  EXPECT_EQ(screen.cells(y + 13, x, 1), "┌");
  EXPECT_EQ(screen.cells(y + 18, x + 69, 1), "┘");
  EXPECT_NE(screen.row_text(y).find("Regional settings"), std::string::npos);
  EXPECT_NE(screen.row_text(y + 7).find("Authorization settings"), std::string::npos);
  EXPECT_NE(screen.row_text(y + 13).find("Other settings"), std::string::npos);
  EXPECT_EQ(screen.cells(y + 1, x + 2, 24), "Language switching keys:");
  EXPECT_EQ(screen.cells(y + 2, x + 2, 16), "System language:");
  EXPECT_EQ(screen.cells(y + 3, x + 2, 10), "Time zone:");
  EXPECT_EQ(screen.cells(y + 5, x + 2, 5), "Time:");
  EXPECT_EQ(screen.cells(y + 14, x + 2, 14), "OS components:");
  EXPECT_EQ(screen.cells(y + 16, x + 2, 27), "Device partitioning scheme:");
  EXPECT_EQ(page.hostname_manager->hostname->rely, y + 8);
  EXPECT_EQ(page.hostname_manager->hostname->relx, x + 2);
  EXPECT_EQ(page.user_manager->password_confirmation->rely, y + 11);
  EXPECT_EQ(page.reboot_manager->reboot_checkbox->rely, y + 17);
  EXPECT_EQ(page.reboot_manager->reboot_checkbox->relx, x + 2);
  // Every screen's values begin in one column.
  EXPECT_EQ(page.user_manager->username->entry_widget->relx, x + 2 + 31);
  EXPECT_EQ(screen.cells(22, page.next_button->relx, 9), "<Install>");
}

// The page waits for a key no longer than a tick of its clock, and each wait
// that runs out shows the chosen zone's time anew.
// With one layout the installed keyboard has no group to switch to, and its
// file no switch key: the keys' line says they are not needed and cannot be
// changed. A second layout offers them again, on the key chosen before.
TEST_F(SettingsFormTest, SwitchKeysAreOfferedOnlyWhileThereIsASecondLayout) {
  using cursesui::keys::Down;
  using cursesui::keys::Up;
  SettingsForm& page = form();
  page.editing = true;
  auto& keys = *page.layout_manager->layout_combobox;
  auto& language = *page.system_locale_manager->locales_combobox;
  const auto expect_line = [&](const std::string& shown, bool offered, const char* step) {
    page.display();
    EXPECT_EQ(screen.cells(3, 5 + 2 + 31, 36), shown + std::string(36 - shown.size(), ' ')) << step;
    EXPECT_EQ(keys.editable, offered) << step;
    const std::string file = SettingsManager::layout->export_xkbdata().keyboard_content();
    const std::string key = "grp:" + SettingsManager::layout->selected_keys->front();
    EXPECT_EQ(file.find(key) != std::string::npos, offered) << step << "\n" << file;
  };
  expect_line("Not needed with one layout", false, "English at start");
  screen.push_keys({Enter, Up, Enter, Tab});
  language.edit();
  expect_line("Alt+Shift", true, "Russian");
  screen.push_keys({Enter, Down, Enter, Tab});
  keys.edit();
  EXPECT_EQ(SettingsManager::layout->selected_keys, std::vector<std::string>{"ctrl_shift_toggle"});
  screen.push_keys({Enter, Down, Enter, Tab});
  language.edit();
  expect_line("Not needed with one layout", false, "English again");
  screen.push_keys({Enter, Up, Enter, Tab});
  language.edit();
  expect_line("Ctrl+Shift", true, "Russian again");
}

TEST_F(SettingsFormTest, WhileWaitingForAKeyThePagesClockGoesOn) {
  using namespace std::chrono;
  SettingsForm& page = form();
  system_clock::time_point instant = sys_days(2026y / 12 / 15) + 10h + 28min;
  page.datetime_manager->clock = [&instant] { return instant; };
  page.datetime_manager->timezone_changed("Asia/Kamchatka");
  page.display();
  const auto time_shown = [&] { return screen.cells(2 + 5, 5 + 2 + 31, 5); };
  EXPECT_EQ(time_shown(), "22:28");
  instant += 3min;
  page.datetime_manager->time_box->get_and_use_key_press();
  EXPECT_EQ(time_shown(), "22:31");
}

TEST_F(SettingsFormTest, AResizedTerminalKeepsTheAreaCentredAndTheButtonsInTheCorner) {
  SettingsForm& page = form();
  struct Case {
    int rows, columns;
  };
  // Smaller than the area in between: nothing drifts on the way back.
  for (const Case& c : {Case{30, 100}, Case{15, 60}, Case{24, 80}}) {
    screen.set_size(c.rows, c.columns);
    page.h_resize();
    if (c.rows < 19)
      continue;
    const int y = (c.rows - 19) / 2, x = (c.columns - 70) / 2;
    EXPECT_EQ(screen.cells(y, x, 1), "┌") << c.columns;
    EXPECT_EQ(screen.cells(y + 1, x + 2, 24), "Language switching keys:") << c.columns;
    EXPECT_EQ(screen.cells(y + 18, x + 69, 1), "┘") << c.columns;
    EXPECT_EQ(page.user_manager->username->entry_widget->relx, x + 2 + 31);
    EXPECT_EQ(screen.cells(c.rows - 2, c.columns - 11, 9), "<Install>") << c.columns;
    EXPECT_EQ(cursesui::ActionPopup::SHOW_ATX, x);
  }
}

TEST_F(SettingsFormTest, TheFirstFailedCheckIsShownAndEveryCheckRan) {
  SettingsForm& page = form();
  messages.clear();
  type(*page.hostname_manager->hostname, "-bad-");
  type(*page.user_manager->username, "anna");
  page.user_manager->password->set_value("secret");
  page.user_manager->password_confirmation->set_value("secret");
  SettingsManager::timezone->selected = "Europe/Moscow";
  page.when_next_pressed();
  // The zone shown for English is the one that will be installed.
  EXPECT_EQ(SettingsManager::timezone->selected, "Europe/London");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "Validation failed");
  EXPECT_EQ(messages[0].second, "Invalid hostname.");
  // The user check passed and stored, although the page stays.
  EXPECT_EQ(SettingsManager::user->username, "anna");
  EXPECT_EQ(SettingsManager::user->password, "secret");

  type(*page.hostname_manager->hostname, "tevra-pc");
  page.user_manager->password_confirmation->set_value("Secret");
  page.when_next_pressed();
  EXPECT_EQ(messages.back().second, "Passwords doesn't not equal.");

  page.user_manager->password_confirmation->set_value("secret");
  page.when_next_pressed();
  // Without a disk the disk page's check failed; its reason is the refusal.
  EXPECT_EQ(messages.back().second, "No disk to install on.");
  EXPECT_EQ(SettingsManager::hostname->hostname, "tevra-pc");
}

// On a machine started through UEFI the page refuses a layout without the
// EFI system partition, before the confirmation, and says why.
TEST_F(SettingsFormTest, OnAMachineStartedThroughUefiALayoutWithoutAnEfiPartitionIsRefused) {
  SettingsForm& page = form();
  messages.clear();
  type(*page.user_manager->username, "anna");
  page.user_manager->password->set_value("secret");
  page.user_manager->password_confirmation->set_value("secret");
  tevra_test::TempDir dir;
  auto device = tevra_test::device_state_on_image(
      dir, "msdos", {{PED_PARTITION_NORMAL, 2048, 40959, "ext4", true}});
  tevra_test::used(*device)[0]->set_mountpoint(tevra_installer::Mountpoint("/"));
  device->set_bootable(true);
  SettingsManager::disk_layout->set_current_system_state(tevra_test::system_state_of({device}));
  tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  tevra_test::ScopedEnv firmware("TEVRA_INSTALLER_TEST_FIRMWARE", "uefi");

  page.when_next_pressed();

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second,
            "The machine started through UEFI, but the disk layout has no EFI system partition "
            "mounted at /boot/efi.");
  EXPECT_EQ(app.next_form(), std::nullopt);
}

TEST_F(SettingsFormTest, AFailureMessageGetsACapitalAndOneFullStop) {
  const std::pair<std::string, std::string> cases[] = {
      {"passwords doesn't not equal", "Passwords doesn't not equal."},
      {"already ends.", "Already ends."},
      {"1 disk", "1 disk."},
      {"\"quoted\"", "\"quoted\"."},
      {"раздел занят", "Раздел занят."},
      {"", ""},
  };
  for (const auto& [message, shown] : cases) {
    SettingsForm::display_validation_failed_message(message);
    EXPECT_EQ(messages.back(), std::make_pair(std::string("Validation failed"), shown));
  }
}

TEST_F(SettingsFormTest, TheConfirmationListsTheChangesAndLeadsToTheInstallation) {
  SettingsForm& page = form();
  page.pre_edit_loop();
  // With no key typed it stays open.
  EXPECT_THROW(page.show_confirmation_dialog(), cursesui::ScreenError);
  EXPECT_TRUE(shows("Install confirmation"));
  int question = -1;
  for (int y = 0; y < 24 && question < 0; ++y)
    if (screen.row_text(y).find("Do you really want to start installing") != std::string::npos)
      question = y;
  ASSERT_GE(question, 0);
  // No disk state is chosen: the question, then one empty line.
  EXPECT_EQ(screen.cells(question + 2, 7, 20), std::string(20, ' '));
  EXPECT_EQ(app.next_form(), std::nullopt);
  // The focus opens on Back; Tab wraps round to Install, which is pressed.
  type_when_shown("Install confirmation", {Tab, Enter});
  page.show_confirmation_dialog();
  EXPECT_EQ(app.next_form(), std::optional<std::string>("installation"));
}

// A missing installation medium is refused when Install is pressed, as a
// layout is, before the confirmation: the page and every setting stay. With
// the medium there, the confirmation asks.
TEST_F(SettingsFormTest, AMissingMediumIsRefusedBeforeTheConfirmationAndTheSettingsStay) {
  SettingsForm& page = valid_page();
  type(*page.hostname_manager->hostname, "tevra-pc");
  const std::string missing = unmounted();
  SettingsManager::disk->debootstrap = tevra_installer::Repository(missing);
  const tevra_test::LogSpy log;
  page.when_next_pressed();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "Validation failed");
  const std::string folder = (dir_ / "unmounted").string();
  EXPECT_EQ(messages[0].second, "The installation medium is not there: " + folder +
                                    " holds no dists/" + tevra_installer::DiskInstall::suite() +
                                    "/Release for the repository \"" + missing +
                                    "\". Insert the medium, make sure it is mounted at " + folder +
                                    " and press Install again.");
  // The box may show only the start of a refusal; the log holds it whole.
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr(messages[0].second)));
  EXPECT_FALSE(shows("Install confirmation"));
  EXPECT_EQ(app.next_form(), std::nullopt);
  EXPECT_EQ(page.hostname_manager->hostname->get_value(), "tevra-pc");
  EXPECT_EQ(page.user_manager->username->get_value(), "anna");
  EXPECT_TRUE(SettingsManager::disk_layout->current_system_state());

  SettingsManager::disk->debootstrap = tevra_installer::Repository(medium_.url());
  EXPECT_THROW(page.when_next_pressed(), cursesui::ScreenError);  // waits for an answer
  EXPECT_TRUE(shows("Install confirmation"));
  EXPECT_EQ(messages.size(), 1u);
}

// A disk step whose check of the repositories takes its time: until the
// screen shows the wait popup, which it notes.
class SlowCheckDisk : public tevra_installer::DiskInstall {
 public:
  void check_repositories(bool sources_read) const override {
    for (int i = 0; i < 1000 && !popup_seen; ++i) {
      {
        cursesui::ScreenLock lock(cursesui::screen_mutex());
        // The popup wraps its text.
        const std::string text = screen->text();
        popup_seen = text.find("Checking the") != std::string::npos &&
                     text.find("repositories...") != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DiskInstall::check_repositories(sources_read);
  }
  static inline const cursesui::VirtualScreen* screen = nullptr;
  static inline bool popup_seen = false;
};

// A check that takes long says so while it runs; its refusal follows.
TEST_F(SettingsFormTest, ASlowCheckOfTheRepositoriesShowsThatItWaits) {
  SettingsForm& page = valid_page();
  SettingsManager::disk->debootstrap = tevra_installer::Repository(unmounted());
  SlowCheckDisk::screen = &screen;
  tevra_installer::SetupCreator::set_factory(
      [] { return std::make_unique<tevra_installer::DiskVariantSetup<SlowCheckDisk>>(); });
  page.when_next_pressed();
  EXPECT_TRUE(SlowCheckDisk::popup_seen);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second.rfind("The installation medium is not there: ", 0), 0u);
}

// A check that waits on a server that takes the connection and keeps
// silent is stopped by Escape or F10 at its popup: nothing of it stays (no
// program it started, no temporary folder), no failure is told and the page
// is as it was, so that Install checks again, and with a medium that serves
// asks for the confirmation. F10 also opens the page's power menu, as it
// does on the page.
TEST_F(SettingsFormTest, EscapeOrF10StopsTheCheckOfASilentServerAndLeavesNothing) {
  using cursesui::keys::Escape;
  using cursesui::keys::F10;
  struct Case {
    const char* name;
    cursesui::Key key;
    bool power_menu;
  };
  for (const Case& c : {Case{"Escape", Escape, false}, Case{"F10", F10, true}}) {
    SCOPED_TRACE(c.name);
    const tevra_test::OwnTemporaryFolder tmp;
    const tevra_test::LocalHttpServer server;
    SettingsForm& page = valid_page();
    type(*page.hostname_manager->hostname, "tevra-pc");
    const std::string silent = server.url("/silent/debian");
    SettingsManager::disk->debootstrap = tevra_installer::Repository(silent);
    // Typed once the popup shows and the check waits for the server.
    std::atomic<bool> typed{false};
    std::thread user([&] {
      if (!tevra_test::wait_on_screen(
              [this] { return shows("Checking the package repositories..."); }) ||
          !tmp.wait_for_a_process())
        return;
      cursesui::ScreenLock lock(cursesui::screen_mutex());
      screen.push_key(c.key);
      typed = true;
    });
    const auto console_keys = cursesui::Widget::get_and_use_key_press_hook;
    const auto menu_shown = type_when_shown("Select action", {Escape});
    page.when_next_pressed();
    user.join();
    cursesui::Widget::get_and_use_key_press_hook = console_keys;
    EXPECT_TRUE(typed);
    EXPECT_EQ(*menu_shown, c.power_menu);
    EXPECT_TRUE(tmp.wait_for_no_process()) << tmp.processes().size();
    EXPECT_EQ(tmp.installer_folders(), std::vector<std::string>{});
    EXPECT_TRUE(messages.empty()) << messages[0].second;
    EXPECT_FALSE(shows("Install confirmation"));
    EXPECT_EQ(app.next_form(), std::nullopt);
    EXPECT_EQ(page.hostname_manager->hostname->get_value(), "tevra-pc");
    EXPECT_EQ(SettingsManager::disk->debootstrap.url, silent);
    EXPECT_EQ(screen.pending_keys(), 0u);

    SettingsManager::disk->debootstrap = tevra_installer::Repository(medium_.url());
    EXPECT_THROW(page.when_next_pressed(), cursesui::ScreenError);  // waits for an answer
    EXPECT_TRUE(shows("Install confirmation"));
    EXPECT_TRUE(messages.empty());
  }
}

// A disk step whose check of the repositories says what it is at, line
// after line, each once the popup has shown the one before.
class TalkingCheckDisk : public tevra_installer::DiskInstall {
 public:
  void check_repositories(bool sources_read) const override {
    for (const std::string& line : lines) {
      tevra_installer::show_repositories_check_activity(line);
      std::string shown;
      tevra_test::wait_on_screen([&] {
        shown = screen->text();
        return shown.find(line) != std::string::npos;
      });
      screens.push_back(shown);
    }
    tevra_installer::show_repositories_check_activity({});
    DiskInstall::check_repositories(sources_read);
  }
  static inline const cursesui::VirtualScreen* screen = nullptr;
  static inline std::vector<std::string> lines;
  static inline std::vector<std::string> screens;
};

// The popup of the check names what the check is at in one frame that fits
// the page's 80 x 24: an apt line of 73 columns shows whole on its row, and
// the next line takes its place in the same frame, nothing left of it. The
// popup says which keys stop the check.
TEST_F(SettingsFormTest, TheCheckSaysWhatItIsAtInOneFrameThatFitsThePage) {
  SettingsForm& page = valid_page();
  SettingsManager::disk->debootstrap = tevra_installer::Repository(unmounted());
  const std::string apt =
      "Get:5 http://deb.debian.org/debian bookworm/main amd64 Packages [8790 kB]";
  TalkingCheckDisk::screen = &screen;
  TalkingCheckDisk::lines = {apt, "I: Retrieving InRelease"};
  TalkingCheckDisk::screens.clear();
  tevra_installer::SetupCreator::set_factory(
      [] { return std::make_unique<tevra_installer::DiskVariantSetup<TalkingCheckDisk>>(); });
  page.when_next_pressed();
  ASSERT_EQ(TalkingCheckDisk::screens.size(), 2u);
  const auto frame_at = [](const std::string& shown) { return shown.find("┌ Please wait ─"); };
  for (const std::string& shown : TalkingCheckDisk::screens) {
    ASSERT_FALSE(shown.empty()) << "the popup never showed a line";
    EXPECT_EQ(frame_at(shown), frame_at(TalkingCheckDisk::screens[0])) << shown;
    EXPECT_NE(shown.find("│ ESC - Stop the check | F10 - Shutdown"), std::string::npos) << shown;
  }
  EXPECT_NE(TalkingCheckDisk::screens[0].find("│ " + apt + "│"), std::string::npos)
      << TalkingCheckDisk::screens[0];
  EXPECT_EQ(TalkingCheckDisk::screens[1].find("[8790 kB]"), std::string::npos)
      << TalkingCheckDisk::screens[1];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second.rfind("The installation medium is not there: ", 0), 0u);
}

// A disk step whose check of the repositories keeps silent on several
// sources, until the popup has shown the wait.
class SilentCheckDisk : public tevra_installer::DiskInstall {
 public:
  void check_repositories(bool sources_read) const override {
    tevra_installer::show_repositories_check_silence(
        {.seconds = std::chrono::seconds(9), .sources = sources});
    tevra_test::wait_on_screen([&] {
      shown = screen->text();
      return shown.find("No answer for 9 s") != std::string::npos;
    });
    tevra_installer::show_repositories_check_activity({});
    DiskInstall::check_repositories(sources_read);
  }
  static inline const cursesui::VirtualScreen* screen = nullptr;
  static inline std::vector<std::string> sources;
  static inline std::string shown;
};

// The popup of a check that keeps silent on several sources names every
// one of them, each shortened so that all fit, at the terminal's sizes.
TEST_F(SettingsFormTest, ASilentCheckNamesEverySourceItWaitsFor) {
  const tevra_test::LocalHttpServer server;
  SilentCheckDisk::screen = &screen;
  SilentCheckDisk::sources = {server.url("/silent/debian"), server.url("/silent/security"),
                              server.url("/silent/updates")};
  tevra_installer::SetupCreator::set_factory(
      [] { return std::make_unique<tevra_installer::DiskVariantSetup<SilentCheckDisk>>(); });
  for (const auto& [rows, columns] : {std::pair{24, 80}, std::pair{30, 100}}) {
    SCOPED_TRACE(columns);
    screen.set_size(rows, columns);
    SettingsForm& page = valid_page();
    SettingsManager::disk->debootstrap = tevra_installer::Repository(unmounted());
    SilentCheckDisk::shown.clear();
    page.when_next_pressed();
    const std::string& shown = SilentCheckDisk::shown;
    ASSERT_NE(shown.find("No answer for 9 s"), std::string::npos) << shown;
    for (const char* end : {"silent/debian", "silent/security", "silent/updates"})
      EXPECT_NE(shown.find(end), std::string::npos) << end << "\n" << shown;
  }
}

// Keys typed while Install waits, or before the confirmation shows, never
// answer what comes next: Tab Enter and Down Enter would press Install, F10
// open the power menu. The confirmation opens with its focus on Back, a
// button that shows it.
TEST_F(SettingsFormTest, KeysTypedBeforeTheConfirmationShowsNeverAnswerIt) {
  using cursesui::keys::Down;
  using cursesui::keys::F10;
  struct Case {
    const char* name;
    bool reading;  // typed while the archive is read
    bool medium;
  };
  for (const Case& c : {Case{"while the archive is read", true, true},
                        Case{"while the archive is read, then refused", true, false},
                        Case{"before the confirmation shows", false, true}}) {
    SCOPED_TRACE(c.name);
    SettingsForm& page = valid_page();
    tevra_test::TempDir archive_dir;
    tevra_test::HeldArchive archive(archive_dir, 1 << 20);
    archive.choose();
    if (!c.medium)
      SettingsManager::disk->debootstrap = tevra_installer::Repository(unmounted());
    std::atomic<bool> typed{false};
    std::thread user([&] {
      for (int i = 0; i < 1000 && c.reading && !typed; ++i) {
        {
          cursesui::ScreenLock lock(cursesui::screen_mutex());
          if (shows("Reading the")) {
            screen.push_keys({Tab, Enter, Down, Enter, F10});
            typed = true;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      archive.release();
    });
    if (!c.reading) {
      user.join();
      screen.push_keys({Tab, Enter, Down, Enter, F10});
    }
    // The confirmation waits for a key that is never typed.
    bool waits = false;
    try {
      page.when_next_pressed();
    } catch (const cursesui::ScreenError&) {
      waits = true;
    }
    if (user.joinable())
      user.join();
    EXPECT_EQ(typed.load(), c.reading);
    EXPECT_EQ(waits, c.medium);
    EXPECT_EQ(shows("Install confirmation"), c.medium);
    if (c.medium) {
      EXPECT_TRUE(focused_button("<Back>")) << screen.text();
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].second.rfind("The installation medium is not there: ", 0), 0u);
    }
    EXPECT_EQ(app.next_form(), std::nullopt);
    EXPECT_FALSE(shows("Select action"));
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
}

// The settings are made before the installer's language is chosen: the
// layouts are named in the language of the page all the same.
TEST_F(SettingsFormTest, TheLayoutsAreNamedInThePagesLanguage) {
  const std::pair<const char*, const char*> cases[] = {{"en_US", "AUTO: Standard layout"},
                                                       {"ru_RU", "АВТО: Стандартная разметка"}};
  for (const auto& [locale, first] : cases) {
    SettingsManager::installer_locale->change_locale(locale);
    SettingsForm& page = app.addForm<SettingsForm>(locale);
    const auto& dialog = *page.disks_layout_manager->disks_layout_button->entry_widget->dialog;
    EXPECT_EQ(dialog.configs_radiobuttons->values.at(0).first, first);
  }
}

// The layout editor applied a copy's text after the copy's own check had
// failed: back on the page, the disk line names the manual layout that will
// be installed.
TEST_F(SettingsFormTest, AfterTheEditorTheDiskLineNamesTheAppliedLayout) {
  SettingsForm& page = form();
  auto& setting = SettingsManager::disk_layout->old_disks_setting();
  ASSERT_EQ(setting.installing_type(), tevra_installer::InstallingType::Empty);
  auto copy = setting.create_config_from_template(*setting.disk_layout_configs()[0]);
  setting.disk_layout_configs().push_back(copy);
  setting.set_selected_disk_layout_config(copy);
  tevra_test::TempDir dir;
  SettingsManager::disk_layout->set_current_system_state(
      tevra_test::system_state_of({tevra_test::device_state_on_image(dir, "msdos", {})}));
  page.pre_edit_loop();
  page.display();
  EXPECT_EQ(setting.installing_type(), tevra_installer::InstallingType::Manual);
  EXPECT_TRUE(shows("Device partitioning scheme:    Manual layout text "));
}

// The page shows 33 characters of the disk line from its value column. The
// disk's model stays only while the whole line fits there: from one character
// over on, it goes and the rest stays whole, never cut, in either language.
TEST_F(SettingsFormTest, TheDiskLineDropsTheModelAsSoonAsItOverrunsWhatThePageShows) {
  constexpr int kShown = 33;
  const int row = 2 + 16, value_column = 5 + 2 + 31;
  const std::pair<const char*, std::string> cases[] = {
      {"en_US", "Auto: /dev/nvme0n1 (931.51 Gb)"},
      {"ru_RU", "Авто: /dev/nvme0n1 (931.51 Гб)"},
  };
  for (const auto& [locale, without_model] : cases) {
    SettingsManager::installer_locale->change_locale(locale);
    SettingsForm& page = app.addForm<SettingsForm>(locale);
    auto& line = *page.disks_layout_manager->disks_layout_button;
    auto& setting = SettingsManager::disk_layout->old_disks_setting();
    setting.set_installing_type(tevra_installer::InstallingType::Auto);
    tevra_installer::BlockDevice disk{.device_node = "/dev/nvme0n1", .size_bytes = 1000204886016};
    setting.set_device_to_install(disk);
    line.change_text();
    ASSERT_EQ(line.get_value(), without_model);
    for (int overrun = 0; overrun <= 9; ++overrun) {
      disk.model = std::string(kShown + overrun - cursesui::text_length(without_model) - 1, 'M');
      setting.set_device_to_install(disk);
      line.change_text();
      page.display();
      std::string expected = without_model;
      if (overrun == 0)
        expected.insert(expected.find("/dev/nvme0n1 ") + 13, disk.model + " ");
      EXPECT_EQ(line.get_value(), expected) << locale << ", " << overrun << " over";
      EXPECT_EQ(screen.cells(row, value_column, kShown + 1),
                expected + std::string(kShown + 1 - cursesui::text_length(expected), ' '))
          << locale << ", " << overrun << " over";
    }
  }
}

// The changes start on a line of their own, under the question.
TEST_F(SettingsFormTest, TheConfirmationListsTheChangesUnderTheQuestion) {
  SettingsForm& page = form();
  page.pre_edit_loop();
  tevra_test::TempDir dir;
  auto device = tevra_test::device_state_on_image(dir, "msdos", {});
  device->change_partition_table(tevra_installer::DevicePartitionTable::Gpt);
  SettingsManager::disk_layout->set_current_system_state(tevra_test::system_state_of({device}));
  const std::vector<std::string> changes = SettingsManager::disk_layout->get_changes();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_THROW(page.show_confirmation_dialog(), cursesui::ScreenError);  // waits for an answer
  int question = 0;
  while (question < 23 && screen.row_text(question).find("Do you really") == std::string::npos)
    ++question;
  ASSERT_LT(question, 23);
  const size_t column = screen.row_text(question).find(
      "Do you really want to start installing the operating system?");
  ASSERT_NE(column, std::string::npos);
  EXPECT_EQ(screen.row_text(question + 1).find(changes[0]), column);
  EXPECT_EQ(screen.row_text(question + 2).find(changes[1]), column);
}

}  // namespace
}  // namespace tevra_installer_console
