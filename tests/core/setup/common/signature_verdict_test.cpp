#include "core/setup/common/signature_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tevra_installer;

namespace {

using Kind = SignatureVerdict::Kind;
using Lines = std::vector<std::string>;

// gpgv's words for signatures by two keys: one whose key is in the keyring,
// one whose is not, and each of them in the other states gpgv reports.
const std::string kLab = "2FF9B3A51D924AFD394ABDC808FF97035F89F94D";
const std::string kSubkey = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kGood = "[GNUPG:] GOODSIG 08FF97035F89F94D Lab <lab@x.invalid>";
const std::string kValid =
    "[GNUPG:] VALIDSIG " + kLab + " 2026-12-17 1797481229 0 4 0 22 8 01 " + kLab;
const Lines kNoKey{"[GNUPG:] NEWSIG other@x.invalid",
                   "[GNUPG:] ERRSIG AF5140F0D6E197CA 22 8 01 1797481229 9 "
                   "E3575852D12865D608EF21B2AF5140F0D6E197CA",
                   "[GNUPG:] NO_PUBKEY AF5140F0D6E197CA"};
const Lines kExpiredKey{
    "[GNUPG:] KEYEXPIRED 1580428800", "[GNUPG:] EXPKEYSIG 7BD46B7CB658DF48 Expired <exp@x.invalid>",
    "[GNUPG:] VALIDSIG C540648254B30372089EF44C7BD46B7CB658DF48 2020-01-02 1577923200 0 4 0 22 8 "
    "01 C540648254B30372089EF44C7BD46B7CB658DF48"};

Lines joined(std::initializer_list<Lines> parts) {
  Lines lines;
  for (const auto& part : parts)
    lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// A good signature is a GOODSIG and the VALIDSIG of its key, by a digest apt
// trusts; one is enough beside signatures gpgv has no key for, and a bad one
// spoils everything. gpgv names the signature of a key that has expired or
// was revoked VALIDSIG too: that is no good signature, and the refusal says
// why.
TEST(SignatureVerdict, IsGoodOnlyForAGoodValidSignatureAndNoBadOne) {
  const struct {
    const char* name;
    Lines status;
    SignatureVerdict verdict;
  } cases[] = {
      {"good", {kGood, kValid}, {Kind::Good, ""}},
      {"good beside a key not in the keyring", joined({{kGood, kValid}, kNoKey}), {Kind::Good, ""}},
      {"no key", kNoKey, {Kind::NoKey, ""}},
      {"nothing", {}, {Kind::NoKey, ""}},
      {"GOODSIG without VALIDSIG", {kGood}, {Kind::NoKey, ""}},
      {"VALIDSIG without GOODSIG", {kValid}, {Kind::NoKey, ""}},
      {"bad",
       {"[GNUPG:] BADSIG 08FF97035F89F94D Lab <lab@x.invalid>"},
       {Kind::Bad, "08FF97035F89F94D Lab <lab@x.invalid>"}},
      {"bad beside good",
       {kGood, kValid, "[GNUPG:] BADSIG AF5140F0D6E197CA Other <other@x.invalid>"},
       {Kind::Bad, "AF5140F0D6E197CA Other <other@x.invalid>"}},
      {"expired key", kExpiredKey, {Kind::ExpiredKey, "7BD46B7CB658DF48 Expired <exp@x.invalid>"}},
      {"expired key beside good", joined({kExpiredKey, {kGood, kValid}}), {Kind::Good, ""}},
      {"revoked key",
       {"[GNUPG:] REVKEYSIG 08FF97035F89F94D Lab <lab@x.invalid>", kValid},
       {Kind::RevokedKey, "08FF97035F89F94D Lab <lab@x.invalid>"}},
      {"expired signature",
       {"[GNUPG:] EXPSIG 08FF97035F89F94D Lab <lab@x.invalid>", kValid},
       {Kind::ExpiredSignature, "08FF97035F89F94D Lab <lab@x.invalid>"}},
      {"SHA1",
       {kGood, "[GNUPG:] VALIDSIG " + kLab + " 2026-12-17 1797481229 0 4 0 1 2 01 " + kLab},
       {Kind::WeakDigest, "SHA1"}},
      {"SHA512",
       {kGood, "[GNUPG:] VALIDSIG " + kLab + " 2026-12-17 1797481229 0 4 0 1 10 01 " + kLab},
       {Kind::Good, ""}},
      {"status lines of another tool",
       {"GOODSIG 08FF97035F89F94D", "VALIDSIG " + kLab},
       {Kind::NoKey, ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signature_verdict(c.status), c.verdict) << c.name;
}

// Fingerprints, as Signed-By names them, let only their keys' signatures
// count: a key's fingerprint takes a signature by it or by a subkey of it,
// one ending in "!" only by that key itself.
TEST(SignatureVerdict, FingerprintsLetOnlyTheirKeysSignaturesCount) {
  const std::string subkey_good = "[GNUPG:] GOODSIG 89ABCDEF01234567 Lab <lab@x.invalid>";
  const std::string subkey_valid =
      "[GNUPG:] VALIDSIG " + kSubkey + " 2026-12-17 1797481229 0 4 0 22 8 00 " + kLab;
  const std::string other = "E3575852D12865D608EF21B2AF5140F0D6E197CA";
  const struct {
    Lines status;
    std::vector<std::string> fingerprints;
    Kind kind;
  } cases[] = {
      {{kGood, kValid}, {kLab}, Kind::Good},
      {{kGood, kValid}, {kLab + "!"}, Kind::Good},
      {{kGood, kValid}, {other}, Kind::OtherKey},
      {{kGood, kValid}, {other, kLab}, Kind::Good},
      {{subkey_good, subkey_valid}, {kLab}, Kind::Good},
      {{subkey_good, subkey_valid}, {kLab + "!"}, Kind::OtherKey},
      {{subkey_good, subkey_valid}, {kSubkey + "!"}, Kind::Good},
      {kExpiredKey, {"C540648254B30372089EF44C7BD46B7CB658DF48"}, Kind::ExpiredKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signature_verdict(c.status, c.fingerprints).kind, c.kind)
        << c.status.front() << " with " << c.fingerprints.front();
  }
}

}  // namespace
