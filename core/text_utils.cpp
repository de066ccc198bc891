#include "core/text_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/text_scan.h"

namespace tevra_installer {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 if invalid.
size_t valid_sequence_length(std::string_view s, char32_t* cp_out = nullptr) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) {
    if (cp_out)
      *cp_out = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len)
    return 0;
  for (size_t i = 1; i < len; ++i) {
    unsigned char t = b(i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (t < l || t > h)
      return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  if (cp_out)
    *cp_out = cp;
  return len;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_pattern_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::string strip(std::string_view text) {
  size_t begin = 0;
  for (size_t pos = 0; pos < text.size(); begin = pos) {
    if (!is_unicode_space(next_code_point(text, pos)))
      break;
  }
  // From the end backwards, so that a long text is not decoded whole. Every
  // byte that does not continue a sequence starts a unit when decoding
  // forwards, so the unit found here is the one forward decoding finds.
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    char32_t cp = 0;
    if (valid_sequence_length(text.substr(start, end - start), &cp) != end - start ||
        !is_unicode_space(cp))
      break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> items;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(separator, at);
    items.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos)
      return items;
    at = end + 1;
  }
}

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (is_unicode_space(next_code_point(text, pos))) {
      if (in_word)
        out.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(text.substr(start, pos - start));
      in_word = true;
    }
  }
  if (in_word)
    out.push_back(std::move(current));
  return out;
}

std::string decode_utf8_escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    size_t n = valid_sequence_length(bytes.substr(pos));
    if (n == 0) {
      auto c = static_cast<unsigned char>(bytes[pos]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++pos;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    // Eight ASCII bytes at a time: long texts are mostly ASCII.
    std::uint64_t word;
    if (bytes.size() - pos >= sizeof word) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t n = valid_sequence_length(bytes.substr(pos));
    if (n == 0)
      return false;
    pos += n;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t cp = 0;
  const size_t n = valid_sequence_length(text.substr(pos), &cp);
  pos += n == 0 ? 1 : n;
  return n == 0 ? 0xFFFD : cp;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  auto add = [&lines](std::string& line) { lines.push_back(std::move(line)); };
  LineSplitter splitter;
  splitter.feed(text, add);
  splitter.finish(add);
  return lines;
}

std::vector<std::string> split_lines_keepends(std::string_view text) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  splitter.feed(text, [&lines](std::string& line) { lines.push_back(std::move(line) + '\n'); });
  splitter.finish([&lines](std::string& line) { lines.push_back(std::move(line)); });
  return lines;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();)
    out.push_back(next_code_point(text, pos));
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i)
      out.append(separator);
    out.append(items[i]);
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> split_lines_universal(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t break_length = 0;
    if (c == '\r')
      break_length = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    else if (c == '\n' || c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e))
      break_length = 1;
    else if (text.substr(i, 2) == "\xc2\x85")
      break_length = 2;
    else if (text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9")
      break_length = 3;
    if (break_length == 0) {
      line += text[i++];
      continue;
    }
    lines.push_back(std::move(line));
    line.clear();
    i += break_length;
  }
  if (!line.empty())
    lines.push_back(std::move(line));
  return lines;
}

bool looks_like_locale(std::string_view text) {
  if (text.size() > kMaxLocaleNameLength)
    return false;
  TextScan scan(text);
  if (!scan.take(is_ascii_letter, 2, 3))
    return false;
  if (scan.take_char('_') && !scan.take(is_ascii_letter, 2, 2))
    return false;
  if (scan.take_char('.') &&
      !scan.take([](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }))
    return false;
  if (scan.take_char('@') && !scan.take(is_ascii_alnum))
    return false;
  return scan.at_end();
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tevra_installer
