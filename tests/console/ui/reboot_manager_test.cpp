#include "console/ui/reboot_manager.h"

#include <gtest/gtest.h>

#include "core/settings/manager.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::SettingsManager;
using tevra_test::TestForm;

class RebootManagerTest : public tevra_test::ConsoleTest {
 protected:
  std::unique_ptr<TestForm> form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, nullptr);
};

TEST_F(RebootManagerTest, TheBoxShowsTheFlagAndEveryToggleWritesIt) {
  for (bool start : {false, true}) {
    SettingsManager::disk->reboot_after_install = start;
    RebootManager screen_(*form, 68);
    EXPECT_EQ(screen_.reboot_checkbox->value, start);
    EXPECT_EQ(screen_.reboot_checkbox->max_width, 67);
    screen_.reboot_checkbox->h_toggle(cursesui::keys::Space);
    EXPECT_EQ(SettingsManager::disk->reboot_after_install, !start);
    screen_.reboot_checkbox->h_toggle(cursesui::keys::Space);
    EXPECT_EQ(SettingsManager::disk->reboot_after_install, start);
  }
}

}  // namespace
}  // namespace tevra_installer_console
