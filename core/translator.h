#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tevra_installer {

// The text in the installer language, or the text itself when the installed
// catalogue has no entry. The empty text is returned as it is. Never throws.
std::string translate(std::string_view text);

// Marks a text that is stored untranslated and translated when shown.
inline std::string deferredtr(std::string_view text) { return std::string(text); }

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

// The installer language and display names of locales and time zones.
class Translator {
 public:
  Translator() = delete;

  // The folder of the message catalogues (data folder "translations").
  static std::filesystem::path path();
  // The locale installed at start.
  static std::string locale();

  // Installs the catalogue of the locale ("ru_RU" falls back to "ru"); no
  // catalogue means texts come out as written. A damaged catalogue throws and
  // leaves the previous one installed.
  static void change_locale(const std::string& locale);

  static std::string locale_name(const std::string& locale, const std::string& in_locale);
  static std::string timezone_name(const std::string& timezone, const std::string& in_locale);
};

}  // namespace tevra_installer
