/*
 * Parses a compiled message catalogue held in memory. load reads a file and passes its bytes to
 * parse, which checks the header, walks the two string tables through Reader, and only then
 * decodes the texts into the map that find searches. Decoding has to wait because the charset is
 * named in one of the entries. Until then the texts are views into the caller's bytes; the map
 * owns its copies.
 */
#include "core/mo_catalog.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/icu_functions.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
// The same four bytes as kMagic, seen when a big-endian file is read as little-endian.
constexpr std::uint32_t kSwappedMagic = 0xde120495;
constexpr std::size_t kHeaderSize = 28;

class Reader {
 public:
  Reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

  std::uint32_t word(std::uint64_t offset) const {
    // Offsets are 64-bit while the file's values are 32-bit, so the sum cannot wrap past the
    // check.
    if (offset + 4 > bytes_.size())
      throw MoFormatError("catalogue truncated");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // Takes the most significant byte first in either byte order. The bytes DE 12 04 95 give
      // 0x950412de as little-endian and 0xde120495 as big-endian. The unsigned cast stops bytes
      // from 0x80 up being sign-extended into the result.
      const auto b = static_cast<unsigned char>(bytes_[offset + (big_endian_ ? i : 3 - i)]);
      v = (v << 8) | b;
    }
    return v;
  }

  // The string described by the table entry at `entry`: its length, then its offset.
  std::string_view string_at(std::uint64_t entry) const {
    const std::uint64_t length = word(entry);
    const std::uint64_t offset = word(entry + 4);
    if (offset + length > bytes_.size())
      throw MoFormatError("string outside the catalogue");
    return bytes_.substr(offset, length);
  }

 private:
  std::string_view bytes_;
  bool big_endian_;
};

// Plural forms are separated by NUL bytes, so "file\0files" gives "file"; without a NUL, find
// returns npos and the whole text is kept.
std::string_view first_form(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// The charset named in the catalogue header's Content-Type line; UTF-8 when
// the header names none.
std::string header_charset(std::string_view header) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find('\n', pos);
    if (end == std::string_view::npos)
      end = header.size();
    std::string_view line = header.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("Content-Type:"))
      continue;
    const std::size_t at = line.find("charset=");
    if (at == std::string_view::npos)
      break;
    // Skips the 8 characters of "charset=" and stops at a separator, so "charset=ISO-8859-2; x"
    // gives "ISO-8859-2".
    std::string_view value = line.substr(at + 8);
    value = value.substr(0, value.find_first_of("; \t\r"));
    if (!value.empty())
      return std::string(value);
    break;
  }
  return "UTF-8";
}

// ICU's rule for comparing charset names: letters without case, digits
// without leading zeros, nothing else.
std::string charset_key(std::string_view name) {
  std::string key;
  bool after_digit = false;
  // A zero is dropped only when it starts a run of digits and another digit follows: "UTF-08"
  // becomes "utf8", while "ISO-8859-10" keeps its final zero and becomes "iso885910".
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      after_digit = false;
    } else if (c == '0' && !after_digit && i + 1 < name.size() &&
               std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
      continue;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      key += c;
      after_digit = true;
    } else {
      after_digit = false;
    }
  }
  return key;
}

// unique_ptr calls this only for a non-null pointer, so a UTF-8 Decoder does not touch ICU when
// destroyed either.
struct DecoderCloser {
  void operator()(void* decoder) const { icu_functions().delete_decoder(decoder); }
};

// Decodes the catalogue's texts strictly: a byte that is not valid in the
// declared charset makes the whole catalogue unreadable rather than garbling
// one text.
class Decoder {
 public:
  explicit Decoder(const std::string& charset) {
    // UTF-8 texts are already what the catalogue hands out: checked, they
    // are kept as they are, without a round trip through UTF-16 (and
    // without loading ICU).
    if (charset_key(charset) == "utf8")
      return;
    std::string error;
    converter_.reset(icu_functions().new_decoder(charset, error));
    if (!converter_)
      throw MoFormatError(error);
  }

  std::string operator()(std::string_view bytes) const {
    // A null converter_ marks the UTF-8 case, since the constructor throws when another charset
    // yields no converter.
    if (!converter_) {
      if (!is_valid_utf8(bytes))
        throw MoFormatError("text not valid in the catalogue's charset");
      return std::string(bytes);
    }
    std::string out;
    if (!icu_functions().decode(converter_.get(), bytes, out))
      throw MoFormatError("text not valid in the catalogue's charset");
    return out;
  }

 private:
  std::unique_ptr<void, DecoderCloser> converter_;
};

}  // namespace

MoCatalog MoCatalog::parse(std::string_view bytes) {
  if (bytes.size() < kHeaderSize)
    throw MoFormatError("not a message catalogue");
  // The first word is read as little-endian whatever the file's order; which constant it matches
  // then sets the order for the remaining reads.
  const std::uint32_t magic = Reader(bytes, false).word(0);
  if (magic != kMagic && magic != kSwappedMagic)
    throw MoFormatError("not a message catalogue");
  const Reader reader(bytes, magic == kSwappedMagic);

  // The upper 16 bits hold the major revision, so a word of 0x00010002 gives 1 and is accepted.
  const std::uint32_t major_revision = reader.word(4) >> 16;
  if (major_revision > 1)
    throw MoFormatError("unsupported catalogue revision");
  const std::uint64_t count = reader.word(8);
  const std::uint64_t originals = reader.word(12);
  const std::uint64_t translations = reader.word(16);
  // Each table entry takes 8 bytes, a length and an offset. Checking both tables here also bounds
  // count by the file size before reserve allocates for it.
  if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size()) {
    throw MoFormatError("catalogue tables outside the file");
  }

  std::vector<std::pair<std::string_view, std::string_view>> raw;
  raw.reserve(count);
  std::string charset = "UTF-8";
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view original = reader.string_at(originals + i * 8);
    const std::string_view translation = reader.string_at(translations + i * 8);
    // The entry with an empty original is the catalogue's header. It supplies the charset and is
    // not stored as a translation.
    if (original.empty()) {
      charset = header_charset(translation);
      continue;
    }
    raw.emplace_back(first_form(original), first_form(translation));
  }

  const Decoder decode(charset);
  MoCatalog catalog;
  for (const auto& [original, translation] : raw) {
    // An empty translation means "not translated", as in GNU gettext.
    if (translation.empty())
      continue;
    // When two originals decode to the same text, the later entry wins.
    catalog.entries_.insert_or_assign(decode(original), decode(translation));
  }
  return catalog;
}

MoCatalog MoCatalog::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::system_error(errno, std::generic_category(), file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw std::system_error(errno, std::generic_category(), file.string());
  // parse knows only bytes, so the file name is added to its message here.
  try {
    return parse(bytes);
  } catch (const MoFormatError& e) {
    throw MoFormatError(file.string() + ": " + e.what());
  }
}

const std::string* MoCatalog::find(std::string_view text) const {
  // The map's transparent std::less<> allows a lookup by string_view without building a
  // std::string. The returned pointer refers into the map and must not outlive the catalogue.
  auto it = entries_.find(text);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace tevra_installer
