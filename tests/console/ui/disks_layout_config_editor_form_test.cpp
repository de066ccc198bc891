/*
 * Drives the layout editor page on a headless screen, with no real disk behind it. In most tests
 * the settings are made first, then page() builds the editor on them, and the checks read either
 * the editor's text or the screen's cells. Refusals are collected in messages, while copy_ holds
 * the stored text that a refused edit must leave alone. The language tests switch the locale
 * before they build a page and reset the translator at the end.
 */
#include "console/ui/disks_layout_config_editor_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commands.h"
#include "core/disk/disks_layouts_manager.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "core/utils.h"
#include "cursesui/text.h"
#include "tests/support/layout_editor_fixture.h"

namespace tevra_installer_console {
namespace {

using tevra_test::DisksLayoutConfigEditorFormTest;

TEST_F(DisksLayoutConfigEditorFormTest, OpensOnTheStoredTextAndRefusesAnEmptyOne) {
  make_settings();
  auto& editor = page();
  const std::string stored = copy_->text;
  editor.pre_edit_loop();
  EXPECT_EQ(editor.get_text(), stored);
  apply(editor, "");
  apply(editor, "-disk -path /dev/nowhere");
  // One message for each refused text, in the order applied: the empty text is refused for being
  // empty, the second for want of a disk.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Configuration error: Disk partitioning config is empty",
                                      "Configuration error: No disk to install on"}));
  EXPECT_EQ(copy_->text, stored);
  EXPECT_FALSE(cursesui::form_switch_pending());
  // Opening the page again loads the stored text over the refused one still in the editor.
  editor.pre_edit_loop();
  EXPECT_EQ(editor.get_text(), stored);
}

TEST_F(DisksLayoutConfigEditorFormTest, TitleRowNamesHelpAndF2WhichShowsPartedAndFdisk) {
  make_settings();
  tevra_test::StubBin stubs;
  // The stub writes to both streams and exits with 1, so the checks below also cover a failing
  // command: its error text must be shown and fdisk must still run.
  stubs.add("parted", "echo 'Model: stub disk'; echo 'Error: no label' >&2; exit 1");
  stubs.add("fdisk", "echo 'Disk /dev/stub: 1 GiB'");
  auto& editor = page();
  editor.editing = true;
  editor.display();
  EXPECT_THROW(editor._h_current_layout_pressed(), cursesui::ScreenError);  // the viewer waits
  EXPECT_TRUE(shows(" TevraLinux Installer - Current disks layout "));
  // Each heading is followed by an empty line, then the command's lines.
  EXPECT_EQ(screen.cells(1, 1, 15), "parted output: ");
  EXPECT_EQ(screen.cells(2, 1, 15), std::string(15, ' '));
  EXPECT_EQ(screen.cells(3, 1, 17), "Model: stub disk ");
  // The frame's border right before the text proves that the error line starts a row of its own.
  EXPECT_TRUE(shows("│Error: no label "));
  int fdisk = 0;
  // The heading's row depends on how many lines parted's part takes, so it is searched for;
  // reaching 23 means it was not found.
  while (fdisk < 23 && screen.cells(fdisk, 1, 14) != "fdisk output: ")
    ++fdisk;
  ASSERT_LT(fdisk, 23);
  EXPECT_EQ(screen.cells(fdisk + 1, 1, 22), std::string(22, ' '));
  EXPECT_EQ(screen.cells(fdisk + 2, 1, 22), "Disk /dev/stub: 1 GiB ");
}

// The page's name, its help hint and F2 all show whole on 80 columns.
TEST_F(DisksLayoutConfigEditorFormTest, TitleAndKeysShowWholeInEitherLanguage) {
  make_settings();
  for (const char* locale : {"en_US", "ru_RU"}) {
    tevra_installer::Translator::change_locale(locale);
    auto& editor = page();
    editor.editing = true;
    editor.display();
    using tevra_installer::translate;
    const std::string title =
        translate("TevraLinux Installer") + " - " + translate("Partition device config editor");
    // Guards against a missing translation: with an untranslated ru_RU title the checks below
    // would pass on English text.
    ASSERT_EQ(title.starts_with("TevraLinux"), std::string(locale) == "en_US");
    EXPECT_NE(screen.row_text(0).find(" " + title + " "), std::string::npos) << locale;
    EXPECT_NE(screen.row_text(0).find(" " + translate("Help") + ": F1 "), std::string::npos);
    EXPECT_TRUE(shows("F2 - " + translate("Current disks layout"))) << screen.text();
  }
  tevra_installer::Translator::reset();
}

// The comment lines of every shipped template read in the page's language;
// the layout lines stay as they are.
TEST_F(DisksLayoutConfigEditorFormTest, TheTemplatesCommentsReadInThePageLanguage) {
  using tevra_installer::SettingsManager;
  using tevra_installer::Translator;
  for (const char* name : {"standard.conf", "separate_home.conf", "efi.conf"}) {
    const auto path = tevra_installer::Utils::file_path({"layouts", name});
    SettingsManager::disk_layout.set(std::make_shared<tevra_installer::DisksLayoutsManager>(
        YAML::Load(std::string("- name: Shipped\n  filename: ") + name +
                   "\n  path: " + path.string() + "\n")));
    auto& setting = SettingsManager::disk_layout->old_disks_setting();
    setting.set_selected_disk_layout_config(setting.disk_layout_configs()[0]);
    const std::string stored = setting.disk_layout_configs()[0]->text;
    for (const char* locale : {"en_US", "ru_RU"}) {
      SCOPED_TRACE(std::string(name) + " " + locale);
      Translator::change_locale(locale);
      auto& editor = page();
      editor.pre_edit_loop();
      const auto shown = cursesui::split_at_newlines(editor.get_text());
      const auto lines = cursesui::split_at_newlines(stored);
      // The loop indexes both lists by the stored line count, so a differing size has to stop the
      // test here.
      ASSERT_EQ(shown.size(), lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool comment = lines[i].starts_with("#");
        const bool english = std::string(locale) == "en_US";
        // Only a comment line in ru_RU must differ from the stored one. There the right side is
        // !true || false, which is false; a layout line gives !false, so it must be equal in both
        // languages.
        EXPECT_EQ(shown[i] == lines[i], !comment || english) << shown[i];
        EXPECT_TRUE(shown[i].starts_with("#") == comment) << shown[i];
      }
      editor.editing = true;
      editor.display();
      // Looks for the start of the first line only, cut at the first blank from index 12 on so
      // that it ends with a whole word.
      EXPECT_TRUE(shows(shown[0].substr(0, shown[0].find(' ', 12)))) << screen.text();
    }
  }
  Translator::reset();
}

TEST_F(DisksLayoutConfigEditorFormTest, WithoutItsHelpFileThePageCannotBeBuilt) {
  make_settings();
  tevra_test::TempDir empty;
  // Set after make_settings(), so only building the page meets the empty data directory.
  tevra_test::ScopedEnv data("TEVRA_INSTALLER_DATA_DIR", empty.path().string());
  EXPECT_THROW(page(), tevra_installer::FileNotFoundError);
}

}  // namespace
}  // namespace tevra_installer_console
