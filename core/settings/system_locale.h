#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tevra_installer {

// A locale name taken apart: language, "_" territory, "." codeset,
// "@" modifier ("en_US.UTF-8@euro").
class Locale {
 public:
  Locale(std::string language, std::optional<std::string> territory,
         std::optional<std::string> codeset = std::string("UTF-8"),
         std::optional<std::string> modifier = std::nullopt);

  // "ru_RU" for ru_RU.UTF-8; the language alone without a territory.
  std::string language_and_territory() const;

  // Splits the name; each part after the language has at least one
  // character, and a part that is not there is absent (no codeset default).
  // Absent only for a text with a line feed anywhere but at its very end.
  static std::optional<Locale> from_string(const std::string& localestr);

  std::string language;
  std::optional<std::string> territory;
  std::optional<std::string> codeset;
  std::optional<std::string> modifier;
};

// True for a plain locale name such as "ru", "ru_RU", "en_US.UTF-8" or
// "sr_RS@latin", at most kMaxLocaleNameLength long: the only names that may
// become part of a file name.
bool is_plain_locale_name(const std::string& name);

// The locales the installed system is given. Names are language_territory
// ("ru_RU"); the formatting operations add the codeset.
class SystemLocaleSetting {
 public:
  // en_US, always selected after the system's own language in OEM mode.
  static const Locale additional_locale;

  // Selects the default alone.
  SystemLocaleSetting(std::vector<std::string> locales, std::string default_locale,
                      std::map<std::string, std::vector<std::string>> country_default);

  // The country's configured locales, or the default alone.
  std::vector<std::string> country_locales(const std::string& country) const;
  void select_default_for_country(const std::string& country);
  // "ru_RU.UTF-8" for each selected name. Throws std::logic_error when
  // nothing is selected.
  std::vector<std::string> selected_locales_with_codeset() const;
  // "ru_RU.UTF-8 UTF-8": lines of the C library's list of locales to generate.
  std::vector<std::string> selected_locales_with_codeset_and_charset() const;
  // A selection is present; an empty one counts.
  bool is_valid() const;
  void log_selected() const;

  std::vector<std::string> locales;
  // The configuration's "default".
  std::string default_locale;
  std::map<std::string, std::vector<std::string>> country_default;
  std::optional<std::vector<std::string>> selected;

 private:
  const std::vector<std::string>& present_selection() const;
};

}  // namespace tevra_installer
