#include "console/ui/license_form.h"

#include <gtest/gtest.h>

#include "core/license.h"
#include "core/text_utils.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

class LicenseFormTest : public tevra_test::ConsoleTest {
 protected:
  LicenseForm& form() { return app.addForm<LicenseForm>("license"); }
};

TEST_F(LicenseFormTest, ShowsTheLicenceOfTheInstallerLanguageWithoutBack) {
  LicenseForm& page = form();
  EXPECT_EQ(page.name, "TevraLinux Installer - License");
  EXPECT_EQ(page.license->height, 18);
  EXPECT_EQ(page.license->entry_widget->values,
            tevra_installer::split_lines_universal(tevra_installer::License::load()));
  EXPECT_TRUE(page.license->entry_widget->scroll_exit);
  EXPECT_TRUE(page.back_button->hidden);
  EXPECT_FALSE(page.accept_license_checkbox->value);
  EXPECT_EQ(page.accept_license_checkbox->rely, 20);
  EXPECT_EQ(page.widgets[1].get(), page.accept_license_checkbox);
}

TEST_F(LicenseFormTest, TheLicenceBoxFollowsTheTerminalsHeight) {
  LicenseForm& page = form();
  screen.set_size(30, 100);
  page.h_resize();
  EXPECT_EQ(page.license->height, 24);
  EXPECT_EQ(page.license->entry_widget->height, 22);
  EXPECT_EQ(page.license->entry_widget->width, 95);
  EXPECT_EQ(screen.cells(26, 2, 24), "[ ] I agree with license");
  EXPECT_EQ(screen.cells(28, 92, 6), "<Next>");
}

TEST_F(LicenseFormTest, PopupsTakeHalfTheUsableSpaceInTheMiddle) {
  EXPECT_EQ(form().sizes_for_dialogs(),
            (DialogSizes{{"x", 20}, {"y", 6}, {"width", 40}, {"height", 12}}));
  screen.set_size(25, 81);
  EXPECT_EQ(app.addForm<LicenseForm>("larger").sizes_for_dialogs(),
            (DialogSizes{{"x", 20}, {"y", 6}, {"width", 40}, {"height", 12}}));
}

TEST_F(LicenseFormTest, NextLeadsOnOnlyOnceTheLicenceIsAccepted) {
  LicenseForm& page = form();
  page.next_button->when_pressed_function();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::make_pair(std::string("License not accepted"),
                                        std::string("Please accept the license first.")));
  EXPECT_EQ(app.next_form(), std::nullopt);

  page.accept_license_checkbox->h_toggle(cursesui::keys::Space);
  page.next_button->when_pressed_function();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(app.next_form(), std::optional<std::string>("regional_settings"));
}

// The page opens on the licence, which the arrow keys scroll: the box's
// title shows that it has the focus, and stops showing it once Tab has moved
// on to the check box.
TEST_F(LicenseFormTest, TheLicenceBoxTakesTheFirstFocusAndShowsIt) {
  LicenseForm& page = form();
  page.editing = true;
  EXPECT_THROW(page.edit_loop(), cursesui::ScreenError);  // waits for a key
  EXPECT_TRUE(title_marked(*page.license));

  LicenseForm& tabbed = app.addForm<LicenseForm>("tabbed");
  screen.push_key(cursesui::keys::Tab);
  tabbed.editing = true;
  EXPECT_THROW(tabbed.edit_loop(), cursesui::ScreenError);
  EXPECT_FALSE(title_marked(*tabbed.license));
  const cursesui::CheckBox& agree = *tabbed.accept_license_checkbox;
  EXPECT_TRUE(screen.attr_at(agree.rely, agree.relx) & cursesui::attr::Reverse);
}

}  // namespace
}  // namespace tevra_installer_console
