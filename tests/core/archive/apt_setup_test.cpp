#include "core/archive/apt_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::read_text;
using tevra_test::TempDir;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

struct Member {
  std::string path;
  unsigned char type;  // as in tar
  std::string data_or_link;
  unsigned mode = 0644;
};

AptSetup walked(const std::vector<Member>& members) {
  AptSetup setup;
  for (const auto& member : members) {
    const bool file = member.type == '0';
    setup.add_member(member.path, member.type, file ? std::string() : member.data_or_link,
                     {.mode = member.mode, .user = "root", .group = "root"});
    if (file && !member.data_or_link.empty() &&
        setup.wants_data(member.path, member.data_or_link.size())) {
      setup.start_data(member.path);
      // In two pieces, as a walk may hand them over.
      const std::size_t half = member.data_or_link.size() / 2;
      setup.add_data(std::string_view(member.data_or_link).substr(0, half));
      setup.add_data(std::string_view(member.data_or_link).substr(half));
      setup.end_data();
    }
  }
  std::set<std::string> unpacked;
  for (const auto& member : members)
    unpacked.insert(member.path);
  setup.finish([&](const std::string& path) { return unpacked.contains(path); });
  return setup;
}

const std::string kList = "etc/apt/sources.list.d/vendor.list";

std::string entry(const std::string& key) {
  return "deb [arch=amd64 signed-by=" + key + "] http://deb.example/debian bookworm main\n";
}

// apt reads etc/apt, the key files its entries name wherever they lie, the
// CA certificates and dpkg's architectures; a link counts the file it leads
// to in the archive, as apt opens it; the later of two members of a path is
// the one unpacked. A key file outside the kept folders is kept only after
// the entry or link that names it.
TEST(AptSetup, KeepsWhatAptReadsAsTarUnpacksIt) {
  const std::string d = "etc/apt/trusted.gpg.d/";
  const struct {
    const char* name;
    std::vector<Member> members;
    Files files;
  } cases[] = {
      {"etc/apt whole",
       {{"etc/apt/apt.conf.d/99local", '0', "conf"},
        {d + "debian.asc", '0', "armoured"},
        {"etc/apt/auth.conf.d/vendor.conf", '0', "machine x"},
        {"etc/hostname", '0', "tevra"}},
       {{"etc/apt/apt.conf.d/99local", "conf"},
        {d + "debian.asc", "armoured"},
        {"etc/apt/auth.conf.d/vendor.conf", "machine x"}}},
      {"links",
       {{"usr/share/keyrings/vendor.gpg", '0', "vendor"},
        {d + "vendor.gpg", '2', "/usr/share/keyrings/vendor.gpg"},
        {d + "relative.gpg", '2', "../../../usr/share/keyrings/vendor.gpg"},
        {d + "chained.asc", '2', "vendor.gpg"},
        {d + "hard.gpg", '1', "usr/share/keyrings/vendor.gpg"},
        {d + "nowhere.gpg", '2', "/usr/share/keyrings/gone.gpg"},
        {d + "loop.gpg", '2', "loop.gpg"}},
       {{"usr/share/keyrings/vendor.gpg", "vendor"},
        {d + "chained.asc", "vendor"},
        {d + "hard.gpg", "vendor"},
        {d + "relative.gpg", "vendor"},
        {d + "vendor.gpg", "vendor"}}},
      {"the later member",
       {{d + "a.gpg", '0', "first"},
        {d + "a.gpg", '0', "second"},
        {d + "c.gpg", '2', "/nowhere"},
        {d + "c.gpg", '0', "file after link"}},
       {{d + "a.gpg", "second"}, {d + "c.gpg", "file after link"}}},
      {"key files an entry names",
       {{kList, '0', entry("/opt/vendor/key.gpg")},
        {"opt/vendor/key.gpg", '0', "vendor"},
        {"opt/vendor/other.gpg", '0', "other"}},
       {{kList, entry("/opt/vendor/key.gpg")}, {"opt/vendor/key.gpg", "vendor"}}},
      {"where a link leads, out of the kept folders",
       {{"etc/apt/keyrings", '2', "/opt/keys"},
        {"opt/keys/vendor.gpg", '0', "vendor"},
        {"etc/apt/keyrings2/v.gpg", '2', "../../../srv/v.gpg"},
        {"srv/v.gpg", '0', "v"}},
       {{"opt/keys/vendor.gpg", "vendor"}, {"srv/v.gpg", "v"}, {"etc/apt/keyrings2/v.gpg", "v"}}},
      {"certificates and architectures",
       {{"etc/ssl/certs/ca-certificates.crt", '0', "certificates"},
        {"etc/ssl/certs/other.pem", '0', "other"},
        {"var/lib/dpkg/arch", '0', "amd64\ni386\n"}},
       {{"etc/ssl/certs/ca-certificates.crt", "certificates"},
        {"var/lib/dpkg/arch", "amd64\ni386\n"}}},
  };
  for (const auto& c : cases) {
    const AptSetup setup = walked(c.members);
    EXPECT_EQ(setup.files(), c.files) << c.name;
    EXPECT_TRUE(setup.missing().empty()) << c.name;
  }
}

// What the archive holds before what names it cannot be had: apt would read
// it, the copy would lack it. A key file the archive lacks is apt's to
// judge.
TEST(AptSetup, NamesWhatCameBeforeWhatNamesIt) {
  const struct {
    const char* name;
    std::vector<Member> members;
    std::set<std::string> missing;
  } cases[] = {
      {"a key file before its entry",
       {{"opt/vendor/key.gpg", '0', "vendor"}, {kList, '0', entry("/opt/vendor/key.gpg")}},
       {"opt/vendor/key.gpg"}},
      {"a file before the link to it",
       {{"opt/vendor/key.gpg", '0', "vendor"},
        {"etc/apt/trusted.gpg.d/v.gpg", '2', "/opt/vendor/key.gpg"}},
       {"opt/vendor/key.gpg"}},
      {"a key file the archive lacks", {{kList, '0', entry("/opt/vendor/key.gpg")}}, {}},
      {"in a kept folder, before its entry",
       {{"usr/share/keyrings/v.gpg", '0', "v"}, {kList, '0', entry("/usr/share/keyrings/v.gpg")}},
       {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(walked(c.members).missing(), c.missing) << c.name;
}

TEST(AptSetup, TellsForeignArchitecturesAndCertificates) {
  const AptSetup none = walked({});
  EXPECT_TRUE(none.foreign_architectures().empty());
  EXPECT_FALSE(none.has_ca_certificates());
  const AptSetup some = walked({{"var/lib/dpkg/arch", '0', "i386\narmhf\n"},
                                {"etc/ssl/certs/ca-certificates.crt", '2', "bundle.pem"},
                                {"etc/ssl/certs/bundle.pem", '0', "certificates"}});
  EXPECT_EQ(some.foreign_architectures(), (std::vector<std::string>{"i386", "armhf"}));
  EXPECT_TRUE(some.has_ca_certificates());
}

// Written below a root, the set-up is as tar unpacks it there: modes kept,
// hard links as the files they link to, symbolic links as the archive holds
// them, to lead where they lead once the root is "/". What only root reads in
// the unpacked system (apt's configuration and its folders, not its keys) is
// readable to apt's user.
TEST(AptSetup, WritesTheSetUpBelowARoot) {
  const AptSetup setup = walked({
      {"etc/apt", '5', "", 0755},
      {"etc/apt/keyrings", '5', "", 0700},
      {"etc/apt/keyrings/private.gpg", '0', "private", 0600},
      {"etc/apt/keyrings/vendor.gpg", '2', "/opt/vendor/key.gpg"},
      {"etc/apt/keyrings/up.gpg", '2', "../../../../../../opt/vendor/key.gpg"},
      {"etc/apt/trusted.gpg.d/hard.gpg", '1', "etc/apt/keyrings/private.gpg"},
      {"etc/apt/auth.conf.d/vendor.conf", '0', "machine x", 0600},
      {"opt/vendor/key.gpg", '0', "vendor", 0644},
      {kList, '0', entry("/etc/apt/keyrings/vendor.gpg")},
  });
  TempDir root;
  const std::uint32_t apt_user = 4242;
  setup.write_to(root.path(), {.readable_by = apt_user});
  const auto mode = [&](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat((root / path).c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("etc/apt/keyrings"), 0700u);
  EXPECT_EQ(mode("etc/apt/keyrings/private.gpg"), 0600u);
  EXPECT_EQ(mode("etc/apt/trusted.gpg.d/hard.gpg"), 0600u);
  EXPECT_EQ(read_text(root / "etc/apt/trusted.gpg.d/hard.gpg"), "private");
  EXPECT_EQ(fs::read_symlink(root / "etc/apt/keyrings/vendor.gpg"), "/opt/vendor/key.gpg");
  EXPECT_EQ(fs::read_symlink(root / "etc/apt/keyrings/up.gpg"),
            "../../../../../../opt/vendor/key.gpg");
  EXPECT_EQ(read_text(root / "opt/vendor/key.gpg"), "vendor");
  if (::geteuid() == 0) {
    struct stat auth {
    }, key{};
    ASSERT_EQ(::stat((root / "etc/apt/auth.conf.d/vendor.conf").c_str(), &auth), 0);
    ASSERT_EQ(::stat((root / "etc/apt/keyrings/private.gpg").c_str(), &key), 0);
    EXPECT_EQ(auth.st_uid, apt_user);
    EXPECT_EQ(key.st_uid, 0u);
  }
}

// Nothing is written through a link, wherever the archive's links lead (to
// "/", to a folder of this machine) and whatever order its members come in:
// what lies below a link is left out.
TEST(AptSetup, WritesNothingThroughALink) {
  TempDir here;
  const std::string name = "tevra-below-a-link-" + here.path().filename().string();
  const AptSetup setup = walked({
      {"etc/apt/trusted.gpg.d/d", '2', "/"},
      {"etc/apt/trusted.gpg.d/d/x", '2', "/"},
      {"etc/apt/trusted.gpg.d/d/x/" + name, '0', "set-user-id", 04755},
      {"etc/apt/trusted.gpg.d/d/tmp/" + name, '0', "in /tmp", 0644},
      {"etc/apt/sources.list.d", '2', here.path().string()},
      {"etc/apt/sources.list.d/vendor.list", '0', entry("/usr/share/keyrings/k.gpg")},
      {"etc/apt/preferences.d", '2', "../../" + here.path().relative_path().string()},
      {"etc/apt/preferences.d/pin", '0', "Package: *\n"},
  });
  TempDir root;
  const auto written = setup.write_to(root.path(), {});
  EXPECT_TRUE(fs::is_empty(here.path()));
  for (const fs::path& outside : {fs::path("/") / name, fs::path("/tmp") / name})
    EXPECT_FALSE(fs::exists(outside)) << outside;
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()),
            (std::set<std::string>{"etc/apt/preferences.d", "etc/apt/sources.list.d",
                                   "etc/apt/trusted.gpg.d/d"}));
  EXPECT_EQ(fs::read_symlink(root / "etc/apt/trusted.gpg.d/d"), "/");
}

// What is kept is bounded: the members, and the bytes of apt's settings,
// which apt reads slowly where they are large; keys may be larger.
TEST(AptSetup, KeepsABoundedSetUp) {
  AptSetup many;
  for (std::size_t i = 0; i <= AptSetup::kMostMembers; ++i)
    many.add_member("etc/apt/apt.conf.d/" + std::to_string(i), '0');
  EXPECT_TRUE(many.too_many());
  EXPECT_FALSE(walked({{"etc/apt/apt.conf", '0', "APT::Get::Show-Versions \"1\";\n"}}).too_many());

  const std::string large(AptSetup::kLargestSetting + 1, '#');
  const std::string larger(AptSetup::kLargestFile + 1, '#');
  const AptSetup setup = walked({
      {"etc/apt/apt.conf.d/99large", '0', large},
      {"etc/apt/trusted.gpg.d/large.gpg", '0', large},
      {"etc/apt/trusted.gpg.d/larger.gpg", '0', larger},
  });
  EXPECT_EQ(setup.missing(), (std::set<std::string>{"etc/apt/apt.conf.d/99large",
                                                    "etc/apt/trusted.gpg.d/larger.gpg"}));
  EXPECT_EQ(setup.files().count("etc/apt/trusted.gpg.d/large.gpg"), 1u);
  EXPECT_EQ(setup.largest_file("etc/apt/apt.conf.d/99large"), AptSetup::kLargestSetting);
  EXPECT_EQ(setup.largest_file("etc/apt/trusted.gpg.d/large.gpg"), AptSetup::kLargestFile);
}

}  // namespace
