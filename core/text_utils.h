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

// One byte of white space as the patterns that read program output take it:
// the blank, tab to carriage return, and the separators 0x1C to 0x1F.
bool is_pattern_space(char c);

// True when the text holds an ASCII control character (below the blank, or
// DEL): a byte that may end or break a line of a file.
bool has_control_character(std::string_view text);

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string strip(std::string_view text);

// Splits at runs of Unicode white space; no empty items.
std::vector<std::string> split_whitespace(std::string_view text);
// Splits at each separator, keeping empty items: "a::b" gives "a", "", "b".
std::vector<std::string> split(std::string_view text, char separator);

// Decodes bytes as UTF-8; each byte that is not part of a valid sequence
// becomes the four characters \xNN (lower-case hex).
std::string decode_utf8_escaped(std::string_view bytes);

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Decodes the UTF-8 code point at `pos` and advances `pos`; a byte that does
// not start a valid sequence is returned as U+FFFD and counts one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Splits a byte stream, fed in pieces, into lines ending at LF, CR or CR LF;
// the terminators are dropped, and finish() hands on an unterminated rest.
class LineSplitter {
 public:
  template <typename OnLine>
  void feed(std::string_view data, OnLine&& on_line) {
    for (char c : data) {
      if (after_cr_ && c == '\n') {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      if (c == '\n' || c == '\r') {
        std::string line;
        line.swap(pending_);
        on_line(line);
      } else {
        pending_ += c;
      }
    }
  }

  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (pending_.empty())
      return;
    std::string line;
    line.swap(pending_);
    on_line(line);
  }

 private:
  std::string pending_;
  bool after_cr_ = false;
};

// The lines of a text as LineSplitter finds them, without terminators.
std::vector<std::string> split_lines(std::string_view text);
// The same lines, each kept with a single LF terminator; the last line has
// none when the text does not end with a line break.
std::vector<std::string> split_lines_keepends(std::string_view text);

// The lines of a text split at every line boundary Unicode knows: LF, CR,
// CR LF, VT, FF, 0x1C to 0x1E, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
// A break at the very end adds no empty line; an empty text has no lines.
std::vector<std::string> split_lines_universal(std::string_view text);

// Decodes UTF-8 into code points; each byte that is not part of a valid
// sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Encodes code points as UTF-8; a value that is no code point becomes U+FFFD.
std::string encode_utf8(std::u32string_view text);

// Joins items with a separator.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Lower-cases the ASCII letters; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// The text with each "%xx" escape of an address turned into its byte; a "%"
// not followed by two hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view text);

// The longest locale name the installer takes; real ones are under 20.
inline constexpr std::size_t kMaxLocaleNameLength = 64;

// Whether the text has the form of a locale name, "ll[_TT][.codeset][@modifier]"
// ("ru_RU.UTF-8"), at most kMaxLocaleNameLength long, and so can safely become
// part of a file name.
bool looks_like_locale(std::string_view text);

}  // namespace tevra_installer
