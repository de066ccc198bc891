#include "core/setup/common/signed_file.h"

#include <gtest/gtest.h>

#include <string>

using namespace tevra_installer;

namespace {

using Flaw = ClearSigned::Flaw;

const std::string kMessage =
    "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nOrigin: Tevra\n- -Escaped\nSuite: x\n";
const std::string kSignature =
    "-----BEGIN PGP SIGNATURE-----\n\niHUEARYKAB0WIQ\n=abcd\n-----END PGP SIGNATURE-----\n";
const std::string kSigned = kMessage + kSignature;

// apt takes a clearsigned file only whole; debootstrap passes by what lies
// before its message and after its first signature block. A line that
// starts with a dash where the form allows none, and a file that ends
// before its signature does, neither takes.
TEST(SplitClearsigned, TakesTheFileApartAsAptAndDebootstrapDo) {
  const struct {
    const char* name;
    std::string text;
    Flaw strict, lenient;
  } cases[] = {
      {"whole", kSigned, Flaw::None, Flaw::None},
      {"line ends of another system",
       "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA512 \r\n\r\n"
       "Origin: Tevra\t\r\n" +
           kSignature,
       Flaw::None, Flaw::None},
      {"two signature blocks", kSigned + kSignature, Flaw::None, Flaw::None},
      {"text before", "Hello\n" + kSigned, Flaw::TextOutside, Flaw::None},
      {"an empty line before", "\n" + kSigned, Flaw::TextOutside, Flaw::None},
      {"text after", kSigned + "Origin: Evil\n", Flaw::TextOutside, Flaw::None},
      {"an empty line after", kSigned + "\n", Flaw::TextOutside, Flaw::None},
      {"a second message", kSigned + kSigned, Flaw::TextOutside, Flaw::None},
      {"no message", "Origin: Tevra\n", Flaw::Unsigned, Flaw::Unsigned},
      {"nothing", "", Flaw::Unsigned, Flaw::Unsigned},
      {"a dash in the armour headers",
       "-----BEGIN PGP SIGNED MESSAGE-----\n-Hash: SHA512\n\nOrigin: Tevra\n" + kSignature,
       Flaw::DashLine, Flaw::DashLine},
      {"a dash in the message",
       "-----BEGIN PGP SIGNED MESSAGE-----\n\n-----BEGIN PGP SIGNATURE-----x\n" + kSignature,
       Flaw::DashLine, Flaw::DashLine},
      {"a dash in the signature",
       kMessage + "-----BEGIN PGP SIGNATURE-----\n-x\n-----END PGP SIGNATURE-----\n",
       Flaw::DashLine, Flaw::DashLine},
      {"no signature", kMessage, Flaw::CutShort, Flaw::CutShort},
      {"a signature without its end", kMessage + "-----BEGIN PGP SIGNATURE-----\n\nabc\n",
       Flaw::CutShort, Flaw::CutShort},
      {"no end of the armour headers", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n",
       Flaw::CutShort, Flaw::CutShort},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_clearsigned(c.text, true).flaw, c.strict) << c.name;
    EXPECT_EQ(split_clearsigned(c.text, false).flaw, c.lenient) << c.name;
  }
}

// The parts handed to gpgv: the text without its last line feed, escaped
// dashes undone; the signature lines as they are, without trailing blanks.
TEST(SplitClearsigned, GivesTheSignedTextAndTheSignature) {
  const ClearSigned split = split_clearsigned("Hello\n" + kSigned + kSigned, false);
  EXPECT_EQ(split.message, "Origin: Tevra\n-Escaped\nSuite: x");
  EXPECT_EQ(split.signature, kSignature);
  EXPECT_EQ(split_clearsigned(kSigned + kSignature, true).signature, kSignature + kSignature);
}

// A Release.gpg apt reads holds signature blocks and nothing else.
TEST(DetachedSignatureFlaw, IsWhatAptRefusesInAReleaseGpg) {
  const struct {
    const char* name;
    std::string text;
    DetachedFlaw flaw;
  } cases[] = {
      {"one block", kSignature, DetachedFlaw::None},
      {"two blocks", kSignature + kSignature, DetachedFlaw::None},
      {"text after", kSignature + "x\n", DetachedFlaw::TextOutside},
      {"text before", "x\n" + kSignature, DetachedFlaw::TextOutside},
      {"a web page", "<html><body>Sign in</body></html>\n", DetachedFlaw::NoSignature},
      {"nothing", "", DetachedFlaw::NoSignature},
      {"binary", std::string("\x88\x75\x04\x00", 4), DetachedFlaw::NoSignature},
      {"a dash inside", "-----BEGIN PGP SIGNATURE-----\n-x\n-----END PGP SIGNATURE-----\n",
       DetachedFlaw::DashLine},
      {"without its end", "-----BEGIN PGP SIGNATURE-----\n\nabc\n", DetachedFlaw::CutShort},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detached_signature_flaw(c.text), c.flaw) << c.name;
}

}  // namespace
