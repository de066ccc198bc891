#pragma once

#include <string>
#include <string_view>

namespace tevra_installer {

// A clearsigned file (an InRelease) taken apart into the text it signs and
// its signatures, as apt takes it apart before it hands both to gpgv and
// reads the text: it must start with the signed message's first line, hold
// one message, then one or more signature blocks and nothing else. Lines end
// at a line feed; a carriage return and blanks at their ends do not count.
// Leniently, as debootstrap takes it: text before the message and after its
// first signature block is passed by.
struct ClearSigned {
  enum class Flaw {
    None,
    // No signed message in the file.
    Unsigned,
    // Text before the signed message, or after its signatures (a second
    // signed message too).
    TextOutside,
    // A line that starts with "-" where the signed form allows none: no
    // signer writes one, and apt refuses it.
    DashLine,
    // The file ends before its signature does.
    CutShort,
  };
  Flaw flaw = Flaw::None;
  // The text signed, its lines joined by line feeds without a final one, a
  // line escaped with "- " unescaped.
  std::string message;
  // The signature blocks, each line ending with a line feed.
  std::string signature;
};
ClearSigned split_clearsigned(std::string_view text, bool strict);

// What is wrong with a detached signature file (a Release.gpg) as apt reads
// it: it holds ASCII-armoured signature blocks and nothing else.
enum class DetachedFlaw {
  None,
  // No signature block at all: a web page, an empty file, or a binary
  // signature, which apt does not take.
  NoSignature,
  TextOutside,
  DashLine,
  CutShort,
};
DetachedFlaw detached_signature_flaw(std::string_view text);

}  // namespace tevra_installer
