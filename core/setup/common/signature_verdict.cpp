#include "core/setup/common/signature_verdict.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/text_utils.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kPrefix = "[GNUPG:] ";

// The digest algorithms of OpenPGP (RFC 4880, 9.4) apt takes: SHA256,
// SHA384, SHA512, SHA224 and the reserved numbers; MD5, SHA1, RIPEMD160 and
// any number past these it refuses.
bool is_trusted_digest(int id) {
  return id >= 4 && id <= 11;
}

std::string digest_name(int id) {
  switch (id) {
    case 1:
      return "MD5";
    case 2:
      return "SHA1";
    case 3:
      return "RIPEMD160";
    default:
      return "digest " + std::to_string(id);
  }
}

// Whether a VALIDSIG fingerprint is the key a GOODSIG names: by the whole
// fingerprint, or its last 16 digits (a long key ID).
bool same_key(std::string_view fingerprint, std::string_view key) {
  return fingerprint.size() >= key.size() && !key.empty() &&
         fingerprint.substr(fingerprint.size() - key.size()) == key;
}

struct Status {
  std::vector<std::string> good, bad, no_key, expired_key, revoked_key, expired_signature;
  // Fingerprints of valid signatures and their primary keys; those by an
  // untrusted digest apart.
  struct Valid {
    std::string fingerprint, primary;
    int digest = 0;
  };
  std::vector<Valid> valid;
};

Status read_status(const std::vector<std::string>& lines) {
  Status status;
  for (const auto& line : lines) {
    if (!line.starts_with(kPrefix))
      continue;
    const auto words = split_whitespace(std::string_view(line).substr(kPrefix.size()));
    if (words.size() < 2)
      continue;
    // The key ID, and the user ID after it, for a person.
    const std::string rest = strip(
        std::string_view(line).substr(std::min(line.size(), kPrefix.size() + words[0].size() + 1)));
    if (words[0] == "GOODSIG")
      status.good.push_back(words[1]);
    else if (words[0] == "BADSIG")
      status.bad.push_back(rest);
    else if (words[0] == "NO_PUBKEY")
      status.no_key.push_back(words[1]);
    else if (words[0] == "EXPKEYSIG")
      status.expired_key.push_back(rest);
    else if (words[0] == "REVKEYSIG")
      status.revoked_key.push_back(rest);
    else if (words[0] == "EXPSIG")
      status.expired_signature.push_back(rest);
    else if (words[0] == "VALIDSIG" && words.size() >= 9)
      status.valid.push_back({.fingerprint = words[1],
                              .primary = words.size() >= 11 ? words[10] : words[1],
                              .digest = std::atoi(words[8].c_str())});
  }
  return status;
}

// The keys of the good signatures as apt's Signed-By counts them: each
// signing key with "!", and the primary key of a subkey that signed.
std::vector<std::string> signed_by(const Status& status) {
  std::vector<std::string> keys;
  for (const auto& valid : status.valid) {
    if (std::none_of(status.good.begin(), status.good.end(),
                     [&](const std::string& good) { return same_key(valid.fingerprint, good); }))
      continue;
    keys.push_back(valid.fingerprint + "!");
    if (valid.primary != valid.fingerprint)
      keys.push_back(valid.primary);
  }
  return keys;
}

bool allowed(const std::vector<std::string>& keys, const std::string& fingerprint) {
  const auto has = [&](const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  return fingerprint.ends_with('!') ? has(fingerprint) : has(fingerprint) || has(fingerprint + "!");
}

}  // namespace

SignatureVerdict signature_verdict(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& fingerprints) {
  using Kind = SignatureVerdict::Kind;
  Status status = read_status(lines);
  std::string weak;
  for (const auto& valid : status.valid) {
    if (is_trusted_digest(valid.digest))
      continue;
    weak = digest_name(valid.digest);
    std::erase_if(status.good,
                  [&](const std::string& good) { return same_key(valid.fingerprint, good); });
  }
  // A good signature counts where gpgv has also checked it valid.
  std::erase_if(status.good, [&](const std::string& good) {
    return std::none_of(status.valid.begin(), status.valid.end(), [&](const Status::Valid& valid) {
      return same_key(valid.fingerprint, good);
    });
  });
  if (!status.bad.empty())
    return {Kind::Bad, status.bad.front()};
  if (status.good.empty()) {
    if (!status.expired_key.empty())
      return {Kind::ExpiredKey, status.expired_key.front()};
    if (!status.revoked_key.empty())
      return {Kind::RevokedKey, status.revoked_key.front()};
    if (!status.expired_signature.empty())
      return {Kind::ExpiredSignature, status.expired_signature.front()};
    if (!weak.empty())
      return {Kind::WeakDigest, weak};
    return {Kind::NoKey, {}};
  }
  if (fingerprints.empty())
    return {Kind::Good, {}};
  const auto keys = signed_by(status);
  if (std::any_of(fingerprints.begin(), fingerprints.end(),
                  [&](const std::string& fingerprint) { return allowed(keys, fingerprint); }))
    return {Kind::Good, {}};
  return {Kind::OtherKey, join(status.good, ", ")};
}

}  // namespace tevra_installer
