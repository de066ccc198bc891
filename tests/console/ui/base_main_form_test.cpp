/*
 * Runs BaseMainForm pages on a simulated console: a test builds a page, draws it or feeds it
 * queued keys, then compares screen cells, widget positions or popup geometry with expected
 * values. TestPage hands the form's virtual hooks over to the test, so one class serves plain
 * pages, pages with widgets and pages with their own dialog sizes. Two small installer
 * applications run the complete loop to check moves between pages and the power menu. When the
 * queued keys run out, a form that still waits for input throws ScreenError, which several tests
 * expect as proof that it stayed open.
 */
#include "console/ui/base_main_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "console/console_installer.h"
#include "core/settings/manager.h"
#include "core/utils.h"
#include "cursesui/popup.h"
#include "cursesui/text.h"
#include "tests/support/console_support.h"

namespace tevra_installer_console {
namespace {

using cursesui::keys::Down;
using cursesui::keys::Enter;
using cursesui::keys::Escape;
using cursesui::keys::F10;
using cursesui::keys::Tab;

// A page whose widgets, dialog sizes and visit log come from the test. Without a widgets function
// it holds just what the base form adds: the hot key line, Back and Next.
class TestPage : public BaseMainForm {
 public:
  explicit TestPage(BaseMainFormOptions page = {}, std::function<void(TestPage&)> widgets = {},
                    DialogSizes sizes = {}, std::vector<std::string>* shown = nullptr)
      : BaseMainForm(std::move(page)),
        widgets_(std::move(widgets)),
        sizes_(std::move(sizes)),
        shown_(shown) {}
  void create_widgets() override {
    if (widgets_)
      widgets_(*this);
  }
  DialogSizes sizes_for_dialogs() override { return sizes_; }
  // The name is logged after the base class has prepared the page, so the log lists pages in the
  // order in which their edit loops began. Coming back to a page logs it once more.
  void pre_edit_loop() override {
    BaseMainForm::pre_edit_loop();
    if (shown_)
      shown_->push_back(name);
  }

 private:
  std::function<void(TestPage&)> widgets_;
  DialogSizes sizes_;
  // Borrowed from the test and null when no log is wanted; the vector must outlive the page.
  std::vector<std::string>* shown_;
};

class BaseMainFormTest : public tevra_test::ConsoleTest {
 protected:
  TestPage& page(BaseMainFormOptions options = {}, std::function<void(TestPage&)> widgets = {},
                 DialogSizes sizes = {}) {
    return app.addForm<TestPage>("page", std::move(options), std::move(widgets), std::move(sizes));
  }
  static int geometry_of_popup() { return cursesui::Popup::SHOW_ATX; }
};

TEST_F(BaseMainFormTest, TitleIsTheProductTitleAndTheSubTitle) {
  EXPECT_EQ(page().name, "TevraLinux Installer");
  EXPECT_EQ(page({.sub_title = "License"}).name, "TevraLinux Installer - License");
  // A name passed in the options loses to the composed title: "Other" appears nowhere in the
  // result.
  EXPECT_EQ(page({.sub_title = "License", .name = "Other"}).name, "TevraLinux Installer - License");
}

TEST_F(BaseMainFormTest, OnlyAnAbsentHelpIsTheMainHelp) {
  EXPECT_EQ(page().help, BaseMainForm::_read_main_help());
  EXPECT_NE(page().help->find("F10"), std::string::npos);
  // An empty text counts as given, so the page ends up with no help instead of the main one.
  EXPECT_EQ(page({.help = ""}).help, "");
}

TEST_F(BaseMainFormTest, HelpTextsAreInTheInstallersLanguage) {
  const std::pair<const char*, const char*> cases[] = {{"en_US", "Keys"}, {"ru_RU", "Клавиши"}};
  for (const auto& [locale, heading] : cases) {
    tevra_installer::SettingsManager::installer_locale->change_locale(locale);
    // A new page is built after the locale changes, because the help text is stored in the page as
    // it is created.
    EXPECT_NE(page().help->find(heading), std::string::npos) << locale;
  }
  // The loop above ended with ru_RU, so the plain file name must yield the Russian text. Searching
  // backwards from position 0 can match at the very start alone, which makes this a "starts with"
  // check.
  EXPECT_EQ(BaseMainForm::read_help_file("parted_config_help.txt")
                .rfind("Конфигурация разметки диска", 0),
            0u);
  // Every help text has its Russian one.
  const auto folder = tevra_installer::Utils::file_path({"resources", "help"});
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto file = entry.path();
    // Files ending in _ru are the translations themselves; without this skip the test would look
    // for a "_ru_ru.txt" beside them.
    if (file.extension() != ".txt" || file.stem().string().ends_with("_ru"))
      continue;
    EXPECT_TRUE(std::filesystem::exists(folder / (file.stem().string() + "_ru.txt"))) << file;
  }
}

// Each key of the help's table stands on one row with what it does, the
// descriptions in one column.
TEST_F(BaseMainFormTest, TheHelpsKeyTableKeepsEveryRowWhole) {
  const std::pair<const char*, const char*> cases[] = {{"en_US", "Keys"}, {"ru_RU", "Клавиши"}};
  for (const auto& [locale, heading] : cases) {
    tevra_installer::SettingsManager::installer_locale->change_locale(locale);
    const auto lines = cursesui::split_at_newlines(BaseMainForm::_read_main_help());
    // The heading has to fill a whole line; a line that merely contains the word does not start
    // the table.
    auto row = std::find(lines.begin(), lines.end(), heading);
    ASSERT_NE(row, lines.end()) << locale;
    std::set<size_t> columns;
    // The table runs from the line below the heading to the first empty line or the end of the
    // text.
    for (++row; row != lines.end() && !row->empty(); ++row) {
      // The search starts at 2 to pass over the row's indent, and it wants two spaces so that a
      // single space inside a key's name does not end the key. In a row such as "  Tab  Next" the
      // gap is found at 5 and the description at 7. A row without a gap leaves both at npos and
      // fails the check below.
      const size_t gap = row->find("  ", 2);
      const size_t column = row->find_first_not_of(' ', gap);
      EXPECT_TRUE(row->rfind("  ", 0) == 0 && (*row)[2] != ' ' && gap != std::string::npos &&
                  column != std::string::npos)
          << locale << ": " << *row;
      EXPECT_LE(cursesui::text_length(*row), 78) << locale << ": " << *row;
      // The width before the description is counted in characters, since Cyrillic letters take two
      // bytes and byte offsets would differ between rows that line up on screen. A set keeps equal
      // widths once, so an aligned table leaves exactly one entry.
      columns.insert(cursesui::text_length(row->substr(0, column)));
    }
    EXPECT_EQ(columns.size(), 1u) << locale;
  }
}

TEST_F(BaseMainFormTest, HotKeyLineAndButtonsStandOnTheSecondRowFromTheBottom) {
  TestPage& p = page();
  p.display();
  EXPECT_EQ(p.help_label->value,
            "←, →, ↑, ↓, TAB - Navigation | SPACE - To change | ESC - Cancel | F10 - Shutdown");
  EXPECT_EQ(p.help_label->relx, 2);
  // "<Next>" is six cells wide and covers columns 72 to 77. "<Back>" covers 65 to 70, which leaves
  // one blank column between the two.
  EXPECT_EQ(p.next_button->relx, 72);
  EXPECT_EQ(p.back_button->relx, 65);
  EXPECT_EQ(screen.cells(22, 72, 6), "<Next>");
  EXPECT_EQ(screen.cells(22, 65, 6), "<Back>");
}

// The line is longer than 80 columns: the hints that do not fit beside the
// buttons stand whole on the row above, and F10 always shows.
TEST_F(BaseMainFormTest, EveryHotKeyHintShowsWholeInEitherLanguage) {
  struct Case {
    const char* locale;
    int columns;
    int rows;
  };
  // The last number is the height expected of the hot key line: at 80 columns either language
  // needs two rows, while 160 columns hold the Russian text on one.
  for (const Case& c : {Case{"en_US", 80, 2}, Case{"ru_RU", 80, 2}, Case{"ru_RU", 160, 1}}) {
    tevra_installer::SettingsManager::installer_locale->change_locale(c.locale);
    screen.set_size(24, c.columns);
    TestPage& p = page();
    p.display();
    EXPECT_EQ(p.help_label->height, c.rows) << c.locale;
    // The bottom row of the line stays at 22 whatever its height, so a second row is gained
    // upwards, at 21.
    EXPECT_EQ(p.help_label->rely + p.help_label->height - 1, 22) << c.locale;
    std::string shown;
    // The newline between rows keeps a hint that was split over two rows from being found as if it
    // were whole.
    for (int row = p.help_label->rely; row <= 22; ++row)
      shown += screen.row_text(row) + "\n";
    // The added separator closes the last hint as well; without it the loop would stop before
    // checking the F10 entry. Each pass takes the text up to " | " and then removes it together
    // with the three separator characters.
    std::string line = p.help_label->value + " | ";
    for (size_t end = line.find(" | "); end != std::string::npos; end = line.find(" | ")) {
      EXPECT_NE(shown.find(line.substr(0, end)), std::string::npos)
          << c.locale << " " << line.substr(0, end) << "\n"
          << shown;
      line.erase(0, end + 3);
    }
    const std::string f10 = "F10 - " + tevra_installer::translate("Shutdown");
    EXPECT_NE(screen.row_text(22).find(f10), std::string::npos) << c.locale;
    // The cell left of Back must stay blank, or the hint would run into the button.
    EXPECT_EQ(screen.cells(22, p.back_button->relx - 1, 1), " ") << c.locale;
  }
}

TEST_F(BaseMainFormTest, RelabelledButtonsAreAnchoredAgainInEitherOrder) {
  for (bool back_first : {true, false}) {
    TestPage& p = page();
    if (back_first) {
      p.set_control_button_name(*p.back_button, "Cancel");
      p.set_control_button_name(*p.next_button, "Apply");
    } else {
      p.set_control_button_name(*p.next_button, "Apply");
      p.set_control_button_name(*p.back_button, "Cancel");
    }
    // The right edge stays at column 77 while the labels change: "<Apply>" has 7 cells and starts
    // at 71, and "<Cancel>" has 8 and starts at 71 - 1 - 8 = 62. Back depends on where Next
    // begins, so renaming Next second has to move Back too.
    EXPECT_EQ(p.next_button->relx, 71);
    EXPECT_EQ(p.back_button->relx, 62);
  }
}

TEST_F(BaseMainFormTest, PageWidgetsComeFirstInTheFocusOrder) {
  cursesui::Widget* a = nullptr;
  cursesui::Widget* b = nullptr;
  TestPage& p = page({}, [&](TestPage& form) {
    a = &form.add<cursesui::FixedText>({}, std::string("A"));
    b = &form.add<cursesui::FixedText>({}, std::string("B"));
  });
  // Two widgets from the page plus the hot key line, Back and Next. The size is asserted first
  // because the lines below index up to 4.
  ASSERT_EQ(p.widgets.size(), 5u);
  EXPECT_EQ(p.widgets[0].get(), a);
  EXPECT_EQ(p.widgets[1].get(), b);
  EXPECT_EQ(p.widgets[2].get(), p.help_label);
  EXPECT_EQ(p.widgets[3].get(), p.back_button);
  EXPECT_EQ(p.widgets[4].get(), p.next_button);
  EXPECT_EQ(a->rely, 2);
  EXPECT_EQ(a->relx, 2);

  // Moving the first widget to the end shifts the others forward by one, so "B" takes index 0 and
  // "A" index 4.
  p.swap_widget_on_end(*a);
  EXPECT_EQ(p.widgets[0].get(), b);
  EXPECT_EQ(p.widgets[4].get(), a);
  // A widget that belongs to another form is refused with an exception instead of being added to
  // this one.
  EXPECT_THROW(page().swap_widget_on_end(*a), std::invalid_argument);
}

TEST_F(BaseMainFormTest, DefaultSizesTakeOnlyMissingValuesFromTheDefaults) {
  struct Case {
    DialogSizes sizes;
    int x, y, height, width;
  };
  // The expected numbers follow the order x, y, height, width. An entry without a value counts as
  // missing, a zero counts as a value, and an unknown key is ignored. The third case expects x to
  // be 10 again after the second set it to 5, so a call starts from the defaults and not from the
  // previous call's result.
  const Case cases[] = {
      {{}, 10, 2, 12, 60},
      {{{"x", 5}, {"y", std::nullopt}}, 5, 2, 12, 60},
      {{{"width", 0}, {"other", 3}}, 10, 2, 12, 0},
  };
  TestPage& p = page();
  for (const Case& c : cases) {
    p.set_default_sizes(c.sizes);
    EXPECT_EQ(cursesui::Popup::SHOW_ATX, c.x);
    EXPECT_EQ(cursesui::Popup::SHOW_ATY, c.y);
    EXPECT_EQ(cursesui::Popup::DEFAULT_LINES, c.height);
    EXPECT_EQ(cursesui::Popup::DEFAULT_COLUMNS, c.width);
    EXPECT_EQ(cursesui::ActionPopup::SHOW_ATX, c.x);
    EXPECT_EQ(cursesui::ActionPopup::SHOW_ATY, c.y);
    EXPECT_EQ(cursesui::ActionPopup::DEFAULT_LINES, c.height);
    EXPECT_EQ(cursesui::ActionPopup::DEFAULT_COLUMNS, c.width);
  }
}

TEST_F(BaseMainFormTest, ThePagesGeometryHoldsWhileItIsShown) {
  TestPage& p = page({}, {}, {{"x", 3}, {"y", 4}, {"height", 19}, {"width", 70}});
  // The geometry lives in static members shared by all popups, so it is first put into a known
  // state. Otherwise values left by an earlier test could hide a page that applies nothing.
  p.set_default_sizes(DialogSizes{});
  p.pre_edit_loop();
  EXPECT_EQ(cursesui::ActionPopup::SHOW_ATX, 3);
  EXPECT_EQ(cursesui::ActionPopup::SHOW_ATY, 4);
  EXPECT_EQ(cursesui::ActionPopup::DEFAULT_LINES, 19);
  EXPECT_EQ(cursesui::ActionPopup::DEFAULT_COLUMNS, 70);
  // Leaving the page must bring the shared values back to 10 and 60, or the next page's popups
  // would open with this page's size.
  p.post_edit_loop();
  EXPECT_EQ(cursesui::ActionPopup::SHOW_ATX, 10);
  EXPECT_EQ(cursesui::ActionPopup::DEFAULT_COLUMNS, 60);
}

TEST_F(BaseMainFormTest, TitleAndHelpHintOnTheFirstRow) {
  TestPage& p = page();
  // The F1 hint depends on two things, both checked here: the page is being edited and its help
  // text is not empty. The 22 cells of the title are its 20 characters with a blank on either
  // side.
  p.editing = true;
  p.display();
  EXPECT_EQ(screen.cells(0, 1, 22), " TevraLinux Installer ");
  EXPECT_EQ(screen.cells(0, 68, 10), " Help: F1 ");
  p.editing = false;
  p.display();
  EXPECT_EQ(screen.cells(0, 68, 10).find("Help"), std::string::npos);

  TestPage& without_help = page({.help = ""});
  without_help.editing = true;
  without_help.display();
  EXPECT_EQ(screen.cells(0, 68, 10).find("Help"), std::string::npos);
}

// A long title ends four columns before the right edge, leaving the frame's
// corner and the line before it.
TEST_F(BaseMainFormTest, ALongTitleIsCutAtTheColumnsLessFour) {
  TestPage& p = page({.sub_title = std::string(80, 'x')});
  p.display();
  const std::string title = " TevraLinux Installer - " + std::string(80, 'x');
  // The title with its blank and prefix is 104 characters long and is cut to 80 - 4 = 76, filling
  // columns 1 to 76. The corner stands at column 0 and the frame's line continues at 77.
  EXPECT_EQ(screen.cells(0, 0, 78), "┌" + title.substr(0, 76) + "─");
}

// Keys typed while the page was busy would scroll or close the viewer at
// once.
TEST_F(BaseMainFormTest, TheHelpViewerIgnoresKeysTypedBeforeItOpened) {
  TestPage& p = page({.sub_title = "One", .help = "Some help"});
  p.editing = true;
  // Both keys are queued before the viewer opens. Had it accepted either of them, the call below
  // could return instead of running out of input and throwing.
  screen.push_keys({Escape, Enter});
  EXPECT_THROW(p.h_display_help(), cursesui::ScreenError);  // waits for a key
  EXPECT_TRUE(shows("TevraLinux Installer - One - Help"));
  EXPECT_TRUE(shows("Some help"));
}

// Pages "one" -> "two" by Next, back by Back, then F10 and Reboot.
class NavigationApp : public ConsoleInstaller {
 public:
  explicit NavigationApp(std::vector<std::string>* shown)
      : ConsoleInstaller("en_US"), shown_(shown) {
    // The loop begins at this id, which onStart has to register.
    STARTING_FORM = "one";
  }
  void onStart() override {
    // Page "one" refers to its successor by id, so it can be added before "two" exists. The null
    // widgets argument becomes an empty function, which create_widgets skips.
    addForm<TestPage>("one", BaseMainFormOptions{.sub_title = "One", .next_form_id = "two"},
                      nullptr, DialogSizes{}, shown_);
    addForm<TestPage>("two", BaseMainFormOptions{.sub_title = "Two"}, nullptr, DialogSizes{},
                      shown_);
  }

 private:
  std::vector<std::string>* shown_;
};

TEST_F(BaseMainFormTest, NextBackAndThePowerMenuThatRunsAfterTheLoop) {
  std::vector<std::string> shown;
  NavigationApp navigation(&shown);
  // Focus starts on Back. One: Next. Two: Back. One: F10, leave the menu,
  // F10 again, Reboot.
  screen.push_keys({Tab, Enter, Enter, F10, Escape, F10, Down, Enter});
  navigation.run();
  // Tab and Enter press Next on page one, and Enter on page two presses Back, where the focus
  // starts. "One" is therefore logged twice. Opening the menu, leaving it with Escape and opening
  // it again add no entry, because the page's own loop goes on.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"TevraLinux Installer - One", "TevraLinux Installer - Two",
                                      "TevraLinux Installer - One"}));
  ASSERT_TRUE(navigation.last_command);
  // The command is left in last_command for the caller, so the test can compare it without
  // rebooting anything. target() gives null unless the stored callable is a plain function pointer
  // of this type, hence the check before it is dereferenced.
  ASSERT_NE(navigation.last_command.target<void (*)()>(), nullptr);
  EXPECT_EQ(*navigation.last_command.target<void (*)()>(), &tevra_installer::Utils::reboot);
  EXPECT_EQ(screen.pending_keys(), 0u);
}

// A page whose only widget opens a popup with OK and Cancel.
class PopupApp : public ConsoleInstaller {
 public:
  explicit PopupApp(bool* popup_closed) : ConsoleInstaller("en_US"), popup_closed_(popup_closed) {
    STARTING_FORM = "one";
  }
  void onStart() override {
    addForm<TestPage>("one", BaseMainFormOptions{.sub_title = "One"}, [this](TestPage& p) {
      // The flag is set after edit() returns, so a true value shows that the popup was really
      // left, whether by its own keys or by way of the power menu.
      p.add<cursesui::ButtonPress>({.name = "Ask"}, cursesui::ButtonPressOptions{[this] {
                                     cursesui::make_action_popup<cursesui::ActionPopup>()->edit();
                                     *popup_closed_ = true;
                                   }});
    });
  }

 private:
  bool* popup_closed_;
};

// F10 opens the power menu over a popup too; F10 in the menu does nothing.
TEST_F(BaseMainFormTest, ThePowerMenuOpensFromAPopup) {
  struct Case {
    std::vector<cursesui::Key> keys;
    bool rebooted;
  };
  // In the first case Enter opens the popup, F10 the menu, and Down with Enter picks Reboot, which
  // ends the popup and the run. In the second the repeated F10 is swallowed, one Escape closes the
  // menu and the other the popup, so the page waits for a key again.
  for (const Case& c :
       {Case{{Enter, F10, Down, Enter}, true}, Case{{Enter, F10, F10, Escape, Escape}, false}}) {
    bool popup_closed = false;
    PopupApp power(&popup_closed);
    for (cursesui::Key key : c.keys)
      screen.push_key(key);
    if (c.rebooted) {
      power.run();
    } else {
      EXPECT_THROW(power.run(), cursesui::ScreenError);  // back on the page
    }
    EXPECT_TRUE(popup_closed);
    EXPECT_EQ(static_cast<bool>(power.last_command), c.rebooted);
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
}

TEST_F(BaseMainFormTest, ThePowerMenuOffersShutdownAboveReboot) {
  TestPage& p = page();
  p.editing = true;
  EXPECT_THROW(p.handle_form_input(F10), cursesui::ScreenError);  // the menu waits
  EXPECT_TRUE(shows("Select action:"));
  const std::string text = screen.text();
  EXPECT_LT(text.find("Shutdown computer"), text.find("Reboot computer"));
  // Ctrl+O has no handler on the page.
  EXPECT_EQ(p.handlers.count(cursesui::keys::CtrlO), 0u);
}

}  // namespace
}  // namespace tevra_installer_console
