#include "console/ui/settings_form.h"

#include <gtest/gtest.h>

#include "core/settings/manager.h"
#include "tests/support/console_support.h"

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
  // The dialog opens with the focus on its text; with no key left it stays open.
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
  // Tab to Install and press it.
  screen.push_keys({Tab, Enter});
  page.show_confirmation_dialog();
  EXPECT_EQ(app.next_form(), std::optional<std::string>("installation"));
}

}  // namespace
}  // namespace tevra_installer_console
