#include "cursesui/text.h"

#include <algorithm>
#include <cwchar>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text_utils.h"

namespace cursesui {
namespace {

// The width of a code point when the C library's locale cannot tell, for
// instance in the "C" locale that tests and pipes run in.
int unicode_width(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
    return 0;
  auto category = u_charType(static_cast<UChar32>(cp));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
    return 0;
  auto east_asian = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH);
  if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH)
    return 2;
  return 1;
}

}  // namespace

int char_width(char32_t cp) {
  if (cp < 0x80)
    return cp >= 0x20 && cp < 0x7F ? 1 : 0;
  int width = ::wcwidth(static_cast<wchar_t>(cp));
  return width >= 0 ? width : unicode_width(cp);
}

int display_width(std::string_view text) {
  int width = 0;
  for (char32_t cp : tevra_installer::decode_utf8(text))
    width += char_width(cp);
  return width;
}

std::string clip_to_width(std::string_view text, int columns) {
  std::u32string cps = tevra_installer::decode_utf8(text);
  int used = 0;
  size_t n = 0;
  for (; n < cps.size(); ++n) {
    int w = char_width(cps[n]);
    if (used + w > columns)
      break;
    used += w;
  }
  return tevra_installer::encode_utf8(std::u32string_view(cps).substr(0, n));
}

int text_length(std::string_view text) {
  return static_cast<int>(tevra_installer::decode_utf8(text).size());
}

std::string prepare_message(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t')
      out += ' ';
    else if (c != '\r')
      out += c;
  }
  return out;
}

std::vector<std::string> split_at_newlines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// A line that begins with blanks goes on at that indent when the indent
// leaves room for the text; the blanks of the indent are no place to break.
void wrap_one_line(const std::u32string& line, int width, std::vector<std::string>& out) {
  const size_t indent =
      line.find_first_not_of(U' ') == std::u32string::npos ? 0 : line.find_first_not_of(U' ');
  const std::u32string prefix =
      indent > 0 && static_cast<int>(indent) * 2 <= width ? std::u32string(indent, U' ') : U"";
  size_t start = 0;
  bool first = true;
  while (true) {
    const int room = first ? width : width - static_cast<int>(prefix.size());
    const size_t body = first ? indent : start;
    const std::u32string lead = first ? U"" : prefix;
    int used = 0;
    size_t end = start;
    size_t last_blank = std::u32string::npos;
    while (end < line.size() && used + char_width(line[end]) <= room) {
      if (line[end] == U' ' && end >= body)
        last_blank = end;
      used += char_width(line[end]);
      ++end;
    }
    if (end >= line.size()) {
      out.push_back(tevra_installer::encode_utf8(lead + line.substr(start)));
      return;
    }
    size_t cut = end;
    size_t next = end;
    if (line[end] == U' ') {
      next = end + 1;
    } else if (last_blank != std::u32string::npos && last_blank > start) {
      cut = last_blank;
      next = last_blank + 1;
    } else if (end == start) {
      cut = next = start + 1;  // a character wider than the line
    }
    out.push_back(tevra_installer::encode_utf8(lead + line.substr(start, cut - start)));
    start = next;
    first = false;
  }
}

}  // namespace

std::vector<std::string> wrap_message_lines(std::string_view message, int width) {
  std::vector<std::string> out;
  for (const std::string& line : split_at_newlines(message)) {
    if (width <= 0)
      out.push_back(line);
    else
      wrap_one_line(tevra_installer::decode_utf8(line), width, out);
  }
  return out;
}

std::string upper_first(std::string_view text) {
  if (text.empty())
    return {};
  icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t first_end = whole.moveIndex32(0, 1);
  icu::UnicodeString first(whole, 0, first_end);
  icu::UnicodeString rest(whole, first_end);
  first.toUpper();
  std::string out;
  first.append(rest).toUTF8String(out);
  return out;
}

void insert_at_cursor(std::string& text, int& cursor, char32_t cp) {
  std::u32string cps = tevra_installer::decode_utf8(text);
  cursor = std::clamp(cursor, 0, static_cast<int>(cps.size()));
  cps.insert(cps.begin() + cursor, cp);
  ++cursor;
  text = tevra_installer::encode_utf8(cps);
}

void erase_before_cursor(std::string& text, int& cursor) {
  std::u32string cps = tevra_installer::decode_utf8(text);
  cursor = std::clamp(cursor, 0, static_cast<int>(cps.size()));
  if (cursor == 0)
    return;
  cps.erase(cps.begin() + cursor - 1);
  --cursor;
  text = tevra_installer::encode_utf8(cps);
}

void erase_at_cursor(std::string& text, int cursor) {
  std::u32string cps = tevra_installer::decode_utf8(text);
  if (cursor < 0 || cursor >= static_cast<int>(cps.size()))
    return;
  cps.erase(cps.begin() + cursor);
  text = tevra_installer::encode_utf8(cps);
}

}  // namespace cursesui
