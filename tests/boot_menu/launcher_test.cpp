#include "boot_menu/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot_menu/ui/main_form.h"
#include "core/power_control.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "core/tui/overrides_fixes_methods.h"
#include "tests/support/boot_menu_support.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

namespace tv = tevra_installer;
using cursesui::Key;
namespace keys = cursesui::keys;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RecordingPower : public tv::PowerControl {
 public:
  void poweroff() override { calls.push_back("poweroff"); }
  void reboot() override { calls.push_back("reboot"); }
  std::vector<std::string> calls;
};

class LauncherTest : public tevra_test::HeadlessTest {
 protected:
  LauncherTest() : HeadlessTest(25, 80) {
    Config::set_menu_file(data.menu_file());
    tv::PowerControl::set_active(power);
  }
  ~LauncherTest() override {
    tv::PowerControl::set_active(nullptr);
    Config::reset();
    tv::SettingsManager::reset();
    tv::Translator::reset();
  }

  tevra_test::BootMenuData data;
  tevra_test::ScopedEnv data_dir{"TEVRA_INSTALLER_DATA_DIR", data.path().string()};
  std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
  Launcher app;
};

TEST_F(LauncherTest, PowerChoiceRunsOnlyAfterTheMenuHasEnded) {
  // Escape in the pop-up and in the menu changes nothing; then "Reboot".
  screen.push_keys({keys::F10, keys::Escape, keys::Escape, keys::F10, keys::F10, keys::F10,
                    keys::Down, keys::Enter});
  app.run();
  EXPECT_TRUE(power->calls.empty());
  ASSERT_TRUE(app.last_command);
  testing::internal::CaptureStdout();
  app.on_exit();
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(power->calls, ElementsAre("reboot"));
  EXPECT_EQ(screen.pending_keys(), 0u);
}

TEST_F(LauncherTest, DeferredLineRunsAfterTheMenuInTheChosenLanguage) {
  // The second line runs at once; then Russian (first in the configured
  // list), then the third line.
  screen.push_keys({keys::Down, keys::Enter, Key::f(2), keys::Space, keys::Down, keys::Space});
  testing::internal::CaptureStdout();
  app.run();
  EXPECT_EQ(data.record(), "second en_US\n");
  app.on_exit();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(data.record(), "second en_US\nlater ru_RU\n");
  EXPECT_THAT(out, HasSubstr("\"Second\" is running..."));
  // Printed in the language chosen in the menu.
  EXPECT_THAT(out, HasSubstr(tv::translate_format("\"{action}\" is running...",
                                                  fmt::arg("action", "Later"))));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("\"Later\" is running...")));
}

TEST_F(LauncherTest, LastCallOfExitWinsAndWidgetsTakeAltEscape) {
  app.onStart();
  int first = 0, second = 0;
  app.exit([&] { ++first; });
  app.exit([&] { ++second; });
  EXPECT_EQ(app.next_form(), std::nullopt);
  testing::internal::CaptureStdout();
  app.on_exit();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  auto& form = dynamic_cast<MainForm&>(app.getForm("MAIN"));
  EXPECT_TRUE(form.welcome->handlers.count(tv::AsciiCode::ALT_ESC));
  EXPECT_TRUE(form.main_actions_box->entry_widget->handlers.count(tv::AsciiCode::ALT_ESC));
}

TEST_F(LauncherTest, OnExitWithoutACommandOnlyClears) {
  testing::internal::CaptureStdout();
  app.on_exit();
  EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
  EXPECT_TRUE(power->calls.empty());
}

TEST_F(LauncherTest, AMenuFileOthersMayWriteEndsTheStart) {
  std::filesystem::permissions(data.menu_file(), std::filesystem::perms(0666));
  EXPECT_THROW(app.run(), MenuConfigError);
}

}  // namespace
}  // namespace tevra_installer_launcher
