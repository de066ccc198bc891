#include "core/archive/apt_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tevra_installer;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct Member {
  std::string path;
  unsigned char type;  // as in tar
  std::string data_or_link;
};

AptKeys walked(const std::vector<Member>& members) {
  AptKeys keys;
  for (const auto& member : members) {
    const bool file = member.type == '0';
    keys.add_member(member.path, member.type, file ? std::string() : member.data_or_link);
    if (file && keys.wants_data(member.path, member.data_or_link.size())) {
      keys.start_data(member.path);
      // In two pieces, as a walk may hand them over.
      const std::size_t half = member.data_or_link.size() / 2;
      keys.add_data(std::string_view(member.data_or_link).substr(0, half));
      keys.add_data(std::string_view(member.data_or_link).substr(half));
      keys.end_data();
    }
  }
  std::set<std::string> unpacked;
  for (const auto& member : members)
    unpacked.insert(member.path);
  keys.finish([&](const std::string& path) { return unpacked.contains(path); });
  return keys;
}

Files keys_of(const std::vector<Member>& members) {
  return walked(members).files();
}

// apt trusts trusted.gpg and the ".gpg" and ".asc" files right in
// trusted.gpg.d; a link there counts the key file it leads to in the
// archive, as apt opens it; the later of two members of a path is the one
// unpacked.
TEST(AptKeys, AreTheFilesAptReadsAsTarUnpacksThem) {
  const std::string d = "etc/apt/trusted.gpg.d/";
  const struct {
    const char* name;
    std::vector<Member> members;
    Files keys;
  } cases[] = {
      {"trusted files",
       {{"etc/apt/trusted.gpg", '0', "main"},
        {d + "debian.asc", '0', "armoured"},
        {d + "local.gpg", '0', "binary"}},
       {{"etc/apt/trusted.gpg", "main"},
        {d + "debian.asc", "armoured"},
        {d + "local.gpg", "binary"}}},
      {"files apt passes by",
       {{d + "notes.txt", '0', "x"},
        {d + "old.gpg~", '0', "x"},
        {d + "sub/deep.gpg", '0', "x"},
        {"usr/share/keyrings/debian-archive-keyring.gpg", '0', "x"},
        {"etc/apt/keyrings/vendor.gpg", '0', "x"}},
       {}},
      {"links",
       {{"usr/share/keyrings/vendor.gpg", '0', "vendor"},
        {d + "vendor.gpg", '2', "/usr/share/keyrings/vendor.gpg"},
        {d + "relative.gpg", '2', "../../../usr/share/keyrings/vendor.gpg"},
        {d + "chained.asc", '2', "vendor.gpg"},
        {d + "hard.gpg", '1', "usr/share/keyrings/vendor.gpg"},
        {d + "nowhere.gpg", '2', "/usr/share/keyrings/gone.gpg"},
        {d + "loop.gpg", '2', "loop.gpg"}},
       {{d + "chained.asc", "vendor"},
        {d + "hard.gpg", "vendor"},
        {d + "relative.gpg", "vendor"},
        {d + "vendor.gpg", "vendor"}}},
      {"the later member",
       {{d + "a.gpg", '0', "first"},
        {d + "a.gpg", '0', "second"},
        {d + "b.gpg", '0', "file"},
        {d + "b.gpg", '5', ""},
        {d + "c.gpg", '2', "/nowhere"},
        {d + "c.gpg", '0', "file after link"}},
       {{d + "a.gpg", "second"}, {d + "c.gpg", "file after link"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keys_of(c.members), c.keys) << c.name;
}

// What source_keys gives, for a comparison.
struct Given {
  std::string entry;
  Files keyrings;
  std::vector<std::string> fingerprints;
  AptKeys::SourceKeys::Problem problem = AptKeys::SourceKeys::Problem::None;
  std::string problem_file;
  bool operator==(const Given&) const = default;
};

Given given(const AptKeys::SourceKeys& keys) {
  return {keys.entry, keys.keyrings, keys.fingerprints, keys.problem, keys.problem_file};
}

// apt gives a source the keys that an entry of sources.list.d for its
// address and suite names, one-line or deb822: key files (kept wherever
// they come in the archive, but for a file outside etc/apt and
// usr/share/keyrings that comes before its entry), a key written into the
// entry, or fingerprints, which restrict the keys apt trusts. Entries whose
// Signed-By apt refuses, or that differ, fail apt altogether; a source
// without entries gets the keys apt trusts.
TEST(AptKeys, GiveASourceTheKeysItsEntriesName) {
  using Problem = AptKeys::SourceKeys::Problem;
  const std::string address = "http://deb.example/debian";
  const std::string l = "etc/apt/sources.list.d/vendor.list";
  const std::string s = "etc/apt/sources.list.d/vendor.sources";
  const std::string trusted = "etc/apt/trusted.gpg.d/debian.gpg";
  const std::string fingerprint = "2FF9B3A51D924AFD394ABDC808FF97035F89F94D";
  const std::string armoured =
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEZ\n=x\n-----END PGP "
      "PUBLIC KEY BLOCK-----\n";
  const auto line = [&](const std::string& options,
                        const std::string& uri = "http://deb.example/debian",
                        const std::string& suite = "bookworm") {
    return "deb " + options + " " + uri + " " + suite + " main\n";
  };
  const Member debian{trusted, '0', "debian key"};
  const struct {
    const char* name;
    std::vector<Member> members;
    Given keys;
  } cases[] = {
      {"no entry", {debian}, {.keyrings = {{trusted, "debian key"}}}},
      {"an entry without Signed-By",
       {debian, {l, '0', line("")}},
       {.keyrings = {{trusted, "debian key"}}}},
      {"a key file after its entry",
       {debian,
        {l, '0', line("[signed-by=/usr/share/keyrings/v.gpg]")},
        {"usr/share/keyrings/v.gpg", '0', "vendor key"}},
       {.entry = l + ":1", .keyrings = {{"/usr/share/keyrings/v.gpg", "vendor key"}}}},
      {"a key file before its entry",
       {{"etc/apt/keyrings/v.asc", '0', armoured},
        {l, '0', line("[arch=amd64 signed-by=/etc/apt/keyrings/v.asc]")}},
       {.entry = l + ":1", .keyrings = {{"/etc/apt/keyrings/v.asc", armoured}}}},
      {"a key file elsewhere after its entry",
       {{l, '0', line("[signed-by=/opt/vendor/key]")}, {"opt/vendor/key", '0', armoured}},
       {.entry = l + ":1", .keyrings = {{"/opt/vendor/key.asc", armoured}}}},
      {"a key file elsewhere before its entry",
       {{"opt/vendor/key.gpg", '0', "vendor key"},
        {l, '0', line("[signed-by=/opt/vendor/key.gpg]")}},
       {.entry = l + ":1", .problem = Problem::NotKept, .problem_file = "/opt/vendor/key.gpg"}},
      {"no such key file",
       {debian, {l, '0', line("[signed-by=/usr/share/keyrings/gone.gpg]")}},
       {.entry = l + ":1",
        .problem = Problem::Missing,
        .problem_file = "/usr/share/keyrings/gone.gpg"}},
      {"a key file through a link",
       {{l, '0', line("[signed-by=/etc/apt/keyrings/v.gpg]")},
        {"etc/apt/keyrings/v.gpg", '2', "../../../usr/share/keyrings/v.gpg"},
        {"usr/share/keyrings/v.gpg", '0', "vendor key"}},
       {.entry = l + ":1", .keyrings = {{"/etc/apt/keyrings/v.gpg", "vendor key"}}}},
      {"a key in the entry",
       {debian,
        {s, '0',
         "Types: deb\nURIs: https://deb.example/debian/\nSuites: bookworm\nComponents: main\n"
         "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZ\n =x\n"
         " -----END PGP PUBLIC KEY BLOCK-----\n"}},
       {.entry = s + ":1", .keyrings = {{s + ":1.asc", "\n" + armoured}}}},
      {"fingerprints",
       {debian,
        {s, '0',
         "Types: deb\nURIs: http://deb.example/debian\nSuites: bookworm\nSigned-By: " +
             fingerprint + "\n"}},
       {.entry = s + ":1", .keyrings = {{trusted, "debian key"}}, .fingerprints = {fingerprint}}},
      {"entries for other repositories",
       {debian,
        {l, '0',
         line("[signed-by=/x.gpg]", "http://deb.example/debian", "bookworm-updates") +
             line("[signed-by=/x.gpg]", "http://deb.example/other") +
             line("[signed-by=/x.gpg]", "http://deb.example/debian//")}},
       {.keyrings = {{trusted, "debian key"}}}},
      {"files apt does not read",
       {debian,
        {l + ".save", '0', line("[signed-by=/x.gpg]")},
        {"etc/apt/sources.list.d/sub/v.list", '0', line("[signed-by=/x.gpg]")}},
       {.keyrings = {{trusted, "debian key"}}}},
      {"the same Signed-By twice",
       {{l, '0', line("[signed-by=/etc/apt/v.gpg]") + line("[signed-by=/etc/apt/v.gpg]")},
        {"etc/apt/v.gpg", '0', "vendor key"}},
       {.entry = l + ":1", .keyrings = {{"/etc/apt/v.gpg", "vendor key"}}}},
      {"different Signed-By",
       {{l, '0', line("[signed-by=/etc/apt/v.gpg]") + line("[signed-by=/etc/apt/w.gpg]")}},
       {.entry = l + ":1", .problem = Problem::Conflicting, .problem_file = l + ":2"}},
      {"Signed-By, then none",
       {{"etc/apt/sources.list.d/a.list", '0', line("[signed-by=/etc/apt/v.gpg]")},
        {"etc/apt/sources.list.d/b.list", '0', line("")}},
       {.entry = "etc/apt/sources.list.d/a.list:1",
        .problem = Problem::Conflicting,
        .problem_file = "etc/apt/sources.list.d/b.list:1"}},
      {"a Signed-By apt refuses",
       {{l, '0', line("[signed-by=08FF97035F89F94D]")}},
       {.entry = l + ":1", .problem = Problem::InvalidSignedBy}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(given(walked(c.members).source_keys(address, "bookworm")), c.keys) << c.name;
}

// The dates are checked as the archive's apt configuration says: the files
// of apt.conf.d in the order of their names, then apt.conf.
TEST(AptKeys, GiveTheDateChecksOfTheArchivesConfiguration) {
  const std::string off = "Acquire::Check-Valid-Until \"false\";\n";
  const std::string on = "Acquire::Check-Valid-Until \"true\";\n";
  const struct {
    std::vector<Member> members;
    bool checks_valid_until;
  } cases[] = {
      {{}, true},
      {{{"etc/apt/apt.conf.d/99no-check", '0', off}}, false},
      {{{"etc/apt/apt.conf.d/99no-check", '0', off}, {"etc/apt/apt.conf.d/10check", '0', on}},
       false},
      {{{"etc/apt/apt.conf.d/10no-check", '0', off}, {"etc/apt/apt.conf.d/99check", '0', on}},
       true},
      {{{"etc/apt/apt.conf", '0', off}, {"etc/apt/apt.conf.d/99check", '0', on}}, false},
      {{{"etc/apt/apt.conf.d/99no-check.disabled", '0', off}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walked(c.members).date_checks().check_valid_until, c.checks_valid_until)
        << (c.members.empty() ? "none" : c.members.back().path);
  }
}

}  // namespace
