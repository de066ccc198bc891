#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tevra_installer {

// The text in the installer language, or the text itself when the installed
// catalogue has no entry. The empty text is returned as it is. Never throws.
std::string translate(std::string_view text);

// Marks a text that is stored untranslated and translated when shown.
inline std::string deferredtr(std::string_view text) {
  return std::string(text);
}

// Translates a text with named placeholders and fills them:
//   translate_format("Invalid mountpoint {mountpoint}", fmt::arg("mountpoint", m))
// A translation that does not format falls back to the text itself.
template <typename... Args>
std::string translate_format(std::string_view text, const Args&... args) {
  const std::string translated = translate(text);
  try {
    return fmt::format(fmt::runtime(translated), args...);
  } catch (const fmt::format_error&) {
    return fmt::format(fmt::runtime(text), args...);
  }
}

// A text for a person kept untranslated, with the values of its named
// placeholders, so that it can be shown in whichever language is current
// when it is shown. A placeholder may stand for a text for a person itself
// (the reason inside a refusal): that text is translated with the one
// around it, so that neither is shown in another language.
//   DeferredText{deferredtr("Refused: {reason}"), {}, {{"reason", inner}}}
struct NamedText;
struct DeferredText {
  std::string text;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<NamedText> texts;
};
// A placeholder's name and the text it stands for. Not a std::pair: clang
// asks, while it makes the pair of a DeferredText, whether a DeferredText
// can be made from "{}", which needs that very pair whole, and refuses it.
struct NamedText {
  std::string name;
  DeferredText text;
};

// The text translated, its placeholders filled; a translation that does not
// format falls back to the text itself. A text without values is translated
// as it is.
std::string translate(const DeferredText& text);

// The text with its placeholders filled, untranslated: what the log shows.
std::string filled(const DeferredText& text);

// The C library's text for an error number, kept for translation: the
// errors a file, a folder or a lock commonly meets (ENOENT, EACCES, ELOOP...)
// are in the catalogue, worded as the C library words them; any other is the
// C library's own text, shown as it is.
DeferredText errno_text(int error);

// An error a person reads: what() is the English text, for the log; text()
// is the same text, shown in whichever language is current when shown.
//   throw TranslatableError({deferredtr("Disk {disk} is too small"), {{"disk", path}}});
class TranslatableError : public std::runtime_error {
 public:
  explicit TranslatableError(DeferredText text);
  const DeferredText& text() const { return text_; }

 private:
  DeferredText text_;
};

// The message of an error kept for translation: a TranslatableError's text;
// any other error's what(), to be looked up whole.
DeferredText deferred_message(const std::exception& error);

// The message of an error in the installer language: a TranslatableError's
// text translated and filled; any other error's what() looked up whole.
std::string translated_message(const std::exception& error);

// A text whose comment blocks (runs of lines that start with "# ") are shown
// in the installer language: each block is translated as one text, its lines
// joined by line feeds, and each line of the translation becomes a comment
// line again. Every other line stays as it is.
std::string translate_comments(std::string_view text);

// The location names of time zones in one language: "Germany Time" for a
// country with one zone, "Los Angeles Time" where a country has several.
// One formatter serves every name; ICU's TimeZone::getDisplayName would
// build one per call.
class TimezoneNames {
 public:
  // A language the locale data does not know gives ICU's root names.
  explicit TimezoneNames(const std::string& locale);
  // Throws std::invalid_argument for a language the locale data does not know.
  static TimezoneNames of_known_language(const std::string& locale);
  TimezoneNames(TimezoneNames&&) noexcept;
  ~TimezoneNames();

  // The name of a zone the time-zone data holds; where the data has no place
  // for it, its standard offset from GMT.
  std::string operator()(const std::string& zone) const;

 private:
  struct Deleter {
    void operator()(void* names) const;
  };
  std::unique_ptr<void, Deleter> format_;
};

// The installer language and display names of locales and time zones.
class Translator {
 public:
  Translator() = delete;

  // The folder of the message catalogues (data folder "translations"), in
  // the layout <path>/<locale>/LC_MESSAGES/tevra_installer.mo.
  static std::filesystem::path path();
  // The locale whose catalogue is installed at first use: "en_US".
  static std::string locale();

  // Installs the catalogue of the locale for every later translation, on all
  // threads. "ru_RU.UTF-8" tries ru_RU.UTF-8, ru_RU.utf8, ru_RU, ru.UTF-8,
  // ru.utf8 and ru, and a text missing from one catalogue found is looked up
  // in the next. No catalogue means texts come out as written. A catalogue
  // that cannot be read throws and leaves the previous one installed.
  static void change_locale(const std::string& locale);
  // The locale change_locale installed last, else locale(): the installer
  // language, which the programs the installer runs may speak too.
  static std::string current_locale();

  // The display name of `locale` in the language of `in_locale`, first letter
  // upper-cased; "en_US" and "ru_RU" lose their territory. Throws
  // std::invalid_argument for a locale whose language is unknown.
  static std::string locale_name(const std::string& locale, const std::string& in_locale);
  // The location name of an IANA zone (see TimezoneNames). Throws
  // std::invalid_argument for a zone the time-zone data does not hold or an
  // unknown locale.
  static std::string timezone_name(const std::string& timezone, const std::string& in_locale);

  // Back to the state before first use (test fixtures): the next use reads
  // the catalogue folder again and installs the "en_US" catalogue.
  static void reset();
};

}  // namespace tevra_installer
