#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tevra_test {

// The tests' signing key: an ed25519 key made with gpg in a GNUPGHOME of its
// own the first time a test asks for it, with a stranger's beside it, kept
// for the build tree with every signature they have made, by the text signed. Every test program
// shares them: making a key, and starting gpg's agent for each signature, takes seconds. Safe from
// several processes at once; gpg's agent is ended after each use.
class TestSigningKey {
 public:
  TestSigningKey() = delete;

  // The public keys as a binary keyring, which gpgv and debootstrap read:
  // the tests' key, one that expired in 2020, and the RSA key of Sha1.
  static std::filesystem::path keyring();
  // The tests' public key ASCII-armoured, as a key file of trusted.gpg.d may
  // hold it.
  static std::string armored_key();
  // The tests' key's fingerprint, in upper case.
  static std::string fingerprint();
  // Who signs: the tests' key, a key no keyring of the tests holds, both (as
  // a Debian mirror signs with the keys of several releases), the key of the
  // keyring that has expired (signing while it was valid), or an RSA key of
  // the keyring with the SHA1 digest, which apt no longer trusts.
  enum class Signers { Tests, Stranger, Both, Expired, Sha1 };

  // The text signed inline, as an InRelease file holds a Release.
  static std::string inline_signed(const std::string& text, Signers signers = Signers::Tests);
  // A detached ASCII-armoured signature of the text, as Release.gpg holds one.
  static std::string detached_signature(const std::string& text);
  // A folder to give debootstrap as DEBOOTSTRAP_DIR (and the check of its
  // repository, as debootstrap reads it): this machine's debootstrap
  // scripts, the one for the running system's suite naming keyring().
  static std::filesystem::path debootstrap_dir();
};

// The Release of a repository of the suite listing the components, with the
// fields a Debian mirror gives.
std::string release_text(const std::string& suite, const std::string& components = "main");

// A Release text with fields added before its Description, or in place of
// those of the same name ("Valid-Until: Sat, 01 Jan 2000 00:00:00 UTC").
std::string with_fields(std::string release, const std::vector<std::string>& fields);

// The packages a repository of the tests holds by default: what debootstrap
// installs for an installation, so that its dry run finds them.
std::vector<std::string> installation_packages();

// What write_repository writes.
struct RepositoryContent {
  std::string suite;
  // The packages of its package list for amd64, and the component it lies
  // in; empty, the list is empty.
  std::vector<std::string> packages = installation_packages();
  // Packages of "Architecture: all" in a list of their own (binary-all),
  // which the Release then names among its architectures; none, no list.
  std::vector<std::string> all_packages;
  // Whether the Release lists the list for amd64 (empty where `packages`
  // is); without it, the repository serves "all" alone.
  bool amd64_list = true;
  // Fields of its Release, as with_fields takes them.
  std::vector<std::string> release_fields;
  std::string component = "main";
  // Index files its Release lists that it lacks ("main/i18n/Translation-en"),
  // as a hand-made copy of a mirror may.
  std::vector<std::string> missing;
  TestSigningKey::Signers signers = TestSigningKey::Signers::Tests;
};

// Writes a repository as apt and debootstrap read one into the folder: its
// package list and the InRelease file that lists it with its hash, signed
// as `signers` says. Every folder of it is open to anyone, so that apt's
// own user reads it.
void write_repository(const std::filesystem::path& repository, const RepositoryContent& content);

// A repository of the suite with the installation's packages, signed with the
// tests' key.
void write_signed_release(const std::filesystem::path& repository, const std::string& suite);

}  // namespace tevra_test
