/*
 * Puts the host name field on a bare form and checks that validate() copies the typed name into
 * the shared settings only when it accepts it.
 */
#include "console/ui/hostname_manager.h"

#include <gtest/gtest.h>

#include "core/settings/manager.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

using tevra_installer::SettingsManager;
using tevra_test::TestForm;

class HostnameManagerTest : public tevra_test::ConsoleTest {
 protected:
  // No callback adds widgets here; the test places the field itself.
  std::unique_ptr<TestForm> form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, nullptr);
};

TEST_F(HostnameManagerTest, AValidNameIsStoredAndAnInvalidOneExplained) {
  HostnameManager screen_(*form, 31, 68);
  EXPECT_EQ(screen_.hostname->value(), SettingsManager::hostname->hostname);
  // The field moves the form's next free row to just below itself.
  EXPECT_EQ(form->nextrely, screen_.hostname->rely + 1);
  screen_.hostname->set_value("bad_name");
  EXPECT_EQ(screen_.validate(), (Validation{false, "invalid hostname"}));
  // The refused name stays out of the settings, which keep the earlier one.
  EXPECT_EQ(SettingsManager::hostname->hostname, "tevralinux");
  screen_.hostname->set_value("office-7");
  EXPECT_EQ(screen_.validate(), (Validation{true, std::nullopt}));
  EXPECT_EQ(SettingsManager::hostname->hostname, "office-7");
}

}  // namespace
}  // namespace tevra_installer_console
