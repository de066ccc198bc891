#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// What the core asks of ICU: names of languages and time zones, the zones'
// clocks, catalogue charsets and digits of other scripts. ICU's libraries are
// large and most programs of the core (the disk reading, the boot menu) need
// them late or never, so they live in a library of their own,
// libtevra_installer_icu, loaded the first time one of these is asked for.
// The table holds plain types only: the library needs nothing of the core.
struct IcuFunctions {
  // Whether ICU has a name for the locale's language.
  bool (*is_known_locale)(const std::string& name);
  // The display name of a known locale in the language of a known locale;
  // with drop_parenthesised, every white-space-led parenthesised part is
  // removed first (is_space tells the white space). The first letter is
  // upper-cased where the name has more than two.
  std::string (*locale_name)(const std::string& locale, const std::string& in_locale,
                             bool drop_parenthesised, bool (*is_space)(char32_t));
  // Whether the time-zone data holds the zone (not an alias of "unknown",
  // not a custom offset).
  bool (*is_known_timezone)(const std::string& name);
  // The canonical location zones, in the data's order; empty with an error
  // name in `error` when they cannot be listed.
  std::vector<std::string> (*canonical_timezones)(std::string& error);

  // A formatter of zone location names in a language; null when ICU cannot
  // make one.
  void* (*new_zone_names)(const std::string& locale);
  void (*delete_zone_names)(void* names);
  std::string (*zone_name)(const void* names, const std::string& zone);

  // A zone of the data, by name.
  void* (*new_zone)(const std::string& name);
  void (*delete_zone)(void* zone);
  // The zone's calendar fields at an instant in milliseconds since the
  // epoch: year, month (1-12), day, hour, minute, second, millisecond and the
  // offset east of UTC in milliseconds. False when ICU fails.
  bool (*zone_fields)(const void* zone, std::int64_t epoch_ms, int fields[8]);
  // The offset east of UTC in milliseconds now; false when ICU fails.
  bool (*zone_offset_now)(const void* zone, int& offset_ms);

  // A strict decoder from a charset: null with `error` set when the charset
  // is unknown or unusable.
  void* (*new_decoder)(const std::string& charset, std::string& error);
  void (*delete_decoder)(void* decoder);
  // The text in UTF-8; false when a byte is not valid in the charset.
  bool (*decode)(void* decoder, std::string_view bytes, std::string& out);

  // The value of a decimal digit of any script; -1 for other characters.
  int (*decimal_digit_value)(char32_t cp);
};

// The table, the library loaded at the first call. Throws std::runtime_error
// when the library cannot be loaded.
const IcuFunctions& icu_functions();

}  // namespace tevra_installer
