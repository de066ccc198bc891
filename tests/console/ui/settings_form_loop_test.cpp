// The settings page over a real disk: a loop device over a sparse image, the
// machine's only disk in the test environment. Nothing is written to it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/ui/settings_form.h"
#include "tests/support/console_support.h"
#include "tests/support/loop_disk.h"

namespace tevra_installer_console {
namespace {

class SettingsFormLoopTest : public tevra_test::ConsoleTest {
 protected:
  void SetUp() override {
    if (!tevra_test::LoopDisk::available())
      GTEST_SKIP() << "needs root and loop devices";
    disk_ = std::make_unique<tevra_test::LoopDisk>(2ull << 30);
    devices_.emplace("TEVRA_INSTALLER_DEVICES", disk_->device());
    ConsoleTest::SetUp();
  }

  std::unique_ptr<tevra_test::LoopDisk> disk_;
  std::optional<tevra_test::ScopedEnv> devices_;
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

}  // namespace
}  // namespace tevra_installer_console
