// A program of the core starts without ICU's libraries and loads them the
// first time it needs a name from them; a UTF-8 catalogue needs none.
#include <link.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/mo_catalog.h"
#include "core/number_text.h"
#include "core/settings/timezone.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

bool icu_loaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (std::filesystem::path(name).filename().string().starts_with("libicu"))
          *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

// A catalogue of one UTF-8 entry, "Hello" -> "Привет", in the file format
// written by hand: header, the two string tables, then the strings.
std::string utf8_catalogue() {
  const std::string header = "Content-Type: text/plain; charset=UTF-8\n";
  const std::string ids[] = {"", "Hello"};
  const std::string texts[] = {header, "Привет"};
  auto word = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::uint32_t count = 2;
  const std::uint32_t ids_at = 28;
  const std::uint32_t texts_at = ids_at + 8 * count;
  std::uint32_t data_at = texts_at + 8 * count;
  std::string tables;
  std::string data;
  for (const auto* list : {ids, texts}) {
    for (std::uint32_t i = 0; i < count; ++i) {
      tables += word(static_cast<std::uint32_t>(list[i].size())) + word(data_at);
      data += list[i] + '\0';
      data_at += static_cast<std::uint32_t>(list[i].size()) + 1;
    }
  }
  return word(0x950412de) + word(0) + word(count) + word(ids_at) + word(texts_at) + word(0) +
         word(0) + tables + data;
}

TEST(IcuLoadingTest, IcuIsLoadedOnlyWhenANameNeedsIt) {
  ASSERT_FALSE(icu_loaded()) << "ICU was loaded at start";

  const MoCatalog catalog = MoCatalog::parse(utf8_catalogue());
  ASSERT_NE(catalog.find("Hello"), nullptr);
  EXPECT_EQ(*catalog.find("Hello"), "Привет");
  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_FALSE(icu_loaded()) << "a UTF-8 catalogue or an ASCII digit loaded ICU";

  EXPECT_EQ(Translator::locale_name("ru_RU", "en_US"), "Russian");
  EXPECT_TRUE(icu_loaded());
  // What ICU answers reaches the callers as before.
  EXPECT_EQ(decimal_digit_value(U'\u0667'), 7);  // ARABIC-INDIC DIGIT SEVEN
  EXPECT_TRUE(is_known_timezone("Europe/Moscow"));
  EXPECT_FALSE(is_known_timezone("Mars/Olympus"));
  EXPECT_EQ(Zone("Europe/Moscow").utc_offset_now(), 3 * 3600);
  EXPECT_THROW(Translator::locale_name("zz_ZZ", "en_US"), std::invalid_argument);
}

}  // namespace
}  // namespace tevra_installer
