/*
 * These tests cover locale names and the setting that holds the chosen system locales. Locale
 * splits a name into its parts without judging them, while is_plain_locale_name is the strict
 * check for form and length. SystemLocaleSetting keeps a list of selected names, which may also be
 * unset, and turns it into the text forms with codeset and charset.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/system_locale.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using Strings = std::vector<std::string>;
using Part = std::optional<std::string>;

// Each part starts at its first separator and needs at least one character. So "a_b_c" has the
// territory "b_c", whereas the bare ends of "ru_" and "ru_RU." stay in the part before them. After
// "@" a dot belongs to the modifier. One final line feed is dropped, but a carriage return is
// kept; a line feed anywhere else gives no locale at all.
TEST(Locale, FromStringSplitsTheName) {
  struct Row {
    std::string text;
    std::string language;
    Part territory, codeset, modifier;
  };
  const Part none;
  const std::vector<Row> rows{
      {"ru_RU", "ru", "RU", none, none},
      {"ru_RU.UTF-8", "ru", "RU", "UTF-8", none},
      {"en_US.UTF-8@euro", "en", "US", "UTF-8", "euro"},
      {"sr_RS@latin", "sr", "RS", none, "latin"},
      {"C", "C", none, none, none},
      {"C.UTF-8", "C", none, "UTF-8", none},
      {"", "", none, none, none},
      {"a_b_c", "a", "b_c", none, none},
      {"a.b.c", "a", none, "b.c", none},
      {"ru_RU..UTF-8", "ru", "RU", ".UTF-8", none},
      {"ru__RU", "ru", "_RU", none, none},
      {"ru_", "ru_", none, none, none},
      {"ru_RU.", "ru", "RU.", none, none},
      {"_a", "", "a", none, none},
      {"en_US@a.b", "en", "US", none, "a.b"},
      {"ru_RU\n", "ru", "RU", none, none},
      {"ru_RU\r", "ru", "RU\r", none, none},
  };
  for (const auto& row : rows) {
    auto locale = Locale::from_string(row.text);
    ASSERT_TRUE(locale) << row.text;
    EXPECT_EQ(locale->language, row.language) << row.text;
    EXPECT_EQ(locale->territory, row.territory) << row.text;
    EXPECT_EQ(locale->codeset, row.codeset) << row.text;
    EXPECT_EQ(locale->modifier, row.modifier) << row.text;
  }
  for (const std::string text : {"ru\n_RU", "ru_RU\n\n", "\nru"})
    EXPECT_FALSE(Locale::from_string(text)) << text;
}

TEST(Locale, LanguageAndTerritory) {
  EXPECT_EQ(SystemLocaleSetting::additional_locale.language_and_territory(), "en_US");
  EXPECT_EQ(SystemLocaleSetting::additional_locale.codeset, "UTF-8");
  EXPECT_EQ(Locale::from_string("sr_RS@latin")->language_and_territory(), "sr_RS");
  // An empty territory is treated like a missing one, so no dangling underscore is left behind.
  EXPECT_EQ(Locale("ru", "").language_and_territory(), "ru");
  EXPECT_EQ(Locale("ru", std::nullopt).language_and_territory(), "ru");
}

TEST(Locale, PlainLocaleNames) {
  for (const std::string name : {"ru", "ru_RU", "en_US.UTF-8", "sr_RS@latin", "ast_ES"})
    EXPECT_TRUE(is_plain_locale_name(name)) << name;
  // A language is two or three letters, as glibc's locale names have it.
  for (const std::string name :
       {"", "../../etc/passwd", "ru_RU/..", "r", "ru RU", "ru_RU\n", "abcd", "abcd_RU"})
    EXPECT_FALSE(is_plain_locale_name(name)) << name;
  // The limit is 64 characters in total: "ru_RU@" has 6, so 58 more are accepted and 59 are not.
  EXPECT_TRUE(is_plain_locale_name("ru_RU@" + std::string(58, 'a')));
  EXPECT_FALSE(is_plain_locale_name("ru_RU@" + std::string(59, 'a')));
  EXPECT_FALSE(is_plain_locale_name("ru_RU." + std::string(50000, 'a')));
}

TEST(SystemLocaleSetting, SelectionAndItsTextForms) {
  // The country "XX" is listed with no locales, which differs from a country that is not listed:
  // "DE" below falls back to the default locale.
  SystemLocaleSetting setting({"ru_RU", "en_US"}, "ru_RU", {{"XX", {}}});
  EXPECT_EQ(setting.selected, Strings{"ru_RU"});
  EXPECT_TRUE(setting.is_valid());
  EXPECT_EQ(setting.country_locales("DE"), Strings{"ru_RU"});

  // An empty selection is a valid choice and gives empty lists and an empty log text, unlike the
  // unset one at the end.
  setting.select_default_for_country("XX");
  EXPECT_TRUE(setting.is_valid());
  EXPECT_TRUE(setting.selected_locales_with_codeset().empty());
  {
    tevra_test::LogSpy spy;
    setting.log_selected();
    EXPECT_EQ(spy.lines(), Strings{"Selected system locales are \"\""});
  }

  setting.selected = Strings{"ru_RU", "en_US.UTF-8"};
  // The codeset is appended to each name as it stands, without looking for one already there.
  EXPECT_EQ(setting.selected_locales_with_codeset(), (Strings{"ru_RU.UTF-8", "en_US.UTF-8.UTF-8"}));
  EXPECT_EQ(setting.selected_locales_with_codeset_and_charset(),
            (Strings{"ru_RU.UTF-8 UTF-8", "en_US.UTF-8.UTF-8 UTF-8"}));

  // With no selection at all the setting is invalid, and using it throws instead of passing for an
  // empty list.
  setting.selected.reset();
  EXPECT_FALSE(setting.is_valid());
  EXPECT_THROW(setting.selected_locales_with_codeset(), std::logic_error);
  EXPECT_THROW(setting.log_selected(), std::logic_error);
}
