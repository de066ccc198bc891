#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/apt_config.h"
#include "core/settings/repository.h"
#include "core/translator.h"

namespace tevra_installer {

// How long a repository may take to serve its Release file and signature,
// from the first connection to the last byte: a machine without network must
// learn so in moments, not when the disks are written.
inline constexpr std::chrono::milliseconds kReleaseTimeLimit = std::chrono::seconds(30);

// The most apt reads of an InRelease, Release or Release.gpg file
// (Acquire::MaxReleaseFileSize, 10 MB). A larger one is no Release apt
// takes, and no more of it is read, fetched or kept.
inline constexpr std::int64_t kLargestReleaseFile = 10'000'000;

// The program that fetches a file as apt fetches it: through apt's own
// methods, with apt's configuration (proxies from it or from the environment).
inline constexpr const char* kAptHelper = "/usr/lib/apt/apt-helper";

// The keys a repository's Release must be signed with: those the program
// that reads the repository later checks it with.
struct ReleaseKeys {
  // Each keyring file by its name and bytes; a name that ends in ".asc"
  // marks ASCII armour, which apt also takes in trusted.gpg.d.
  std::vector<std::pair<std::string, std::string>> keyrings;
  // Where apt's Signed-By names fingerprints: only a signature by one of
  // these keys counts (SignatureVerdict).
  std::vector<std::string> fingerprints;
  // Whose keys they are, for a person: it completes "not signed with any
  // of ...".
  DeferredText holder;
  // Why there is nothing to check with, when the program that reads the
  // repository would not check it at all.
  std::optional<DeferredText> missing;
};

// The keyring debootstrap checks the suite's Release with when it is run
// without --keyring, as the installer runs it: the first one its script for
// the suite names ($DEBOOTSTRAP_DIR/scripts/<suite>, below
// /usr/share/debootstrap without that variable). debootstrap would skip the
// check without it; `missing` then says why there is none, and for a keyring
// that is not there, which package holds it (as dpkg knows it, or Debian's).
ReleaseKeys debootstrap_keys(const std::string& suite);

// What a repository must serve as the Release of the suite.
struct ReleaseRequirements {
  std::string suite;
  // The component the run takes packages from ("main").
  std::string component;
  ReleaseKeys keys;
  std::chrono::milliseconds time_limit = kReleaseTimeLimit;
  // Where apt reads the Release, in this run or on the installed system:
  // how it judges its dates. apt also takes an InRelease only whole (its
  // signed message first, its signatures last, nothing else) and a
  // Release.gpg of signature blocks alone. Without, debootstrap alone reads
  // it: the first signed message of an InRelease, no dates.
  std::optional<AptDateChecks> apt;
};

// The address as the installer hands it to debootstrap and writes it into the
// sources list: the configured one without its final slashes, since both put
// "/dists" after it as it is ("http://deb.example/debian//" would ask for
// "//dists").
std::string repository_address(const Repository& repository);

// Where the repository keeps the suite's Release file: the path of a "file:"
// repository, the address of any other.
std::string release_file(const Repository& repository, const std::string& suite);

// Why the repository does not serve a Release of the suite, for a person
// ("{file} does not exist"), or none when it does. That is an InRelease
// file, or a Release file with its Release.gpg, as apt and debootstrap look
// for them: each at most kLargestReleaseFile, all of them there within the
// time limit; the Release text in the Release format (deb822), its Suite or
// Codename the suite, its Components listing the component; signed with one
// of the keys (gpgv, SignatureVerdict); where apt reads it, whole and within
// its dates as requirements.apt has them. A "file:" repository must hold them as regular files
// (a medium that is not mounted leaves its folder empty); from any other
// they come through apt-helper. The address must be a usable source
// (Repository::is_usable_source). Nothing is written outside a private
// temporary folder, removed again. Throws TerminationRequested when the
// installer is asked to end meanwhile, and CommandError when apt-helper or
// gpgv cannot be started.
std::optional<DeferredText> release_problem(const Repository& repository,
                                            const ReleaseRequirements& requirements);

}  // namespace tevra_installer
