// The library libtevra_installer_icu: the core's uses of ICU behind the
// table of core/icu_functions.h.
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tzfmt.h>
#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "core/icu_functions.h"

namespace tevra_installer {
namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ICU answers any name, echoing what it does not know; a locale counts as
// known when ICU has a name for its language.
bool known_locale(const std::string& name, icu::Locale& locale) {
  if (name.empty() || name.find('\0') != std::string::npos)
    return false;
  locale = icu::Locale::createCanonical(name.c_str());
  if (locale.isBogus() || *locale.getLanguage() == '\0')
    return false;
  UErrorCode status = U_ZERO_ERROR;
  UChar buffer[256];
  uloc_getDisplayLanguage(locale.getLanguage(), "en", buffer, 256, &status);
  return !U_FAILURE(status) && status != U_USING_DEFAULT_WARNING;
}

bool is_known_locale(const std::string& name) {
  icu::Locale locale;
  return known_locale(name, locale);
}

// Removes every white-space-led parenthesised part, from the white space
// before an opening parenthesis to the last closing one on the same line.
icu::UnicodeString without_parentheses(const icu::UnicodeString& name, bool (*is_space)(char32_t)) {
  std::vector<UChar32> cps;
  for (std::int32_t i = 0; i < name.length(); i = name.moveIndex32(i, 1)) {
    cps.push_back(name.char32At(i));
  }
  const std::size_t n = cps.size();
  icu::UnicodeString out;
  std::size_t pos = 0;
  for (std::size_t start = 0; start < n; ++start) {
    std::size_t open = start;
    while (open < n && is_space(static_cast<char32_t>(cps[open])))
      ++open;
    if (open >= n || cps[open] != U'(')
      continue;
    std::size_t close = n;
    for (std::size_t k = open + 1; k < n && cps[k] != U'\n'; ++k) {
      if (cps[k] == U')')
        close = k;
    }
    if (close == n)
      continue;
    for (std::size_t k = pos; k < start; ++k)
      out.append(cps[k]);
    pos = close + 1;
    start = close;
  }
  for (std::size_t k = pos; k < n; ++k)
    out.append(cps[k]);
  return out;
}

std::string locale_name(const std::string& locale, const std::string& in_locale,
                        bool drop_parenthesised, bool (*is_space)(char32_t)) {
  icu::Locale shown;
  icu::Locale language;
  known_locale(locale, shown);
  known_locale(in_locale, language);
  icu::UnicodeString name;
  shown.getDisplayName(language, name);
  if (drop_parenthesised)
    name = without_parentheses(name, is_space);
  if (name.countChar32() <= 2)
    return utf8(name);
  const std::int32_t head_end = name.moveIndex32(0, 1);
  icu::UnicodeString head(name, 0, head_end);
  head.toUpper(icu::Locale::getRoot());
  return utf8(head) + utf8(icu::UnicodeString(name, head_end));
}

// ICU turns a name it does not hold into "Etc/Unknown" without an error, and
// takes custom offsets such as "GMT+03:00" that no zone data holds.
bool is_known_timezone(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  UBool is_system_zone = false;
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(name), canonical, is_system_zone,
                                status);
  return U_SUCCESS(status) && is_system_zone && utf8(canonical) != UCAL_UNKNOWN_ZONE_ID;
}

std::vector<std::string> canonical_timezones(std::string& error) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createTimeZoneIDEnumeration(
      UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
  if (U_FAILURE(status) || !ids) {
    error = u_errorName(status);
    return {};
  }
  std::vector<std::string> names;
  while (const icu::UnicodeString* id = ids->snext(status)) {
    if (U_FAILURE(status))
      break;
    names.push_back(utf8(*id));
  }
  return names;
}

void* new_zone_names(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZoneFormat> format(
      icu::TimeZoneFormat::createInstance(icu::Locale(locale.c_str()), status));
  return U_FAILURE(status) ? nullptr : format.release();
}

void delete_zone_names(void* names) {
  delete static_cast<icu::TimeZoneFormat*>(names);
}

std::string zone_name(const void* names, const std::string& zone) {
  const auto* format = static_cast<const icu::TimeZoneFormat*>(names);
  std::unique_ptr<icu::TimeZone> tz(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  icu::UnicodeString name;
  UTimeZoneFormatTimeType type = UTZFMT_TIME_TYPE_UNKNOWN;
  format->format(UTZFMT_STYLE_GENERIC_LOCATION, *tz, icu::Calendar::getNow(), name, &type);
  // The fall-back to the GMT offset may name summer time; the standard
  // offset is the one wanted.
  if (type == UTZFMT_TIME_TYPE_DAYLIGHT) {
    UErrorCode status = U_ZERO_ERROR;
    name.remove();
    format->formatOffsetLocalizedGMT(tz->getRawOffset(), name, status);
  }
  return utf8(name);
}

void* new_zone(const std::string& name) {
  return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name));
}

void delete_zone(void* zone) {
  delete static_cast<icu::TimeZone*>(zone);
}

bool zone_fields(const void* zone, std::int64_t epoch_ms, int fields[8]) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
      *static_cast<const icu::TimeZone*>(zone), icu::Locale::getRoot(), status));
  if (U_FAILURE(status))
    return false;
  calendar->setTime(static_cast<UDate>(epoch_ms), status);
  const UCalendarDateFields wanted[] = {UCAL_YEAR,   UCAL_MONTH,  UCAL_DATE,       UCAL_HOUR_OF_DAY,
                                        UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND};
  for (int i = 0; i < 7; ++i)
    fields[i] = calendar->get(wanted[i], status);
  fields[1] += 1;
  fields[7] = calendar->get(UCAL_ZONE_OFFSET, status) + calendar->get(UCAL_DST_OFFSET, status);
  return !U_FAILURE(status);
}

bool zone_offset_now(const void* zone, int& offset_ms) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t dst = 0;
  static_cast<const icu::TimeZone*>(zone)->getOffset(icu::Calendar::getNow(), false, raw, dst,
                                                     status);
  offset_ms = raw + dst;
  return !U_FAILURE(status);
}

void* new_decoder(const std::string& charset, std::string& error) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status)) {
    error = "unknown charset " + charset;
    return nullptr;
  }
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    error = "unusable charset " + charset;
    return nullptr;
  }
  return converter;
}

void delete_decoder(void* decoder) {
  ucnv_close(static_cast<UConverter*>(decoder));
}

bool decode(void* decoder, std::string_view bytes, std::string& out) {
  auto* converter = static_cast<UConverter*>(decoder);
  ucnv_resetToUnicode(converter);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter, status);
  if (U_FAILURE(status))
    return false;
  out.clear();
  text.toUTF8String(out);
  return true;
}

int decimal_digit_value(char32_t cp) {
  if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER)
    return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

constexpr IcuFunctions kFunctions{
    .is_known_locale = is_known_locale,
    .locale_name = locale_name,
    .is_known_timezone = is_known_timezone,
    .canonical_timezones = canonical_timezones,
    .new_zone_names = new_zone_names,
    .delete_zone_names = delete_zone_names,
    .zone_name = zone_name,
    .new_zone = new_zone,
    .delete_zone = delete_zone,
    .zone_fields = zone_fields,
    .zone_offset_now = zone_offset_now,
    .new_decoder = new_decoder,
    .delete_decoder = delete_decoder,
    .decode = decode,
    .decimal_digit_value = decimal_digit_value,
};

}  // namespace
}  // namespace tevra_installer

extern "C" __attribute__((visibility("default"))) const tevra_installer::IcuFunctions*
tevra_installer_icu_functions() {
  return &tevra_installer::kFunctions;
}
