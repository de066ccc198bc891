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

std::optional<std::string> problem(const std::string& url,
                                   milliseconds limit = milliseconds(20000)) {
  const auto found = release_problem(Repository(url), {.suite = DiskInstall::suite(),
                                                       .component = "main",
                                                       .keys = test_keys(),
                                                       .time_limit = limit});
  if (!found)
    return std::nullopt;
  return filled(*found);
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
  }

  std::string file_url(const std::string& name) const { return "file://" + (dir_ / name).string(); }
  const fs::path& path() const { return dir_.path(); }

 private:
  void add(const std::string& name, const std::map<std::string, std::string>& files) {
    for (const auto& [file, content] : files)
      dir_.write(name + "/dists/" + DiskInstall::suite() + "/" + file, content);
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
  EXPECT_EQ(problem(closed), "there is no connection to its server: Could not connect to " +
                                 host_and_port +
                                 " (127.0.0.1). - connect (111: Connection refused)");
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
  EXPECT_EQ(check(), none + (dir / "keys.gpg").string() + " does not exist");
  fs::copy_file(tevra_test::TestSigningKey::keyring(), dir / "keys.gpg");
  EXPECT_EQ(check(), std::nullopt);
}

}  // namespace
