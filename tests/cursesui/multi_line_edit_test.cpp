/*
 * Checks a text editor of several lines by its text, its way of leaving and the part of the text
 * it shows. A fixture method builds an editor with the cursor at the start of the text. Tests pass
 * keys straight to handle_input() when only their effect matters, and go through edit() when
 * leaving is what they check.
 */
#include "cursesui/multi_line_edit.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::TestForm;

class MultiLineEditTest : public tevra_test::HeadlessTest {
 protected:
  // Each call replaces form_, so a reference from an earlier call must not be used afterwards.
  MultiLineEdit& editor(const std::string& text, int height = 4, int width = 10) {
    form_ = make_form<TestForm>(FormOptions{}, [&](TestForm& f) {
      f.add<MultiLineEdit>({.rely = 2, .relx = 2, .width = width, .height = height},
                           {.value = text});
    });
    form_->editing = true;
    return static_cast<MultiLineEdit&>(*form_->widgets[0]);
  }

  std::unique_ptr<TestForm> form_;
};

TEST_F(MultiLineEditTest, EditKeysChangeTheTextAtTheCursor) {
  struct Case {
    std::string start;
    std::vector<Key> keys;
    std::string end;
  };
  const Key a = Key::character('a');
  // The less plain cases: Down from column 3 of "abc" stops after the "d" of the shorter line;
  // Down on the last line goes to its end; PageDown in four rows moves three lines, from "x" to
  // "w"; Backspace, Left and Up at the very start change nothing.
  const std::vector<Case> cases = {
      {"", {a, keys::Enter, Key::character(U'ж')}, "a\nж"},
      {"ab\ncd", {keys::Down, keys::End, a}, "ab\ncda"},
      {"abc\nd", {keys::Right, keys::Right, keys::Right, keys::Down, a}, "abc\nda"},
      {"ab\ncd", {keys::Down, keys::Backspace}, "abcd"},
      {"ab\ncd", {keys::End, keys::Delete}, "abcd"},
      {"ab\ncd", {keys::Down, keys::Up, keys::Home, keys::Delete}, "b\ncd"},
      {"ab\ncd", {keys::Down, keys::Down, a}, "ab\ncda"},
      {"x\ny\nz\nw\nv", {keys::PageDown, a}, "x\ny\nz\naw\nv"},
      {"ab", {keys::Backspace, keys::Left, keys::Up, a}, "aab"},
  };
  for (const Case& c : cases) {
    MultiLineEdit& edit = editor(c.start);
    for (Key key : c.keys)
      edit.handle_input(key);
    EXPECT_EQ(edit.value, c.end) << c.start;
  }
}

TEST_F(MultiLineEditTest, TabAndEscapeLeave) {
  for (auto [key, exit] : {std::pair{keys::Tab, Exit::Down}, std::pair{keys::BackTab, Exit::Up},
                           std::pair{keys::Escape, Exit::Escape}}) {
    MultiLineEdit& edit = editor("text");
    screen.push_keys({Key::character('!'), key});
    edit.edit();
    // Escape differs from the Tabs only in the exit it reports: the "!" typed before it stays in
    // the text too.
    EXPECT_EQ(edit.how_exited, exit);
    EXPECT_EQ(edit.value, "!text");
  }
}

TEST_F(MultiLineEditTest, TheViewFollowsTheCursorDownAndSideways) {
  MultiLineEdit& edit = editor("l1\nl2\nl3\nl4\nl5\nl6 long line here", 4, 10);
  form_->display();
  EXPECT_EQ(screen.cells(2, 2, 2), "l1");
  EXPECT_EQ(screen.cells(5, 2, 2), "l4");
  edit.editing = true;
  // Five steps reach the sixth line; with four rows, the view then starts at the third.
  for (int i = 0; i < 5; ++i)
    edit.handle_input(keys::Down);
  edit.handle_input(keys::End);
  form_->display();
  // "l6 long line here" is 17 long: the cursor after it is in the last
  // column, and every line shows from its ninth character.
  EXPECT_EQ(screen.cells(5, 2, 10), "line here ");
  EXPECT_TRUE(screen.attr_at(5, 11) & attr::Reverse);
  // The third line, "l3", is shorter than the eight characters scrolled off at the left, so its
  // row is blank.
  EXPECT_EQ(screen.cells(2, 2, 10), std::string(10, ' '));
  // Home undoes the sideways scroll only; the top line stays "l3".
  edit.handle_input(keys::Home);
  form_->display();
  EXPECT_EQ(screen.cells(2, 2, 2), "l3");
  EXPECT_EQ(screen.cells(5, 2, 10), "l6 long li");
}

}  // namespace
}  // namespace cursesui
