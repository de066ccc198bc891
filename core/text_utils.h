#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text helpers with the semantics the installer's texts follow: Unicode white
// space as a whole (not only ASCII), and bytes that are not valid UTF-8 kept
// visible as \xNN escapes instead of being dropped.
namespace tevra_installer {

// True for the code points Unicode treats as white space, including the
// separators U+001C..U+001F, U+0085 and U+00A0.
bool is_unicode_space(char32_t cp);

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string strip(std::string_view text);

// Splits at runs of Unicode white space; no empty items.
std::vector<std::string> split_whitespace(std::string_view text);

// Decodes bytes as UTF-8; each byte that is not part of a valid sequence
// becomes the four characters \xNN (lower-case hex).
std::string decode_utf8_escaped(std::string_view bytes);

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Joins items with a separator.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Lower-cases the ASCII letters; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Whether the text has the form of a locale name, "ll[_TT][.codeset][@modifier]"
// ("ru_RU.UTF-8"), and so can safely become part of a file name.
bool looks_like_locale(std::string_view text);

}  // namespace tevra_installer
