#include "boot_menu/ui/select_language_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/translator.h"
#include "tests/support/headless_screen.h"

namespace tevra_installer_launcher {
namespace {

namespace tv = tevra_installer;
using cursesui::Key;
namespace keys = cursesui::keys;

class SelectLanguageTest : public tevra_test::HeadlessTest {
 protected:
  SelectLanguageTest() { tv::Translator::change_locale("en_US"); }
  ~SelectLanguageTest() override { tv::Translator::reset(); }
  std::vector<std::string> texts(const std::vector<SelectLanguage::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
      out.push_back(item.first);
    return out;
  }
};

TEST_F(SelectLanguageTest, ItemsNameEachLanguageInTheCurrentOneAndItsOwn) {
  EXPECT_THAT(texts(SelectLanguage::language_items({"en_US", "ru_RU"}, "ru_RU")),
              ::testing::ElementsAre("Английский - English", "Русский"));
  EXPECT_THAT(texts(SelectLanguage::language_items({"en_US", "en_US"}, "de_DE")),
              ::testing::Each(::testing::HasSubstr(" - ")));
  // A locale the locale data does not know is shown by its code.
  EXPECT_THAT(texts(SelectLanguage::language_items({"zz_ZZ"}, "zz_ZZ")),
              ::testing::ElementsAre("zz_ZZ"));
  // No locale: the 39-column footer + 6.
  auto empty = cursesui::make_form<SelectLanguage>(std::vector<std::string>{}, "en_US");
  EXPECT_EQ(empty->columns, 45);
}

TEST_F(SelectLanguageTest, F2CancelsAndAChoiceGivesTheLocale) {
  for (auto [key, expected] : {std::pair<Key, std::optional<std::string>>{Key::f(2), std::nullopt},
                               {keys::Escape, std::nullopt},
                               {keys::Enter, "ru_RU"}}) {
    auto popup = cursesui::make_form<SelectLanguage>(std::vector<std::string>{"ru_RU", "en_US"},
                                                     "en_US", cursesui::FormOptions{.lines = 7});
    screen.push_key(key);
    popup->edit();
    EXPECT_EQ(popup->locale(), expected);
  }
}

}  // namespace
}  // namespace tevra_installer_launcher
