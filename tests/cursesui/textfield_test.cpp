#include "cursesui/textfield.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace cursesui {
namespace {

using tevra_test::HeadlessTest;
using tevra_test::TestForm;

class TextfieldTest : public HeadlessTest {
 protected:
  template <typename Field>
  Field& field_on_form(std::unique_ptr<TestForm>& form, int width = 10) {
    form = make_form<TestForm>(FormOptions{}, [width](TestForm& f) {
      f.add<Field>({.name = "pw", .rely = 2, .relx = 2, .width = width});
    });
    form->add_handlers({{Key::f(2), [f = form.get()](Key) { f->editing = false; }}});
    return static_cast<Field&>(*form->widgets[0]);
  }
};

TEST_F(TextfieldTest, CyrillicIsTypedTextNeverAnExitKey) {
  std::unique_ptr<TestForm> form;
  auto& field = field_on_form<Textfield>(form);
  // "Л" is D0 9B in UTF-8; 0x9B must not act as a key of its own.
  screen.push_text("Лес");
  screen.push_keys({keys::Backspace, keys::Left});
  screen.push_text("ё");
  screen.push_key(Key::f(2));
  int edits = 0;
  field.value_changed_callback = [&](Widget&) { ++edits; };
  form->edit();
  EXPECT_EQ(field.value, "Лёе");
  EXPECT_EQ(edits, 5);
  form->display();
  EXPECT_EQ(screen.cells(2, 2, 3), "Лёе");
}

TEST_F(TextfieldTest, PasswordEntryShowsOnlyItsMaskAlsoUnderTheCursor) {
  std::unique_ptr<TestForm> form;
  auto& entry = field_on_form<PasswordEntry>(form);
  screen.push_text("пароль");
  screen.push_keys({keys::Left, keys::Left});
  // Leave while the cursor rests on a character: the screen is read inside
  // the loop by running out of keys.
  EXPECT_THROW(form->edit(), ScreenError);
  EXPECT_EQ(entry.value, "пароль");
  EXPECT_EQ(screen.cells(2, 2, 6), "******");
  for (const char* letter : {"п", "а", "р", "о", "л", "ь"})
    EXPECT_EQ(screen.text().find(letter), std::string::npos) << letter;
}

TEST_F(TextfieldTest, LongTextScrollsSidewaysToKeepTheCursorInView) {
  std::unique_ptr<TestForm> form;
  auto& field = field_on_form<Textfield>(form, 5);
  screen.push_text("abcdefgh");
  EXPECT_THROW(form->edit(), ScreenError);
  EXPECT_EQ(field.value, "abcdefgh");
  EXPECT_EQ(screen.cells(2, 2, 5), "efgh ");
}

}  // namespace
}  // namespace cursesui
