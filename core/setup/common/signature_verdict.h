#pragma once

#include <string>
#include <vector>

namespace tevra_installer {

// What gpgv's status lines ("[GNUPG:] GOODSIG ...", from --status-fd) say of
// a signed file, as apt's gpgv method reads them: good where at least one
// signature is good and none is bad. A good signature needs GOODSIG with the
// VALIDSIG of the same key by a digest apt trusts; gpgv also reports a
// VALIDSIG for a key that has expired or been revoked, which is no good one.
// A signature gpgv has no key for does not count either way: a mirror signs
// with the keys of several releases.
struct SignatureVerdict {
  enum class Kind {
    Good,
    // A signature does not match the text.
    Bad,
    // No signature by any of the keys.
    NoKey,
    // Signed only by keys that have expired or been revoked, or with a
    // signature that has expired itself, or by a digest apt refuses (SHA1,
    // MD5, RIPEMD160).
    ExpiredKey,
    RevokedKey,
    ExpiredSignature,
    WeakDigest,
    // Good signatures, none by a key of `fingerprints`.
    OtherKey,
  };
  Kind kind = Kind::NoKey;
  // The key concerned, for a person: its key ID and user ID as gpgv names
  // them, or the name of the digest.
  std::string key;
  bool operator==(const SignatureVerdict&) const = default;
};

// `fingerprints`, in upper case, restrict the good signatures to those by
// these keys as apt's Signed-By does: a fingerprint counts the key and its
// subkeys, one ending in "!" the key alone; none restrict nothing.
SignatureVerdict signature_verdict(const std::vector<std::string>& status,
                                   const std::vector<std::string>& fingerprints = {});

}  // namespace tevra_installer
