#include "core/archive/apt_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tevra_installer;

namespace {

using Strings = std::vector<std::string>;

struct Read {
  std::string place;
  Strings uris, suites;
  std::optional<std::string> signed_by;
  bool operator==(const Read&) const = default;
};

std::vector<Read> read(const std::string& path, const std::string& text) {
  std::vector<Read> entries;
  for (const auto& entry : apt_source_entries(path, text))
    entries.push_back({entry.place, entry.uris, entry.suites, entry.signed_by});
  return entries;
}

// The one-line form: the type, options in brackets, the URI, the suite and
// its components; a "#" outside the brackets starts a comment. Lines apt
// could not read, and types it does not fetch from, are no entries.
TEST(AptSourceEntries, ReadsTheOneLineForm) {
  const std::string p = "etc/apt/sources.list.d/v.list";
  EXPECT_EQ(
      read(p,
           "# Vendor\n"
           "deb [signed-by=/usr/share/keyrings/v.gpg] https://v.example/debian bookworm main\n"
           "deb-src [ arch=amd64  signed-by=/etc/apt/keyrings/v.asc ] http://v.example/d "
           "bookworm main contrib # sources\n"
           "\tdeb \"http://v.example/with space\" bookworm main\n"
           "deb [signed-by=/k.gpg]http://v.example/d bookworm main\n"
           "deb [signed-by=/k.gpg] http://v.example/k bookworm main\n"
           "deb http://v.example/flat ./\n"
           "#deb [signed-by=/x.gpg] http://v.example/d bookworm main\n"
           "deb http://v.example/d bookworm\n"
           "deb [signed-by=/x.gpg http://v.example/d bookworm main\n"
           "rpm http://v.example/d bookworm main\n"
           "deb http://v.example/%64ecoded bookworm main\n"),
      (std::vector<Read>{
          {p + ":2", {"https://v.example/debian"}, {"bookworm"}, "/usr/share/keyrings/v.gpg"},
          {p + ":3", {"http://v.example/d"}, {"bookworm"}, "/etc/apt/keyrings/v.asc"},
          {p + ":4", {"http://v.example/with space"}, {"bookworm"}, std::nullopt},
          {p + ":6", {"http://v.example/k"}, {"bookworm"}, "/k.gpg"},
          {p + ":7", {"http://v.example/flat"}, {"./"}, std::nullopt},
          {p + ":12", {"http://v.example/decoded"}, {"bookworm"}, std::nullopt},
      }));
}

// The deb822 form: stanzas of fields, names in any case, several URIs and
// suites each, a Signed-By over several lines (an armoured key, "." for an
// empty line); comments; a disabled stanza, one of another type or without
// URIs or suites is no entry.
TEST(AptSourceEntries, ReadsTheDeb822Form) {
  const std::string p = "etc/apt/sources.list.d/v.sources";
  EXPECT_EQ(read(p,
                 "# Vendor\n"
                 "Types: deb deb-src\n"
                 "URIs: https://v.example/debian http://mirror.example/v\n"
                 "Suites: bookworm bookworm-updates\n"
                 "Components: main\n"
                 "Signed-By:\n"
                 " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
                 " .\n"
                 " mDMEZ\n"
                 " -----END PGP PUBLIC KEY BLOCK-----\n"
                 "\n"
                 "types: deb\n"
                 "uris: http://v.example/d\n"
                 "suites: bookworm\n"
                 "# inside a stanza\n"
                 "signed-by: /usr/share/keyrings/v.gpg\n"
                 "\n"
                 "Types: deb\nURIs: http://v.example/off\nSuites: bookworm\nEnabled: no\n"
                 "\n"
                 "Types: rpm\nURIs: http://v.example/rpm\nSuites: bookworm\n"
                 "\n"
                 "Types: deb\nSuites: bookworm\n"),
            (std::vector<Read>{
                {p + ":2",
                 {"https://v.example/debian", "http://mirror.example/v"},
                 {"bookworm", "bookworm-updates"},
                 "\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZ\n"
                 " -----END PGP PUBLIC KEY BLOCK-----"},
                {p + ":12", {"http://v.example/d"}, {"bookworm"}, "/usr/share/keyrings/v.gpg"},
            }));
}

// apt reads ".list" and ".sources" files of sources.list.d whose names are
// made of letters, digits and "_-.:".
TEST(AptSourceEntries, AreReadFromTheFilesAptReads) {
  for (const char* name : {"vendor.list", "v_1-2:3.sources", "a.b.list"})
    EXPECT_TRUE(is_apt_sources_file(name)) << name;
  for (const char* name : {"vendor.list.save", "vendor.list~", "vendor.sources.disabled",
                           "ven dor.list", ".hidden.list", "vendor", "vendor.conf"})
    EXPECT_FALSE(is_apt_sources_file(name)) << name;
}

// Signed-By holds an armoured key, or key files and fingerprints separated
// by blanks or commas; any other word makes apt refuse the value.
TEST(ParseSignedBy, ReadsKeysAsAptDoes) {
  const std::string fingerprint = "2FF9B3A51D924AFD394ABDC808FF97035F89F94D";
  const std::string lower = "2ff9b3a51d924afd394abdc808ff97035f89f94d";
  const struct {
    std::string value;
    std::optional<SignedBy> keys;
  } cases[] = {
      {"/usr/share/keyrings/v.gpg", SignedBy{.files = {"/usr/share/keyrings/v.gpg"}}},
      {"/a.gpg,/b.asc", SignedBy{.files = {"/a.gpg", "/b.asc"}}},
      {lower + ", /a.gpg", SignedBy{.files = {"/a.gpg"}, .fingerprints = {fingerprint}}},
      {"\n " + fingerprint + "!\n " + fingerprint,
       SignedBy{.fingerprints = {fingerprint + "!", fingerprint}}},
      {"\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZ\n -----END PGP PUBLIC KEY BLOCK-----",
       SignedBy{.inline_key = "\n-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEZ\n"
                              "-----END PGP PUBLIC KEY BLOCK-----\n"}},
      {"08FF97035F89F94D", std::nullopt},
      {"keys.gpg", std::nullopt},
      {" , ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_signed_by(c.value), c.keys) << c.value;
}

// apt merges the installer's line and an entry into one Release where their
// URIs differ only in the scheme, the user and password, or a final slash.
TEST(SameRepository, IsWhatAptMergesIntoOneRelease) {
  const std::string address = "http://deb.example/debian";
  for (const char* uri :
       {"http://deb.example/debian", "http://deb.example/debian/", "https://deb.example/debian",
        "http://user:pw@deb.example/debian", "http://deb.example/%64ebian"})
    EXPECT_TRUE(same_repository(uri, address)) << uri;
  for (const char* uri :
       {"http://deb.example/debian//", "http://deb.example:8080/debian",
        "http://deb.example/debian/x", "http://deb.example/Debian", "http://mirror.example/debian"})
    EXPECT_FALSE(same_repository(uri, address)) << uri;
  EXPECT_TRUE(same_repository("file:/media/cdrom/", "file:///media/cdrom"));
  EXPECT_TRUE(same_repository("copy:/media/cdrom", "file:///media/cdrom"));
}

}  // namespace
