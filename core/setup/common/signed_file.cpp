/*
 * Takes signed texts apart line by line, without verifying any signature. Both parsers pull lines
 * from a Lines cursor that trims line ends, so markers match by plain equality. split_clearsigned
 * walks through marker, armour headers, message and signature blocks in that order and returns at
 * the first flaw, while detached_signature_flaw only classifies a file of signature blocks.
 */
#include "core/setup/common/signed_file.h"

#include <optional>

namespace tevra_installer {
namespace {

constexpr std::string_view kSignedMessage = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view kSignatureStart = "-----BEGIN PGP SIGNATURE-----";
constexpr std::string_view kSignatureEnd = "-----END PGP SIGNATURE-----";

// The lines of a file as apt reads them: up to each line feed, without the
// carriage returns, blanks and tabs at their ends.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // Consumes one line per call and returns a view into the caller's text, which must outlive it. A
  // last line without a line feed still counts, and "a\n" gives one line, with no empty one after
  // it.
  std::optional<std::string_view> next() {
    if (text_.empty())
      return std::nullopt;
    const std::size_t end = std::min(text_.find('\n'), text_.size());
    std::string_view line = text_.substr(0, end);
    text_.remove_prefix(std::min(end + 1, text_.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view text_;
};

// Takes the cursor by value, so the search leaves the caller's where it was.
bool holds_signed_message(Lines lines) {
  while (const auto line = lines.next()) {
    if (*line == kSignedMessage)
      return true;
  }
  return false;
}

ClearSigned flawed(ClearSigned::Flaw flaw) {
  return {.flaw = flaw};
}

}  // namespace

ClearSigned split_clearsigned(std::string_view text, bool strict) {
  using Flaw = ClearSigned::Flaw;
  Lines lines(text);
  auto line = lines.next();
  while (line && *line != kSignedMessage) {
    if (strict)
      return flawed(holds_signed_message(lines) ? Flaw::TextOutside : Flaw::Unsigned);
    line = lines.next();
  }
  if (!line)
    return flawed(Flaw::Unsigned);
  // The armour headers ("Hash: SHA512") end at an empty line.
  while ((line = lines.next()) && !line->empty()) {
    if (line->starts_with('-'))
      return flawed(Flaw::DashLine);
  }
  ClearSigned split;
  // `first`, not an empty message, decides on the separator, because a message may begin with an
  // empty line: "" then "a" gives "\na".
  for (bool first = true;; first = false) {
    if (!(line = lines.next()))
      return flawed(Flaw::CutShort);
    if (*line == kSignatureStart)
      break;
    if (line->starts_with('-') && !line->starts_with("- "))
      return flawed(Flaw::DashLine);
    if (!first)
      split.message += '\n';
    split.message += line->starts_with("- ") ? line->substr(2) : *line;
  }
  // The message loop has already consumed this marker, so it is put back to keep the block whole.
  split.signature = std::string(kSignatureStart) + '\n';
  bool open = true;
  // `open` is false between blocks: there a strict reading takes only another start marker, so
  // even an empty line is TextOutside.
  while ((line = lines.next())) {
    if (open && *line == kSignatureEnd) {
      open = false;
    } else if (open && line->starts_with('-')) {
      return flawed(Flaw::DashLine);
    } else if (!open && *line != kSignatureStart) {
      if (!strict)
        break;
      return flawed(Flaw::TextOutside);
    } else if (!open) {
      open = true;
    }
    split.signature += std::string(*line) + '\n';
    if (!open && !strict)
      break;
  }
  if (open)
    return flawed(Flaw::CutShort);
  return split;
}

DetachedFlaw detached_signature_flaw(std::string_view text) {
  Lines lines(text);
  bool open = false, outside = false;
  int blocks = 0;
  while (const auto line = lines.next()) {
    if (open) {
      if (*line == kSignatureEnd)
        open = false;
      else if (line->starts_with('-'))
        return DetachedFlaw::DashLine;
    } else if (*line == kSignatureStart) {
      open = true;
      ++blocks;
    } else {
      outside = true;
    }
    // Text beside a block settles the answer, whichever of the two came first.
    if (outside && blocks > 0)
      break;
  }
  // Comes before the test of `outside`, so that text without any block is NoSignature.
  if (blocks == 0)
    return DetachedFlaw::NoSignature;
  if (outside)
    return DetachedFlaw::TextOutside;
  if (open)
    return DetachedFlaw::CutShort;
  return DetachedFlaw::None;
}

}  // namespace tevra_installer
