#include "console/ui/question_dialog.h"

#include <gtest/gtest.h>

#include "core/tui/theme.h"
#include "cursesui/pager.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using cursesui::keys::Down;
using cursesui::keys::Enter;
using cursesui::keys::Tab;

class QuestionDialogTest : public tevra_test::HeadlessTest {};

TEST_F(QuestionDialogTest, ButtonsStandAtTheFormulaColumnsOnTheSecondLineFromTheBottom) {
  struct Case {
    std::optional<std::string> ok, cancel;
    int ok_x, cancel_x;
  };
  cursesui::ActionPopup::DEFAULT_COLUMNS = 56;
  for (const Case& c :
       {Case{std::nullopt, std::nullopt, 50, 41}, Case{"", "", 50, 41},
        Case{"Install", std::nullopt, 45, 36}, Case{std::nullopt, "Back", 50, 43}}) {
    auto dialog = cursesui::make_action_popup<QuestionDialog>("Title", "Sure?", c.ok, c.cancel);
    ASSERT_EQ(dialog->widgets.size(), 3u);
    EXPECT_EQ(dialog->widgets[1]->relx, c.ok_x);
    EXPECT_EQ(dialog->widgets[2]->relx, c.cancel_x);
    EXPECT_EQ(dialog->widgets[1]->rely, dialog->lines - 2);
    EXPECT_EQ(dialog->widgets[2]->rely, dialog->lines - 2);
  }
}

TEST_F(QuestionDialogTest, TheButtonsAndEscapeAnswerAndOkRunsTheCallbackOnce) {
  struct Case {
    std::vector<cursesui::Key> keys;
    bool confirmed;
    int calls;
  };
  for (const Case& c : {Case{{Tab, Enter}, true, 1}, Case{{Tab, Tab, Enter}, false, 0},
                        Case{{cursesui::keys::Escape}, false, 0}}) {
    int calls = 0;
    bool confirmed_seen = false;
    std::unique_ptr<QuestionDialog> dialog;
    dialog = cursesui::make_action_popup<QuestionDialog>("Install", "Install now?", std::nullopt,
                                                         std::nullopt, [&] {
                                                           ++calls;
                                                           confirmed_seen = dialog->confirmed;
                                                         });
    for (auto key : c.keys)
      screen.push_key(key);
    dialog->edit();
    EXPECT_EQ(dialog->confirmed, c.confirmed);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(confirmed_seen, c.calls > 0);
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
}

// Where the focus stands at each key the dialog reads, and whether the
// screen marks it there: a button in the focused colour, the question's
// text in it.
struct FocusSeen {
  const cursesui::Widget* widget;
  bool marked;
};

std::vector<FocusSeen> focus_at_each_key(cursesui::VirtualScreen& screen, QuestionDialog& dialog) {
  std::vector<FocusSeen> seen;
  const cursesui::Attr focused = cursesui::ThemeManager::active().find_role("CURSOR_INVERSE");
  cursesui::Widget::get_and_use_key_press_hook = [&](cursesui::Widget& widget) {
    const int y = dialog.show_aty + widget.rely, x = dialog.show_atx + widget.relx;
    seen.push_back({&widget, (screen.attr_at(y, x) & ~cursesui::attr::Bold) == focused});
    widget.default_get_and_use_key_press();
  };
  dialog.edit();
  cursesui::Widget::get_and_use_key_press_hook = nullptr;
  return seen;
}

// The focus opens on Cancel, marked: Enter before the question is read
// changes nothing. Tab wraps round from Cancel: to OK past a question shown
// whole; to the question where it is longer than the popup, which is then
// marked too, and the arrows scroll it.
TEST_F(QuestionDialogTest, TheFocusOpensMarkedOnCancelAndTabWrapsRound) {
  cursesui::ThemeManager::install<tevra_installer::DefaultTheme>();
  std::string long_text = "Install now?";
  for (int line = 0; line < 30; ++line)
    long_text += "\nChange " + std::to_string(line);
  struct Case {
    std::string text;
    std::vector<cursesui::Key> keys;
    std::vector<int> focus;  // the widget's index at each key
    bool confirmed;
  };
  for (const Case& c :
       {Case{"Install now?", {Enter}, {2}, false}, Case{"Install now?", {Tab, Enter}, {2, 1}, true},
        Case{long_text, {Tab, Down, Tab, Enter}, {2, 0, 0, 1}, true}}) {
    auto dialog = cursesui::make_action_popup<QuestionDialog>("Install", c.text);
    for (auto key : c.keys)
      screen.push_key(key);
    const std::vector<FocusSeen> seen = focus_at_each_key(screen, *dialog);
    EXPECT_EQ(dialog->confirmed, c.confirmed);
    ASSERT_EQ(seen.size(), c.focus.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].widget, dialog->widgets[static_cast<size_t>(c.focus[i])].get()) << i;
      EXPECT_TRUE(seen[i].marked) << i << "\n" << screen.text();
    }
  }
}

TEST_F(QuestionDialogTest, CancelAfterAnEarlierOkAnswersNo) {
  auto dialog = cursesui::make_action_popup<QuestionDialog>("T", "Q");
  screen.push_keys({Tab, Enter});
  dialog->edit();
  EXPECT_TRUE(dialog->confirmed);
  screen.push_keys({Tab, Enter});  // the focus stayed on OK
  dialog->edit();
  EXPECT_FALSE(dialog->confirmed);
  screen.push_keys({cursesui::keys::BackTab, Enter});
  dialog->edit();
  EXPECT_TRUE(dialog->confirmed);
  screen.push_key(cursesui::keys::Escape);
  dialog->edit();
  EXPECT_FALSE(dialog->confirmed);
}

TEST_F(QuestionDialogTest, TheTextSplitsOnlyAtNewLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  for (const Case& c : {Case{"", {""}}, Case{"a\n", {"a", ""}}, Case{"a\rb\nc", {"a\rb", "c"}}}) {
    auto dialog = cursesui::make_action_popup<QuestionDialog>("T", c.text);
    EXPECT_EQ(static_cast<cursesui::Pager&>(*dialog->widgets[0]).values, c.lines);
  }
}

TEST_F(QuestionDialogTest, ALongQuestionWrapsAtBlanksInsideThePopup) {
  cursesui::ActionPopup::DEFAULT_COLUMNS = 30;
  auto dialog = cursesui::make_action_popup<QuestionDialog>(
      "T", "Do you really want to start installing the operating system?");
  dialog->display();
  for (const char* row : {"Do you really want to start│", "installing the operating ", "system? "})
    EXPECT_TRUE(shows("│ " + std::string(row))) << row << "\n" << screen.text();
}

TEST_F(QuestionDialogTest, ANameOrColourOfTheCallersClashes) {
  EXPECT_THROW(QuestionDialog("T", "Q", std::nullopt, std::nullopt, {}, {.name = "other"}),
               std::invalid_argument);
  EXPECT_THROW(QuestionDialog("T", "Q", std::nullopt, std::nullopt, {}, {.color = "CONTROL"}),
               std::invalid_argument);
}

}  // namespace
}  // namespace tevra_installer_console
