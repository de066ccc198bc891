#include "console/ui/password_text.h"

#include <gtest/gtest.h>

#include "tests/support/headless_screen.h"

namespace tevra_installer_console {
namespace {

using tevra_test::TestForm;

class PasswordTextTest : public tevra_test::HeadlessTest {};

TEST_F(PasswordTextTest, DrawsOneMarkPerCharacterUpToTheFieldsLength) {
  struct Case {
    const char* value;
    const char* shown;  // 8 cells from the entry's first column
  };
  // The entry is 6 columns wide: at most 5 marks.
  for (const Case& c :
       {Case{"", "        "}, Case{"abcde", "*****   "}, Case{"abcdefgh", "*****   "},
        Case{"пароль", "*****   "}, Case{"пар", "***     "}}) {
    auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [&](TestForm& f) {
      f.add<TitlePasswordEntry>({.name = "Password:", .rely = 2, .relx = 2, .width = 16},
                                {.begin_entry_at = 10, .value = c.value});
    });
    auto& field = static_cast<TitlePasswordEntry&>(*form->widgets[0]);
    form->display();
    EXPECT_EQ(screen.cells(2, 12, 8), c.shown) << c.value;
    EXPECT_EQ(field.get_value(), c.value);
  }
}

TEST_F(PasswordTextTest, TypedCyrillicIsKeptButNeverShown) {
  auto form = cursesui::make_form<TestForm>(cursesui::FormOptions{}, [](TestForm& f) {
    f.add<TitlePasswordEntry>({.name = "Password:", .rely = 2, .relx = 2}, {.begin_entry_at = 10});
  });
  auto& field = static_cast<TitlePasswordEntry&>(*form->widgets[0]);
  form->editing = true;
  screen.push_text("Ёлка");
  screen.push_key(cursesui::keys::Left);
  EXPECT_THROW(field.edit(), cursesui::ScreenError);  // read the screen while editing
  EXPECT_EQ(field.get_value(), "Ёлка");
  EXPECT_EQ(screen.cells(2, 12, 5), "**** ");
  for (const char* letter : {"Ё", "л", "к", "а"})
    EXPECT_FALSE(shows(letter)) << letter;
}

}  // namespace
}  // namespace tevra_installer_console
