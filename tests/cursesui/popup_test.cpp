/*
 * Checks popups: how they are answered, where they stand, and how a message is wrapped and
 * scrolled in them, and at the end how a widget draws text with an attribute for each character. A
 * popup's edit() and notify_confirm() return only once it is closed, so the closing key is queued
 * beforehand. Popup geometry comes from static defaults, which tests set before making the popup.
 */
#include "cursesui/popup.h"

#include <gtest/gtest.h>

#include "cursesui/textfield.h"
#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

class PopupTest : public tevra_test::HeadlessTest {};

// Counts the calls of both hooks, so that a test sees that one answer runs one hook, once. The
// field takes the first focus; one Tab leads to OK and a second to Cancel.
class FieldPopup : public ActionPopup {
 public:
  using ActionPopup::ActionPopup;
  void create() override { add<Textfield>({.name = "f"}); }
  void on_ok() override { ++oks; }
  void on_cancel() override { ++cancels; }
  int oks = 0;
  int cancels = 0;
};

TEST_F(PopupTest, ButtonsAnswerAndEscapeCancels) {
  struct Case {
    std::vector<Key> keys;
    bool value;
    int oks, cancels;
  };
  for (const Case& c :
       {Case{{keys::Tab, keys::Enter}, true, 1, 0}, Case{{keys::Escape}, false, 0, 1},
        Case{{keys::Tab, keys::Tab, keys::Enter}, false, 0, 1}}) {
    auto popup = make_action_popup<FieldPopup>(FormOptions{.name = "Question"});
    for (Key key : c.keys)
      screen.push_key(key);
    popup->edit();
    EXPECT_EQ(popup->value, c.value);
    EXPECT_EQ(popup->oks, c.oks);
    EXPECT_EQ(popup->cancels, c.cancels);
    EXPECT_EQ(screen.pending_keys(), 0u);
  }
}

TEST_F(PopupTest, PopupsTakeTheirFamilysDefaultGeometry) {
  // Each family has defaults of its own: this moves the plain popup and leaves the action popup at
  // 10, while the 8 lines set next leave the plain one at 12.
  Popup::SHOW_ATX = 3;
  ActionPopup::DEFAULT_LINES = 8;
  auto plain = make_form<Popup>();
  auto action = make_action_popup<ActionPopup>();
  EXPECT_EQ(plain->show_atx, 3);
  EXPECT_EQ(plain->lines, 12);
  EXPECT_EQ(action->show_atx, 10);
  EXPECT_EQ(action->lines, 8);
  // The buttons stand on the second line from the bottom, OK at the right.
  EXPECT_EQ(action->ok_button->rely, 6);
  EXPECT_EQ(action->ok_button->relx, 60 - 2 - 4);
  // OK starts at column 54, and Cancel nine columns before it, at 45.
  EXPECT_EQ(action->cancel_button->relx, 54 - 6 - 3);
}

TEST_F(PopupTest, AMessageIsWrappedIntoThePopupAndClosedWithOkOrEscape) {
  screen.push_key(keys::Enter);
  ActionPopup::DEFAULT_COLUMNS = 24;
  notify_confirm("Пароли не совпадают, введите их ещё раз", "Ошибка");
  EXPECT_EQ(screen.pending_keys(), 0u);
  // Wrapping has to count characters, not bytes: this line is 20 characters but 37 bytes long, and
  // the popup is 24 columns wide. The closed popup can still be read because nothing has drawn
  // over it.
  EXPECT_TRUE(shows("Пароли не совпадают,"));
  EXPECT_TRUE(shows("введите их ещё раз"));
  EXPECT_TRUE(shows(" Ошибка "));
  // Escape closes it too.
  screen.push_key(keys::Escape);
  notify_confirm("Done");
  EXPECT_EQ(screen.pending_keys(), 0u);
}

// A message longer than its popup is read whole: the scrolling keys move it
// while OK keeps the focus, and Enter still closes it.
TEST_F(PopupTest, AMessageLongerThanThePopupScrolls) {
  std::string message;
  for (int line = 1; line <= 20; ++line)
    message += "line " + std::to_string(line) + "\n";
  const struct {
    std::vector<Key> keys;
    std::string first;
  } cases[] = {
      {{}, "line 1 "},
      {{keys::Down, keys::Down}, "line 3 "},
      {{keys::Down, keys::Down, keys::Up}, "line 2 "},
      {{keys::PageDown}, "line 7 "},
      {{keys::PageDown, keys::PageUp}, "line 1 "},
      {{keys::End}, "line 15 "},
      {{keys::End, keys::Down}, "line 15 "},
      {{keys::End, keys::Home}, "line 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + std::to_string(c.keys.size()));
    ActionPopup::DEFAULT_LINES = 10;
    ActionPopup::DEFAULT_COLUMNS = 24;
    for (Key key : c.keys)
      screen.push_key(key);
    screen.push_key(keys::Enter);
    notify_confirm(message, "Refused");
    EXPECT_EQ(screen.pending_keys(), 0u);
    // The first line of the message inside the frame.
    EXPECT_EQ(screen.cells(ActionPopup::SHOW_ATY + 1, ActionPopup::SHOW_ATX + 2,
                           static_cast<int>(c.first.size())),
              c.first);
  }
}

TEST_F(PopupTest, AttributeListsColourEachCharacter) {
  auto form = make_form<tevra_test::TestForm>(
      FormOptions{}, [](tevra_test::TestForm& f) { f.add<Textfield>({.rely = 2, .relx = 2}); });
  Widget& w = *form->widgets[0];
  std::vector<Attr> attrs = w.make_attributes_list("Май", attr::Bold);
  // One attribute for each letter, though the text takes six bytes. The check is an ASSERT because
  // the next line writes to the second element.
  ASSERT_EQ(attrs.size(), 3u);
  attrs[1] = attr::Reverse;
  // The position is relative to the widget at 2, 2, and the final 2 limits the width, so the third
  // letter is left out.
  w.add_line(0, 0, "Май", attrs, 2);
  EXPECT_EQ(screen.cells(2, 2, 3), "Ма ");
  EXPECT_EQ(screen.attr_at(2, 2), attr::Bold);
  EXPECT_EQ(screen.attr_at(2, 3), attr::Reverse);
}

}  // namespace
}  // namespace cursesui
