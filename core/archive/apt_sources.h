#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra_installer {

// One entry of apt's package sources that names repositories: a line of a
// ".list" file or a stanza of a ".sources" file (deb822), of the types "deb"
// or "deb-src".
struct AptSourceEntry {
  // Where it stands, for a person: "etc/apt/sources.list.d/vendor.list:3".
  std::string place;
  std::vector<std::string> uris;
  std::vector<std::string> suites;
  // The Signed-By value as the entry writes it; none without one.
  std::optional<std::string> signed_by;
};

// The entries apt takes from one file of sources.list.d, the form told by
// its name (".list": one-line, ".sources": deb822): commented lines,
// disabled stanzas ("Enabled: no") and lines apt could not read are left out.
// `path` names the file in `place`.
std::vector<AptSourceEntry> apt_source_entries(const std::string& path, std::string_view text);

// Whether apt reads a file of sources.list.d by that name: ".list" or
// ".sources", every character a letter, a digit or one of "_-.:".
bool is_apt_sources_file(std::string_view name);

// The keys a Signed-By value gives, as apt reads it: an ASCII-armoured key
// written into the value, or key files (absolute paths) and fingerprints (40
// hexadecimal digits, perhaps with a final "!" for exactly that key rather
// than any subkey of it), separated by blanks or commas.
struct SignedBy {
  // The armoured key, its lines stripped and "." lines emptied as deb822
  // writes an empty line.
  std::optional<std::string> inline_key;
  std::vector<std::string> files;
  // In upper case.
  std::vector<std::string> fingerprints;
  bool operator==(const SignedBy&) const = default;
};
// None where apt refuses the value (a word that is neither a path nor a
// fingerprint, or no word at all).
std::optional<SignedBy> parse_signed_by(std::string_view value);

// Whether an entry's URI names the same repository as the address the
// installer writes into the sources list, as apt merges the two into one
// Release: apt compares them without their schemes, user names and passwords,
// each with a final "/" added where it lacks one.
bool same_repository(std::string_view entry_uri, std::string_view address);

}  // namespace tevra_installer
