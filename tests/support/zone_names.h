// The location name ICU gives a zone on its own, through its plain display
// name call: what the zone lists of both front ends are compared with.
#pragma once

#include <memory>
#include <string>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tevra_test {

inline std::string icu_location(const std::string& zone, const std::string& language) {
  std::unique_ptr<icu::TimeZone> tz(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  icu::UnicodeString name;
  tz->getDisplayName(false, icu::TimeZone::GENERIC_LOCATION, icu::Locale(language.c_str()), name);
  std::string text;
  return name.toUTF8String(text);
}

}  // namespace tevra_test
