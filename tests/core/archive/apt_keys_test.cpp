#include "core/archive/apt_keys.h"

#include <gtest/gtest.h>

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

Files keys_of(const std::vector<Member>& members) {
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
  return keys.files();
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

}  // namespace
