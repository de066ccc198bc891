// The console installer's pages and screens in a test: a headless 24 x 80
// screen, the settings of the shipped configuration in the untranslated
// language, the console's key handling, and a setup that only does what the
// test gives it.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "console/console_installer.h"
#include "core/logs/logger.h"
#include "core/settings/config.h"
#include "core/settings/manager.h"
#include "core/settings/progress_manager.h"
#include "core/setup/setup_creator.h"
#include "core/translator.h"
#include "cursesui/multi_line.h"
#include "cursesui/popup.h"
#include "tests/support/headless_screen.h"
#include "tests/support/recording_stub.h"
#include "tests/support/test_support.h"

namespace tevra_test {

// A setup whose run is the test's function; without one it reports success.
class ScriptedSetup : public tevra_installer::Setup {
 public:
  explicit ScriptedSetup(std::function<void()> script) : script_(std::move(script)) {}
  void setup() override {
    if (script_) {
      script_();
      return;
    }
    tevra_installer::InstallationStatus status;
    tevra_installer::ProgressManager::finished(status.success());
  }

 private:
  std::function<void()> script_;
};

class ConsoleTest : public HeadlessTest {
 protected:
  ConsoleTest() : app("en_US") {}

  void SetUp() override {
    using namespace tevra_installer;
    SettingsManager::reset();
    auto [config, tasks] = ConfigLoader::load();
    SettingsManager::create_settings(config, tasks);
    SettingsManager::disk->target_path = unused_target();
    SettingsManager::installer_locale->change_locale("en_US");
    SetupCreator::set_factory([this] { return std::make_unique<ScriptedSetup>(setup_script); });
    tevra_installer_console::ConsoleInstaller::override_base_methods();
    // Messages are recorded, not shown: the disk-layout line checks its
    // layout while the settings page is built, and no disk is offered here.
    record_messages();
  }
  void TearDown() override {
    using namespace tevra_installer;
    SetupCreator::set_factory(nullptr);
    SettingsManager::reset();
    ProgressManager::reset();
    Logger::reset();
    Translator::reset();
    cursesui::MultiLineBase::MORE_LABEL = "- more -";
    cursesui::ActionFormV2::OK_BUTTON_TEXT = "OK";
    cursesui::ActionFormV2::CANCEL_BUTTON_TEXT = "Cancel";
  }

  // The messages notify_confirm shows, as (title, message).
  void record_messages() {
    cursesui::notify_confirm_hook = [this](const std::string& message, const std::string& title) {
      messages.emplace_back(title, message);
    };
  }

  // The console keyboard is never the machine's own: no display, no file.
  ScopedEnv no_display_{"DISPLAY", std::nullopt};
  ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv no_keyboard_file_{"TEVRA_INSTALLER_KEYBOARD_FILE", std::nullopt};
  std::function<void()> setup_script;
  std::vector<std::pair<std::string, std::string>> messages;
  tevra_installer_console::ConsoleInstaller app;
};

// A screen of the settings page that changes the running console's keyboard,
// on a form of its own: the keyboard file is the test's, holding `keyboard`
// at the start, and setupcon is a recording stub.
class ConsoleKeyboardTest : public ConsoleTest {
 protected:
  explicit ConsoleKeyboardTest(const std::string& keyboard)
      : file(dir.write("keyboard", keyboard)) {}

  std::unique_ptr<TestForm> form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, nullptr);
  TempDir dir;
  std::filesystem::path file;
  ScopedEnv keyboard_file{"TEVRA_INSTALLER_KEYBOARD_FILE", file.string()};
  StubBin stubs;
  RecordingStub setupcon{stubs, "setupcon"};

  // The screen applies its value while the settings page is built: a slow
  // setupcon then shows no popup, nor while the popup is off. Later changes
  // show it, titled with `title_parts`, when they last.
  template <typename Screen>
  void expect_the_wait_popup_only_after_the_first_application(
      std::initializer_list<const char*> title_parts) {
    stubs.add("setupcon", "sleep 1.5");
    Screen screen_(*form, 31, 68);
    EXPECT_FALSE(shows("Please wait"));
    screen_.wait_dialog_enabled = false;
    screen_.show_wait_dialog();
    EXPECT_FALSE(shows("Please wait"));
    screen_.wait_dialog_enabled = true;
    screen_.show_wait_dialog();
    EXPECT_TRUE(shows("Please wait"));
    for (const char* part : title_parts)
      EXPECT_TRUE(shows(part)) << part;
  }
};

}  // namespace tevra_test
