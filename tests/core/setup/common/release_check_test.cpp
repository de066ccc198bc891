#include "core/setup/common/release_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "core/setup/common/disk.h"
#include "core/termination.h"
#include "tests/support/local_http_server.h"
#include "tests/support/termination_support.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

ReleaseKeys test_keys() {
  return {.keyrings = {{"tests.gpg", tevra_test::read_text(tevra_test::TestSigningKey::keyring())}},
          .holder = {"the tests' keyring"}};
}

std::optional<std::string> problem(const std::string& url, milliseconds limit = milliseconds(20000),
                                   std::optional<AptDateChecks> apt = std::nullopt) {
  const auto found = release_problem(Repository(url), {.suite = DiskInstall::suite(),
                                                       .component = "main",
                                                       .keys = test_keys(),
                                                       .time_limit = limit,
                                                       .apt = apt});
  if (!found)
    return std::nullopt;
  return filled(*found);
}

// Where apt reads the Release, with its checks of the dates.
std::optional<std::string> apt_problem(const std::string& url, AptDateChecks checks = {}) {
  return problem(url, milliseconds(20000), checks);
}

// The text with this machine's clock and the ID of a signing key, which
// differ from run to run, given as "{now}" and "{id}".
std::optional<std::string> told(std::optional<std::string> text) {
  if (!text)
    return text;
  static const std::regex clock(
      "clock says [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC");
  static const std::regex key_id("[0-9A-F]{16} Tevra");
  return std::regex_replace(std::regex_replace(*text, clock, "clock says {now}"), key_id,
                            "{id} Tevra");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string random_bytes(std::size_t count) {
  std::mt19937 generator(7);
  std::string bytes(count, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(generator());
  return bytes;
}

// A Release text of exactly `size` bytes: a mirror's, its description made
// long.
std::string release_of_size(const std::string& suite, std::size_t size) {
  std::string text = tevra_test::release_text(suite);
  const std::string line = " " + std::string(70, 'x') + "\n";
  while (text.size() + line.size() <= size)
    text += line;
  text += " " + std::string(size - text.size() - 2, 'y') + "\n";
  return text;
}

constexpr const char* kPast = "Sat, 01 Jan 2000 00:00:00 UTC";
constexpr const char* kFuture = "Fri, 01 Jan 2100 00:00:00 UTC";

// Repositories in folders, each serving its suite's folder the way its name
// says, for a "file:" address and through a server alike.
class Repositories {
 public:
  Repositories() {
    using tevra_test::TestSigningKey;
    const std::string suite = DiskInstall::suite();
    const std::string release = tevra_test::release_text(suite);
    add("inline", {{"InRelease", TestSigningKey::inline_signed(release)}});
    add("also-a-stranger",
        {{"InRelease", TestSigningKey::inline_signed(release, TestSigningKey::Signers::Both)}});
    add("stranger",
        {{"InRelease", TestSigningKey::inline_signed(release, TestSigningKey::Signers::Stranger)}});
    add("detached",
        {{"Release", release}, {"Release.gpg", TestSigningKey::detached_signature(release)}});
    const std::string largest = release_of_size(suite, kLargestReleaseFile);
    add("largest",
        {{"Release", largest}, {"Release.gpg", TestSigningKey::detached_signature(largest)}});
    add("too-large", {{"Release", largest + "\n"}});
    fs::create_directories(dir_ / "unmounted");
    add("empty", {{"Release", ""}});
    add("random", {{"Release", random_bytes(1 << 20)}});
    add("web-page", {{"Release", "\n  <!doctype html><html><body>Sign in</body></html>\n"}});
    add("unsigned", {{"Release", release}});
    add("unsigned-inline", {{"InRelease", release}});
    add("no-suite", {{"InRelease", TestSigningKey::inline_signed("Origin: Tevra\n")}});
    add("other-suite",
        {{"InRelease", TestSigningKey::inline_signed(tevra_test::release_text("other-" + suite))}});
    add("no-main",
        {{"InRelease", TestSigningKey::inline_signed(tevra_test::release_text(suite, "contrib"))}});
    const std::string signed_release = TestSigningKey::inline_signed(release);
    add("tampered", {{"InRelease", replaced(signed_release, "Label: Tevra", "Label: Evil!")}});
    add("other-text",
        {{"Release", release}, {"Release.gpg", TestSigningKey::detached_signature(release + " ")}});
    fs::create_directories(dir_ / "folder/dists" / suite / "InRelease");
    add_apt_cases(release);
  }

  std::string file_url(const std::string& name) const { return "file://" + (dir_ / name).string(); }
  const fs::path& path() const { return dir_.path(); }

 private:
  void add(const std::string& name, const std::map<std::string, std::string>& files) {
    for (const auto& [file, content] : files)
      dir_.write(name + "/dists/" + DiskInstall::suite() + "/" + file, content);
  }

  // What apt alone refuses, or refuses for other reasons than debootstrap.
  void add_apt_cases(const std::string& release) {
    using tevra_test::TestSigningKey;
    const std::string signed_release = TestSigningKey::inline_signed(release);
    const std::string strangers =
        TestSigningKey::inline_signed(release, TestSigningKey::Signers::Stranger);
    const std::string end = "-----END PGP SIGNATURE-----\n";
    add("text-before", {{"InRelease", "Hello\n" + signed_release}});
    add("text-after", {{"InRelease", signed_release + "Origin: Evil\n"}});
    add("blank-line-after", {{"InRelease", signed_release + "\n"}});
    add("second-message",
        {{"InRelease", signed_release + TestSigningKey::inline_signed(
                                            tevra_test::with_fields(release, {"Label: Evil"}))}});
    add("second-signature",
        {{"InRelease",
          signed_release + strangers.substr(strangers.find("-----BEGIN PGP SIGNATURE"))}});
    add("line-ends", {{"InRelease", replaced(signed_release, "\n", " \t\r\n")}});
    add("dash-line", {{"InRelease", replaced(signed_release, "Label: Tevra", "-Label: Tevra")}});
    add("cut-short", {{"InRelease", signed_release.substr(0, signed_release.size() - end.size())}});
    const std::string expired =
        tevra_test::with_fields(release, {std::string("Valid-Until: ") + kPast});
    add("expired", {{"InRelease", TestSigningKey::inline_signed(expired)}});
    add("still-valid", {{"InRelease", TestSigningKey::inline_signed(tevra_test::with_fields(
                                          release, {std::string("Valid-Until: ") + kFuture}))}});
    add("unreadable-valid-until",
        {{"InRelease",
          TestSigningKey::inline_signed(tevra_test::with_fields(release, {"Valid-Until: soon"}))}});
    add("future", {{"InRelease", TestSigningKey::inline_signed(tevra_test::with_fields(
                                     release, {std::string("Date: ") + kFuture}))}});
    add("expired-key",
        {{"InRelease", TestSigningKey::inline_signed(release, TestSigningKey::Signers::Expired)}});
    add("detached-text-after",
        {{"Release", release},
         {"Release.gpg", TestSigningKey::detached_signature(release) + "x\n"}});
    add("detached-expired",
        {{"Release", expired}, {"Release.gpg", TestSigningKey::detached_signature(expired)}});
  }

  tevra_test::TempDir dir_;
};

// A repository serves a Release of the suite, as apt and debootstrap look
// for it: an InRelease file, or a Release file with its Release.gpg; of the
// suite, listing "main", signed with a key of the keyring (other signatures
// beside that one do not matter), apt's most a Release file may be at the
// most. What is wrong otherwise names the file, whether it is read from a
// folder or fetched from a server.
TEST(ReleaseProblem, ARepositoryMustServeASignedReleaseOfTheSuite) {
  const Repositories repositories;
  tevra_test::LocalHttpServer server(repositories.path());
  const std::string suite = DiskInstall::suite();
  const std::string folder = "{base}/dists/" + suite + "/";
  struct Case {
    std::string name;
    std::optional<std::string> file_problem;
    // Where it differs from the file's.
    std::optional<std::string> served_problem = std::nullopt;
  };
  const Case cases[] = {
      {"inline", std::nullopt},
      {"also-a-stranger", std::nullopt},
      {"stranger", folder + "InRelease is not signed with any of the tests' keyring"},
      {"detached", std::nullopt},
      {"largest", std::nullopt},
      {"too-large", folder + "Release is larger than 10 MB, the most apt reads of a Release file"},
      {"unmounted", folder + "Release does not exist",
       "the server answered \"404 Not Found\" for " + folder + "Release"},
      {"empty", folder + "Release is empty"},
      {"random", folder + "Release is not a Release file"},
      {"web-page", folder +
                       "Release is a web page, not a Release file: the network may ask to sign "
                       "in first"},
      {"unsigned",
       folder + "Release is not signed: the repository has neither InRelease nor Release.gpg"},
      {"unsigned-inline", folder + "InRelease is not signed"},
      {"no-suite", folder + "InRelease names no suite"},
      {"other-suite", folder + "InRelease is the Release file of \"other-" + suite +
                          "\", not of \"" + suite + "\""},
      {"no-main", folder + "InRelease does not list the component \"main\""},
      {"tampered", "the signature of " + folder + "InRelease does not match its content"},
      {"other-text", "the signature of " + folder + "Release does not match its content"},
      {"folder", folder + "InRelease is not a file",
       "the server answered \"404 Not Found\" for " + folder + "Release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = repositories.file_url(c.name);
    EXPECT_EQ(problem(local),
              c.file_problem ? std::optional(replaced(*c.file_problem, "{base}", local.substr(7)))
                             : std::nullopt);
    const std::string served = server.url("/files/" + c.name);
    const auto expected = c.served_problem ? c.served_problem : c.file_problem;
    EXPECT_EQ(problem(served),
              expected ? std::optional(replaced(*expected, "{base}", served)) : std::nullopt);
  }
}

// What a server sends for every address is read for what it is: a web page
// that asks to sign in, a body that never ends or one of 2 GB, of which no
// more than apt's most is fetched; a port without a server is no
// connection.
TEST(ReleaseProblem, WhatAServerSendsForEveryAddressIsRefusedForWhatItIs) {
  const Repositories repositories;
  tevra_test::LocalHttpServer server(repositories.path());
  const std::string path = "/dists/" + DiskInstall::suite() + "/InRelease";
  const std::string portal = server.url("/portal/debian");
  const std::string endless = server.url("/endless/debian");
  const std::string huge = server.url("/huge/debian");
  const std::string closed = tevra_test::LocalHttpServer::closed_url("/debian");
  const std::string host_and_port = closed.substr(7, closed.find('/', 7) - 7);
  EXPECT_EQ(problem(portal), portal + path +
                                 " is a web page, not a Release file: the network may ask to "
                                 "sign in first");
  const std::string larger = " is larger than 10 MB, the most apt reads of a Release file";
  EXPECT_EQ(problem(endless), endless + path + larger);
  EXPECT_EQ(problem(huge), huge + path + larger);
  EXPECT_EQ(problem(closed), "its server " + host_and_port + " refused the connection");
  const std::string closing = server.url("/closing/debian");
  EXPECT_EQ(problem(closing), "its server " + closing.substr(7, closing.find('/', 7) - 7) +
                                  " closed the connection before " + closing + path + " was sent");
}

// A Release apt reads is judged as apt judges it: the InRelease whole (its
// signed message first, its signatures last, nothing else: no text before
// or after, no second message, a second signature block is fine), the
// Release.gpg of signatures alone, its Valid-Until not passed and its Date
// not ahead of the clock. debootstrap reads only the first signed message of
// an InRelease and no dates. Neither takes a line that the signed form does
// not allow, a signature cut short, or one by a key that has since expired:
// gpgv names that signature valid, but not good.
TEST(ReleaseProblem, AReleaseAptReadsIsJudgedByAptsRules) {
  const Repositories repositories;
  tevra_test::LocalHttpServer server(repositories.path());
  const std::string folder = "{base}/dists/" + DiskInstall::suite() + "/";
  const std::string outside = "InRelease holds text outside its signed part, which apt refuses";
  const std::string clock = ", and this machine's clock says {now}";
  struct Case {
    std::string name;
    std::optional<std::string> for_debootstrap;
    std::optional<std::string> for_apt;
  };
  const Case cases[] = {
      {"inline", std::nullopt, std::nullopt},
      {"detached", std::nullopt, std::nullopt},
      {"text-before", std::nullopt, folder + outside},
      {"text-after", std::nullopt, folder + outside},
      {"blank-line-after", std::nullopt, folder + outside},
      {"second-message", std::nullopt, folder + outside},
      {"second-signature", std::nullopt, std::nullopt},
      {"line-ends", std::nullopt, std::nullopt},
      {"dash-line",
       folder + "InRelease is not in the signed form apt reads: a line of it begins with \"-\""},
      {"cut-short", folder + "InRelease is cut short: its signature does not end"},
      {"expired", std::nullopt,
       folder + "InRelease has expired: it was valid until " + kPast + clock},
      {"still-valid", std::nullopt, std::nullopt},
      {"unreadable-valid-until", std::nullopt,
       folder + "InRelease has a Valid-Until that apt cannot read: soon"},
      {"future", std::nullopt,
       folder + "InRelease is not valid yet: it is dated " + kFuture + clock},
      {"expired-key", folder + "InRelease is signed with a key that has expired: {id} Tevra "
                               "installer tests <expired@tevra.invalid> (of the tests' keyring)"},
      {"detached-text-after", std::nullopt,
       folder + "Release.gpg holds text outside its signatures, which apt refuses"},
      {"detached-expired", std::nullopt,
       folder + "Release has expired: it was valid until " + kPast + clock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where debootstrap refuses it, so does apt.
    const auto for_apt = c.for_debootstrap ? c.for_debootstrap : c.for_apt;
    for (const std::string& url : {repositories.file_url(c.name), server.url("/files/" + c.name)}) {
      const std::string base = url.starts_with("file://") ? url.substr(7) : url;
      const auto expected = [&](const std::optional<std::string>& text) {
        return text ? std::optional(replaced(*text, "{base}", base)) : std::nullopt;
      };
      EXPECT_EQ(told(problem(url)), expected(c.for_debootstrap)) << url;
      EXPECT_EQ(told(apt_problem(url)), expected(for_apt)) << url;
    }
  }
}

// apt's configuration turns the checks of the dates off or moves their
// bounds: without Check-Date neither date counts, without
// Check-Valid-Until only the Date; Max-FutureTime lets a Date lie ahead,
// Min-ValidTime keeps a Release valid for a while after its Date whatever its
// Valid-Until, Max-ValidTime for that while at the most.
TEST(ReleaseProblem, TheDatesAreJudgedAsAptsConfigurationSays) {
  const Repositories repositories;
  const std::string folder = "/dists/" + DiskInstall::suite() + "/InRelease";
  const std::string expired = "expired", future = "future", valid = "still-valid";
  const std::int64_t century = 100ll * 366 * 24 * 3600;
  struct Case {
    const char* name;
    AptDateChecks checks;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"apt's defaults", {}, {expired, future}},
      {"Check-Date off", {.check_date = false}, {}},
      {"Check-Valid-Until off", {.check_valid_until = false}, {future}},
      {"Max-FutureTime of a century", {.max_future = century}, {expired}},
      {"Min-ValidTime of a century", {.min_valid = century}, {future}},
      {"Max-ValidTime of a second", {.max_valid = 1}, {expired, future, valid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : {expired, future, valid}) {
      const bool refused = std::find(c.refused.begin(), c.refused.end(), name) != c.refused.end();
      EXPECT_EQ(apt_problem(repositories.file_url(name), c.checks).has_value(), refused) << name;
    }
  }
}

// An address may end with slashes: the Release files lie below it all the
// same, and a server (which answers "//" with 400, as Debian's mirrors do) is
// asked for them without an empty part.
TEST(ReleaseProblem, AnAddressWithFinalSlashesServesItsRelease) {
  const Repositories repositories;
  tevra_test::LocalHttpServer server(repositories.path());
  for (const std::string& url :
       {repositories.file_url("inline") + "/", repositories.file_url("detached") + "//",
        server.url("/files/inline/"), server.url("/files/detached//")}) {
    EXPECT_EQ(problem(url), std::nullopt) << url;
    EXPECT_EQ(apt_problem(url), std::nullopt) << url;
  }
}

// A server that takes the connection and never answers holds the check no
// longer than the time limit, with a moment for apt to end.
TEST(ReleaseProblem, ASilentServerHoldsTheCheckOnlyForTheTimeLimit) {
  tevra_test::LocalHttpServer server;
  const std::string url = server.url("/silent/debian");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(problem(url, milliseconds(1500)),
            url + "/dists/" + DiskInstall::suite() + "/InRelease did not arrive within 2 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// A Release of many gigabytes on a medium is read only as far as apt's most:
// refused for its size, or, when the installer is asked to end, stopped by
// the request.
TEST(ReleaseProblem, AHugeReleaseOnAMediumIsReadOnlyAsFarAsAptsMost) {
  tevra_test::TempDir dir;
  const fs::path file = dir / ("medium/dists/" + DiskInstall::suite() + "/InRelease");
  fs::create_directories(file.parent_path());
  { std::ofstream(file) << "-----BEGIN PGP SIGNED MESSAGE-----\n"; }
  fs::resize_file(file, 6ull << 30);
  const std::string url = "file://" + (dir / "medium").string();
  EXPECT_EQ(problem(url),
            file.string() + " is larger than 10 MB, the most apt reads of a Release file");

  tevra_test::SignalRecorder recorder;
  TerminationGuard guard;
  ::kill(::getpid(), SIGTERM);
  EXPECT_THROW(problem(url), TerminationRequested);
}

// debootstrap checks the Release with the keyring its script for the suite
// names, in the folder DEBOOTSTRAP_DIR gives; a repository is refused where
// it would check nothing.
TEST(DebootstrapKeys, AreTheKeyringTheSuitesScriptNames) {
  tevra_test::TempDir dir;
  const std::string suite = DiskInstall::suite();
  const fs::path script = dir / ("scripts/" + suite);
  const std::string url = "file://" + (dir / "medium").string();
  tevra_test::write_signed_release(dir / "medium", suite);
  const auto check = [&] {
    tevra_test::ScopedEnv folder("DEBOOTSTRAP_DIR", dir.path().string());
    const auto found = release_problem(Repository(url), {.suite = suite,
                                                         .component = "main",
                                                         .keys = debootstrap_keys(suite),
                                                         .time_limit = milliseconds(20000)});
    return found ? std::optional(filled(*found)) : std::nullopt;
  };
  const std::string none = "debootstrap has no keyring to check its signature with: ";
  EXPECT_EQ(check(), none + script.string() + " does not exist");
  dir.write("scripts/" + suite, "mirror_style release\ndownload_style apt\n");
  EXPECT_EQ(check(), none + script.string() + " names none");
  dir.write("scripts/" + suite, "mirror_style release\nkeyring " + (dir / "keys.gpg").string() +
                                    "\nkeyring /usr/share/keyrings/debian-archive-keyring.gpg\n");
  EXPECT_EQ(check(), none + (dir / "keys.gpg").string() +
                         " does not exist: install the package that holds it (on Debian, "
                         "debian-archive-keyring)");
  {
    // A keyring whose package dpkg knows, the file deleted since.
    tevra_test::StubBin stubs;
    stubs.add("dpkg-query", "[ \"$1 $2\" = \"--search " + (dir / "keys.gpg").string() +
                                "\" ] && echo \"tevra-archive-keyring: $2\"");
    EXPECT_EQ(check(), none + (dir / "keys.gpg").string() +
                           " does not exist: install the package tevra-archive-keyring, which "
                           "holds it");
  }
  fs::copy_file(tevra_test::TestSigningKey::keyring(), dir / "keys.gpg");
  EXPECT_EQ(check(), std::nullopt);
}

}  // namespace
