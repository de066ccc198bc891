#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "core/mo_catalog.h"
#include "core/translator.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::read_text;
using tevra_test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string po_file(const std::string& entries, const std::string& charset = "UTF-8") {
  return "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=" + charset +
         "\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n" + entries;
}

std::string entry(const std::string& original, const std::string& translation) {
  return "msgid \"" + original + "\"\nmsgstr \"" + translation + "\"\n\n";
}

void msgfmt(const fs::path& po, const fs::path& mo, const std::string& endianness = "little") {
  fs::create_directories(mo.parent_path());
  auto result =
      run_command({"msgfmt", "--endianness=" + endianness, "-o", mo.string(), po.string()},
                  {.enable_logging = false, .expect_success = false});
  ASSERT_TRUE(result.is_success()) << "msgfmt failed for " << po;
}

// A data folder of its own with the catalogues a test compiles into it.
class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_.emplace("TEVRA_INSTALLER_DATA_DIR", data_.path().string());
    Translator::reset();
  }

  void TearDown() override {
    data_dir_.reset();
    Translator::reset();
  }

  fs::path catalogue_file(const std::string& locale) const {
    return data_ / "translations" / locale / "LC_MESSAGES" / "tevra_installer.mo";
  }

  void add_catalogue(const std::string& locale, const std::string& entries) {
    msgfmt(data_.write("po/" + locale + ".po", po_file(entries)), catalogue_file(locale));
  }

  TempDir data_;
  std::optional<tevra_test::ScopedEnv> data_dir_;
};

TEST_F(TranslatorTest, StartsWithTheEnUsCatalogueFromTheDataFolder) {
  add_catalogue("en_US", entry("Disk", "Disk drive"));
  EXPECT_EQ(Translator::path(), data_ / "translations");
  EXPECT_EQ(Translator::locale(), "en_US");
  EXPECT_EQ(translate("Disk"), "Disk drive");
  EXPECT_EQ(translate("Partition"), "Partition");
}

TEST_F(TranslatorTest, MoreSpecificCataloguesFallBackPerText) {
  add_catalogue("ru_RU", entry("Disk", "Диск RU"));
  add_catalogue("ru", entry("Disk", "Диск") + entry("Error", "Ошибка"));

  for (const char* locale : {"ru_RU", "ru_RU.UTF-8@mod"}) {
    SCOPED_TRACE(locale);
    Translator::change_locale(locale);
    EXPECT_EQ(translate("Disk"), "Диск RU");
    EXPECT_EQ(translate("Error"), "Ошибка");  // missing in ru_RU, found in ru
    EXPECT_EQ(translate("Partition"), "Partition");
  }
  Translator::change_locale("ru");
  EXPECT_EQ(translate("Disk"), "Диск");
}

TEST_F(TranslatorTest, FindsCatalogueUnderTheNormalizedCodeset) {
  add_catalogue("ru_RU.utf8", entry("Disk", "Диск"));
  Translator::change_locale("ru_RU.UTF-8");
  EXPECT_EQ(translate("Disk"), "Диск");
}

TEST_F(TranslatorTest, EmptyTextIsNeverLookedUp) {
  add_catalogue("ru", entry("Disk", "Диск"));
  Translator::change_locale("ru");
  EXPECT_EQ(translate("Disk"), "Диск");
  // The catalogue holds its header under the empty text.
  EXPECT_EQ(translate(""), "");
}

TEST_F(TranslatorTest, NoCatalogueGivesTextsAsWritten) {
  add_catalogue("ru", entry("Disk", "Диск"));
  msgfmt(data_ / "po/ru.po", data_ / "outside" / "LC_MESSAGES" / "tevra_installer.mo");

  for (const char* locale : {"de_DE", "", "../outside", "_RU"}) {
    SCOPED_TRACE(locale);
    Translator::change_locale("ru");
    ASSERT_EQ(translate("Disk"), "Диск");
    Translator::change_locale(locale);
    EXPECT_EQ(translate("Disk"), "Disk");
  }
}

TEST_F(TranslatorTest, DamagedCatalogueThrowsAndKeepsThePreviousOne) {
  add_catalogue("ru", entry("Disk", "Диск"));
  Translator::change_locale("ru");

  data_.write("translations/de/LC_MESSAGES/tevra_installer.mo", "not a catalogue");
  EXPECT_THROW(Translator::change_locale("de_DE"), MoFormatError);
  EXPECT_EQ(translate("Disk"), "Диск");

  // A found catalogue that is not a file is not a missing one either.
  fs::create_directories(catalogue_file("fr"));
  EXPECT_ANY_THROW(Translator::change_locale("fr"));
  EXPECT_EQ(translate("Disk"), "Диск");
}

TEST_F(TranslatorTest, DamagedStartCatalogueLeavesTextsAsWritten) {
  data_.write("translations/en_US/LC_MESSAGES/tevra_installer.mo", "garbage");
  {
    tevra_test::LogSpy log;
    EXPECT_EQ(translate("Disk"), "Disk");
    EXPECT_THAT(log.lines(), ::testing::ElementsAre(::testing::HasSubstr("en_US")));
  }
  add_catalogue("ru", entry("Disk", "Диск"));
  Translator::change_locale("ru");
  EXPECT_EQ(translate("Disk"), "Диск");
}

TEST_F(TranslatorTest, TranslationThatDoesNotFormatFallsBackToTheText) {
  add_catalogue("ru", entry("Size {size}", "Размер {размер}") +
                          entry("Invalid mountpoint {mountpoint}", "Неверная точка {mountpoint}"));
  Translator::change_locale("ru");
  EXPECT_EQ(translate_format("Size {size}", fmt::arg("size", 5)), "Size 5");
  EXPECT_EQ(translate_format("Invalid mountpoint {mountpoint}", fmt::arg("mountpoint", "x")),
            "Неверная точка x");
}

// The data folder wins: the build's catalogues are not mixed into one that
// has a catalogue of its own for the locale.
TEST_F(TranslatorTest, DataFolderCatalogueIsNotMixedWithTheBuildOnes) {
  add_catalogue("ru", entry("Disk", "Диск"));
  Translator::change_locale("ru_RU");
  EXPECT_EQ(translate("Error in block"), "Error in block");
}

TEST_F(TranslatorTest, TranslationRacingLocaleChangeUsesOneCatalogue) {
  add_catalogue("ru", entry("Disk", "Диск"));
  add_catalogue("de", entry("Disk", "Platte"));
  Translator::change_locale("ru");

  std::atomic<int> unexpected{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const std::string text = translate("Disk");
        if (text != "Диск" && text != "Platte")
          ++unexpected;
      }
    });
  }
  for (int i = 0; i < 200; ++i)
    Translator::change_locale(i % 2 ? "ru_RU" : "de_DE");
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(unexpected.load(), 0);
}

// Runs against the data folder the test environment names (the source tree),
// so the shipped catalogue comes from the build.
TEST(ShippedCatalogueTest, RussianTranslatesUserTexts) {
  Translator::reset();
  Translator::change_locale("ru_RU");
  EXPECT_EQ(translate("Error in block"), "Ошибка в блоке");
  EXPECT_EQ(translate_format("Invalid mountpoint \"{mountpoint}\"", fmt::arg("mountpoint", "/x")),
            "Недопустимая точка монтирования \"/x\"");
  Translator::reset();
  EXPECT_EQ(translate("Error in block"), "Error in block");
}

// The errors a file or a lock commonly meets keep the C library's words, and
// are shown in the installer's language; any other stays as the C library
// words it.
TEST(ShippedCatalogueTest, CommonErrorNumbersAreShownInTheInstallersLanguage) {
  Translator::reset();
  Translator::change_locale("ru_RU");
  for (const int error : {EPERM, ENOENT, EIO, ENOMEM, EACCES, EEXIST, ENOTDIR, EISDIR, ENFILE,
                          EMFILE, ENOSPC, EROFS, ENAMETOOLONG, ENOLCK, ELOOP, EDQUOT}) {
    const DeferredText text = errno_text(error);
    EXPECT_EQ(text.text, std::generic_category().message(error));
    EXPECT_NE(translate(text), text.text) << text.text;
  }
  EXPECT_EQ(translate(errno_text(EXDEV)), std::generic_category().message(EXDEV));
  Translator::reset();
}

TEST(LocaleNameTest, DisplayNames) {
  struct Case {
    const char* locale;
    const char* in_locale;
    const char* name;
  };
  for (const Case& c : {
           Case{"en_US", "en_US", "English"},
           Case{"ru_RU", "ru_RU", "Русский"},
           Case{"ru_RU", "en_US", "Russian"},
           Case{"de_DE", "ru_RU", "Немецкий (Германия)"},
           Case{"en_US.UTF-8", "en_US", "English (United States)"},
           Case{"ru_RU", "ru_RU.UTF-8", "Русский"},
       }) {
    EXPECT_EQ(Translator::locale_name(c.locale, c.in_locale), c.name)
        << c.locale << " in " << c.in_locale;
  }
}

TEST(LocaleNameTest, UnknownLocaleThrows) {
  for (const auto& [locale, in_locale] :
       std::vector<std::pair<std::string, std::string>>{{"xx_YY", "en_US"},
                                                        {"en_US", "zz_ZZ"},
                                                        {"", "en_US"},
                                                        {"en_US", ""},
                                                        {"_RU", "en_US"}}) {
    EXPECT_THROW(Translator::locale_name(locale, in_locale), std::invalid_argument)
        << locale << " in " << in_locale;
  }
}

TEST(TimezoneNameTest, ShortGenericNameOfKnownZones) {
  EXPECT_FALSE(Translator::timezone_name("Europe/Moscow", "ru_RU").empty());
  for (const char* zone : {"Bad/Zone", "", "Etc/Unknown", "GMT+03:00"}) {
    EXPECT_THROW(Translator::timezone_name(zone, "ru_RU"), std::invalid_argument) << zone;
  }
  EXPECT_THROW(Translator::timezone_name("Europe/Moscow", "xx"), std::invalid_argument);
}

// --- Compiled catalogue reader ---------------------------------------------

class MoCatalogTest : public ::testing::Test {
 protected:
  MoCatalog compile(const std::string& po, const std::string& endianness = "little") {
    const fs::path mo = dir_ / ("out-" + endianness + ".mo");
    msgfmt(dir_.write("in.po", po), mo, endianness);
    return MoCatalog::load(mo);
  }

  TempDir dir_;
};

TEST_F(MoCatalogTest, ReadsBothByteOrders) {
  const std::string po = po_file(entry("Disk", "Диск") + entry("Untranslated", "") +
                                 "msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Открыть\"\n\n"
                                 "msgid \"file\"\nmsgid_plural \"files\"\n"
                                 "msgstr[0] \"файл\"\nmsgstr[1] \"файла\"\n\n");
  for (const char* endianness : {"little", "big"}) {
    SCOPED_TRACE(endianness);
    const MoCatalog catalog = compile(po, endianness);
    ASSERT_NE(catalog.find("Disk"), nullptr);
    EXPECT_EQ(*catalog.find("Disk"), "Диск");
    ASSERT_NE(catalog.find("file"), nullptr);
    EXPECT_EQ(*catalog.find("file"), "файл");
    EXPECT_EQ(catalog.find("files"), nullptr);
    EXPECT_EQ(catalog.find("Open"), nullptr);  // only with its context
    EXPECT_EQ(catalog.find("Untranslated"), nullptr);
    EXPECT_EQ(catalog.find(""), nullptr);
  }
}

TEST_F(MoCatalogTest, DecodesTheDeclaredCharset) {
  // "Привет" in KOI8-R and in UTF-8 under the spellings catalogues use.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4"},
      {"UTF-8", "Привет"},
      {"utf8", "Привет"},
  };
  for (const auto& [charset, text] : cases) {
    const MoCatalog catalog = compile(po_file(entry("Hello", text), charset));
    ASSERT_NE(catalog.find("Hello"), nullptr) << charset;
    EXPECT_EQ(*catalog.find("Hello"), "Привет") << charset;
  }
}

TEST_F(MoCatalogTest, RejectsDamagedCatalogues) {
  const std::string good = [&] {
    compile(po_file(entry("Disk", "Диск")));
    return read_text(dir_ / "out-little.mo");
  }();
  ASSERT_NO_THROW(MoCatalog::parse(good));

  auto patched = [&](std::size_t offset, const std::string& bytes) {
    std::string copy = good;
    copy.replace(offset, bytes.size(), bytes);
    return copy;
  };
  auto word = [&](std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(good[offset + i]);
    return std::size_t{v};
  };
  // Entry 0 is the header, entry 1 "Disk"; each entry is a length and an offset.
  const std::size_t disk_offset_field = word(12) + 8 + 4;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"bad magic", patched(0, "\x12\x34\x56\x78")},
      {"header only", good.substr(0, 28)},
      {"truncated strings", good.substr(0, good.size() - 10)},
      {"revision 2", patched(6, std::string("\x02\x00", 2))},
      {"table outside", patched(12, "\xff\xff\xff\x00")},
      {"string outside", patched(disk_offset_field, "\xf0\xff\xff\xff")},
      {"invalid UTF-8", patched(good.find("Диск"), "\xff\xfe")},
      {"UTF-8 surrogate", patched(good.find("Диск"), "\xed\xa0\x80")},
      {"overlong UTF-8", patched(good.find("Диск"), "\xc0\xaf")},
      {"cut UTF-8 sequence", patched(good.find("Диск") + 7, "x")},
      {"unknown charset", patched(good.find("charset=UTF-8") + 8, "ZZZ-9")},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_THROW(MoCatalog::parse(bytes), MoFormatError) << name;
  }
  EXPECT_THROW(MoCatalog::load(dir_ / "missing.mo"), std::system_error);
}

}  // namespace
