#include "boot_menu/ui/main_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot_menu/launcher.h"
#include "core/settings/manager.h"
#include "core/translator.h"
#include "cursesui/text.h"
#include "tests/support/boot_menu_support.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

namespace tv = tevra_installer;
using cursesui::Key;
namespace keys = cursesui::keys;
using ::testing::HasSubstr;

class MainFormTest : public tevra_test::HeadlessTest {
 protected:
  MainFormTest() : HeadlessTest(25, 80) {}
  ~MainFormTest() override {
    Config::reset();
    tv::SettingsManager::reset();
    tv::Translator::reset();
  }

  std::unique_ptr<MainForm> make_main_form() {
    Config::set_menu_file(data.menu_file());
    return cursesui::make_form<MainForm>();
  }
  // Records every message pop-up as "title: message".
  void record_messages() {
    cursesui::notify_confirm_hook = [this](const std::string& message, const std::string& title) {
      messages.push_back(title + ": " + message);
    };
  }

  tevra_test::BootMenuData data;
  tevra_test::ScopedEnv data_dir{"TEVRA_INSTALLER_DATA_DIR", data.path().string()};
  std::vector<std::string> messages;
};

TEST(MainFormLayoutTest, OffsetsAndPopupHeightsFollowTheScreen) {
  struct Case {
    int height, items, offset;
  };
  // The offset takes the floor: (12 - 5 - 10) / 2 is -2, not -1.
  for (const Case& c : {Case{25, 3, 6}, Case{24, 3, 5}, Case{12, 5, -2}, Case{25, 0, 7}})
    EXPECT_EQ(MainForm::content_offset(c.height, c.items), c.offset) << c.height << " " << c.items;
  struct Popup {
    size_t items;
    int hotkeys_row, lines;
  };
  for (const Popup& p : {Popup{2, 20, 7}, Popup{2, 9, 7}, Popup{2, 8, 6}, Popup{3, 20, 8}})
    EXPECT_EQ(MainForm::popup_lines(p.items, p.hotkeys_row), p.lines) << p.hotkeys_row;
}

TEST_F(MainFormTest, SettingsExistBeforeTheWidgetsAndEveryWidgetStartsAtTheDefaultColumn) {
  auto form = make_main_form();
  ASSERT_TRUE(tv::SettingsManager::installer_locale);
  ASSERT_TRUE(tv::SettingsManager::disk_layout);
  // 25 rows and 3 lines: the welcome line 6 rows below the first free row.
  EXPECT_EQ(form->welcome->rely, 2 + 6);
  EXPECT_EQ(form->main_actions_box->rely, 2 + 6 + 2);
  EXPECT_EQ(form->main_actions_box->max_height, 5);
  for (cursesui::Widget* w : std::initializer_list<cursesui::Widget*>{
           form->welcome, form->main_actions_box, form->hotkeys})
    EXPECT_EQ(w->relx, 2);
}

TEST_F(MainFormTest, AConfigurationThatCannotBeLoadedBuildsNothing) {
  std::filesystem::remove(data.path() / "config" / "installer.yaml");
  std::unique_ptr<MainForm> form;
  EXPECT_THROW(form = make_main_form(), std::exception);
  EXPECT_FALSE(tv::SettingsManager::systeminfo);
  EXPECT_FALSE(tv::SettingsManager::installer_locale);
}

TEST_F(MainFormTest, ResizeCentresTheTextsAndPutsTheKeyHelpAtTheBottom) {
  auto form = make_main_form();
  form->resize();
  // "TevraLinux installer" is 20 columns: (80 - 20) / 2.
  EXPECT_EQ(form->welcome->relx, 30);
  EXPECT_EQ(form->welcome->width, 21);
  EXPECT_EQ(form->hotkeys->rely, 20);
  EXPECT_EQ(form->hotkeys->relx, 2);
  EXPECT_EQ(form->hotkeys->width, 44);
  EXPECT_EQ(screen.cells(8, 30, 20), "TevraLinux installer");
  EXPECT_THAT(screen.row_text(10), HasSubstr(" Select an action "));
  EXPECT_THAT(screen.row_text(11), HasSubstr("│ First"));
  EXPECT_THAT(screen.row_text(20), HasSubstr("F2 - Change language"));
  EXPECT_THAT(screen.row_text(22), HasSubstr("↓ - Down | ↑ - Up | ENTER, SPACE - Execute"));

  // A longer welcome text moves left by half its growth.
  form->welcome->retranslate("TevraLinux installer!");
  form->resize();
  EXPECT_EQ(form->welcome->relx, 29);
}

TEST_F(MainFormTest, TheKeyHelpNeverCoversTheMenu) {
  struct Case {
    int rows;
    bool help_shown;
  };
  for (const Case& c : {Case{25, true}, Case{14, true}, Case{12, true}, Case{9, false}}) {
    screen.set_size(c.rows, 80);
    auto form = make_main_form();
    form->resize();
    const MainBoxTitle& box = *form->main_actions_box;
    EXPECT_EQ(!form->hotkeys->hidden, c.help_shown) << c.rows;
    EXPECT_GE(box.height, 3) << c.rows;
    if (c.help_shown) {
      EXPECT_LE(box.rely + box.height, form->hotkeys->rely) << c.rows;
      EXPECT_THAT(screen.row_text(form->hotkeys->rely), HasSubstr("F2 - Change language"));
    }
    EXPECT_THAT(screen.row_text(box.rely), HasSubstr(" Select an action ")) << c.rows;
    EXPECT_THAT(screen.row_text(box.rely + 1), HasSubstr("│ First")) << c.rows;
    EXPECT_THAT(screen.row_text(box.rely + box.height - 1), HasSubstr("└")) << c.rows;
  }
}

// A configured title is printed on the bare console: it must not carry a
// terminal command.
TEST(MainFormActionLineTest, TheActionLineIsPrintedWithoutControlCharacters) {
  bool ran = false;
  testing::internal::CaptureStdout();
  MainForm::execute_function("Run\033[2J\r\x9b", [&ran] { ran = true; });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"Run[2J\" is running...\n");
  EXPECT_TRUE(ran);
}

TEST_F(MainFormTest, LanguageChoiceTranslatesAndCentresEverythingAgain) {
  auto form = make_main_form();
  form->resize();
  // Russian is first in the configured list.
  screen.push_keys({keys::Enter});
  form->h_select_language();
  EXPECT_EQ(tv::SettingsManager::installer_locale->selected, "ru_RU");
  const std::string welcome = tv::translate("TevraLinux installer");
  ASSERT_NE(welcome, "TevraLinux installer");
  EXPECT_EQ(form->welcome->relx, (80 - cursesui::text_length(welcome)) / 2);
  EXPECT_TRUE(shows(welcome));
  EXPECT_TRUE(shows(tv::translate("Select an action")));
  EXPECT_THAT(screen.row_text(20), HasSubstr("(Change language)"));

  // F2 and Escape leave the language as it is.
  for (Key key : {Key::f(2), keys::Escape}) {
    screen.push_keys({keys::Up, key});
    form->h_select_language();
    EXPECT_EQ(tv::SettingsManager::installer_locale->selected, "ru_RU");
  }
}

TEST_F(MainFormTest, PowerPopupFitsItsTextsAboveTheKeyHelp) {
  auto form = make_main_form();
  form->resize();
  screen.push_key(keys::F10);
  form->h_shutdown();
  // 46 columns (the 40-column footer + 6) and 7 rows, from column 2, row 2;
  // the cancelled pop-up stays drawn until the menu draws itself again.
  EXPECT_EQ(screen.cells(2, 2, 1), "┌");
  EXPECT_EQ(screen.cells(2, 47, 1), "┐");
  EXPECT_EQ(screen.cells(8, 2, 1), "└");
  EXPECT_EQ(screen.cells(8, 4, 40), "F10, ESC - Cancel | ENTER, SPACE - Apply");
  EXPECT_THAT(screen.row_text(2), HasSubstr(" Shutdown "));
}

TEST_F(MainFormTest, ImmediateActionsRunAtOnceAndAFailureKeepsTheMenu) {
  data.write_menu(
      "items:\n  - {id: ok, title: Fine, program: [" + data.record_script.string() +
      ", fine, \"{locale}\"]}\n  - {id: bad, title: \"Bro{ken}\", program: [/bin/false]}\n");
  auto form = make_main_form();
  form->resize();
  record_messages();
  const auto& records = Config::parse_main_menu_data();
  testing::internal::CaptureStdout();
  form->perform_function(*records[0]);
  form->perform_function(*records[0]);
  form->perform_function(*records[1]);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(data.record(), "fine en_US\nfine en_US\n");
  EXPECT_THAT(out, HasSubstr("\"Fine\" is running...\n"));
  EXPECT_THAT(out, HasSubstr("\"Bro{ken}\" is running...\n"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], HasSubstr("Error: /bin/false"));
  // The menu is drawn again after each action.
  EXPECT_TRUE(shows("TevraLinux installer"));

  MenuItem nothing{.id = "x", .title = "Nothing"};
  nothing.exit_and_execute = true;
  form->perform_function(nothing);
  EXPECT_EQ(messages.back(), "Error: Menu item is not callable");
}

}  // namespace
}  // namespace tevra_installer_launcher
