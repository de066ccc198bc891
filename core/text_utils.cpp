#include "core/text_utils.h"

#include <cstdint>
#include <cstring>
#include <regex>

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

// Next code point of valid UTF-8 text; invalid bytes count as one unit that is
// never white space.
char32_t next_cp(std::string_view s, size_t pos, size_t* len) {
  char32_t cp = 0;
  size_t n = valid_sequence_length(s.substr(pos), &cp);
  if (n == 0) {
    *len = 1;
    return 0xFFFD;
  }
  *len = n;
  return cp;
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

std::string strip(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len;
    if (!is_unicode_space(next_cp(text, begin, &len)))
      break;
    begin += len;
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

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t len;
    char32_t cp = next_cp(text, pos, &len);
    if (is_unicode_space(cp)) {
      if (in_word)
        out.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(text.substr(pos, len));
      in_word = true;
    }
    pos += len;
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

bool looks_like_locale(std::string_view text) {
  static const std::regex pattern(
      "[A-Za-z]{2,3}(_[A-Za-z]{2})?(\\.[A-Za-z0-9_-]+)?(@[A-Za-z0-9]+)?");
  return std::regex_match(text.begin(), text.end(), pattern);
}

}  // namespace tevra_installer
