#include "core/repositories/debootstrap_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/setup/common/disk.h"
#include "core/translator.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::HasSubstr;
using tevra_test::TestSigningKey;

namespace {

namespace fs = std::filesystem;

const std::string kSuite = DiskInstall::suite();

// The dry run of the installation's command from the repository, with the
// tests' debootstrap scripts.
DebootstrapDryRun dry_run(const std::string& url, const FetchBounds& bounds = {},
                          const std::function<void(const std::string&)>& on_line = {}) {
  tevra_test::ScopedEnv scripts("DEBOOTSTRAP_DIR", TestSigningKey::debootstrap_dir().string());
  return debootstrap_dry_run(
      {"--include=sudo,tzdata"}, kSuite, url,
      {.timeout = std::chrono::seconds(5), .on_line = on_line, .bounds = bounds});
}

}  // namespace

// debootstrap checks the Release with the keyring its script for the suite
// names, in the folder DEBOOTSTRAP_DIR gives; a repository is refused where
// it would check nothing.
TEST(DebootstrapKeyring, IsTheKeyringTheSuitesScriptNames) {
  tevra_test::TempDir dir;
  const fs::path script = dir / ("scripts/" + kSuite);
  const auto missing = [&]() -> std::optional<std::string> {
    tevra_test::ScopedEnv folder("DEBOOTSTRAP_DIR", dir.path().string());
    const auto keyring = debootstrap_keyring(kSuite);
    return keyring.missing ? std::optional(filled(*keyring.missing)) : std::nullopt;
  };
  const std::string none = "debootstrap has no keyring to check its signature with: ";
  EXPECT_EQ(missing(), none + script.string() + " does not exist");
  dir.write("scripts/" + kSuite, "mirror_style release\ndownload_style apt\n");
  EXPECT_EQ(missing(), none + script.string() + " names none");
  dir.write("scripts/" + kSuite, "mirror_style release\nkeyring " + (dir / "keys.gpg").string() +
                                     "\nkeyring /usr/share/keyrings/debian-archive-keyring.gpg\n");
  EXPECT_EQ(missing(), none + (dir / "keys.gpg").string() +
                           " does not exist: install the package that holds it (on Debian, "
                           "debian-archive-keyring)");
  {
    // A keyring whose package dpkg knows, the file deleted since.
    tevra_test::StubBin stubs;
    stubs.add("dpkg-query", "[ \"$1 $2\" = \"--search " + (dir / "keys.gpg").string() +
                                "\" ] && echo \"tevra-archive-keyring: $2\"");
    EXPECT_EQ(missing(), none + (dir / "keys.gpg").string() +
                             " does not exist: install the package tevra-archive-keyring, which "
                             "holds it");
  }
  fs::copy_file(TestSigningKey::keyring(), dir / "keys.gpg");
  EXPECT_EQ(missing(), std::nullopt);
  tevra_test::ScopedEnv folder("DEBOOTSTRAP_DIR", dir.path().string());
  EXPECT_EQ(debootstrap_keyring(kSuite).path, (dir / "keys.gpg").string());
}

// A system bootstrapped from a mirror that is not http or https gets the
// script's default mirror in its sources list.
TEST(DebootstrapDefaultMirror, IsTheOneTheSuitesScriptNames) {
  tevra_test::TempDir dir;
  tevra_test::ScopedEnv folder("DEBOOTSTRAP_DIR", dir.path().string());
  EXPECT_EQ(debootstrap_default_mirror(kSuite), std::nullopt);
  dir.write("scripts/" + kSuite, "mirror_style release\ndefault_mirror http://m.example/debian\n");
  EXPECT_EQ(debootstrap_default_mirror(kSuite), "http://m.example/debian");
}

// The dry run lists the packages debootstrap would install, the included
// ones among them: what the installation's progress is measured against.
TEST(DebootstrapDryRun, ListsThePackagesOfTheInstallation) {
  tevra_test::TempDir dir;
  tevra_test::write_repository(dir / "medium", {.suite = kSuite});
  const auto run = dry_run("file://" + (dir / "medium").string());
  ASSERT_EQ(run.problem, std::nullopt) << filled(*run.problem);
  EXPECT_THAT(run.packages, ::testing::IsSupersetOf({"base-files", "sudo", "tzdata"}));
}

// What debootstrap takes passes, though apt would refuse it (a Release signed
// with SHA1), and what it refuses is refused in its own words: a Release
// signed by a key it does not trust, a folder without the suite.
TEST(DebootstrapDryRun, TakesWhatDebootstrapTakes) {
  tevra_test::TempDir dir;
  tevra_test::write_repository(dir / "sha1",
                               {.suite = kSuite, .signers = TestSigningKey::Signers::Sha1});
  tevra_test::write_repository(dir / "stranger",
                               {.suite = kSuite, .signers = TestSigningKey::Signers::Stranger});
  fs::create_directories(dir / "empty");
  EXPECT_EQ(dry_run("file://" + (dir / "sha1").string()).problem, std::nullopt);
  const struct {
    const char* folder;
    const char* says;
  } refused[] = {
      {"stranger", "E: Release signed by unknown key"},
      {"empty", "E: Failed getting release file"},
  };
  for (const auto& c : refused) {
    const auto run = dry_run("file://" + (dir / c.folder).string());
    ASSERT_NE(run.problem, std::nullopt) << c.folder;
    EXPECT_THAT(filled(*run.problem),
                ::testing::AllOf(::testing::StartsWith("debootstrap's dry run of the installation "
                                                       "fails (status 1):\n"),
                                 HasSubstr(c.says)));
  }
}

// A server that sends a byte a second is never silent for wget's timeout:
// the check stops debootstrap once it has fetched too little for too long,
// naming what it was at. The lines shown while it works never name the dry
// run's own folder.
TEST(DebootstrapDryRun, StopsAFetchThatDripsAndShowsNoFolderOfItsOwn) {
  tevra_test::LocalHttpServer server;
  std::vector<std::string> lines;
  const auto run = dry_run(server.url("/drip/debian"), {.stall = std::chrono::seconds(3)},
                           [&](const std::string& line) { lines.push_back(line); });
  ASSERT_NE(run.problem, std::nullopt);
  EXPECT_THAT(
      filled(*run.problem),
      ::testing::AllOf(::testing::StartsWith("The check stopped debootstrap: for 3 seconds"),
                       HasSubstr("It was at: I: Retrieving")));
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines)
    EXPECT_THAT(line, ::testing::Not(HasSubstr("tevra-installer-"))) << line;
}

// A server that sends without end fills no more than the bound of a file,
// and one that keeps silent gets a verdict after the timeout.
TEST(DebootstrapDryRun, GetsAVerdictOnAServerThatNeverEnds) {
  tevra_test::LocalHttpServer server;
  for (const char* path : {"/endless/debian", "/silent/debian"}) {
    const auto run = dry_run(server.url(path));
    EXPECT_NE(run.problem, std::nullopt) << path;
  }
}

// debootstrap fetches through the installer's proxy, where alone a mirror
// may be reached: a name no look-up knows.
TEST(DebootstrapDryRun, FetchesThroughTheInstallersProxy) {
  tevra_test::TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  tevra_test::LocalHttpServer server(served.path());
  for (const bool proxy : {false, true}) {
    SCOPED_TRACE(proxy);
    const tevra_test::ScopedEnv variable("http_proxy",
                                         proxy ? std::optional(server.proxy_url()) : std::nullopt);
    const auto run = dry_run("http://mirror.invalid/files/debian");
    EXPECT_EQ(run.problem.has_value(), !proxy) << (run.problem ? filled(*run.problem) : "");
  }
  EXPECT_GT(server.proxied(), 0);
}

// With its proxy down, the dry run's refusal names the proxy, without its
// password, and says that it refused the connection, which debootstrap
// leaves at a release file it failed to get. No password of the proxy
// reaches the log, however wget quotes it.
TEST(DebootstrapDryRun, NamesAProxyThatRefusesTheConnection) {
  const std::string closed = tevra_test::LocalHttpServer::closed_url("/");
  const std::string port =
      closed.substr(closed.rfind(':') + 1, closed.size() - closed.rfind(':') - 2);
  const struct {
    std::string proxy, refusal;
  } cases[] = {
      {"http://anna:s3cret@127.0.0.1:" + port + "/",
       "fails (status 1): the connection to the proxy http://anna:***@127.0.0.1:" + port +
           "/ was refused:\nE: Failed getting release file"},
      // wget takes no proxy without a scheme, and says so quoting it.
      {"anna:s3cret@127.0.0.1:" + port,
       "fails (status 1): the proxy http_proxy=\"anna:***@127.0.0.1:" + port +
           "\" is not an address: it lacks its scheme, as in http://proxy.example:3128:\nE: "
           "Failed getting release file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const tevra_test::ScopedEnv variable("http_proxy", c.proxy);
    const tevra_test::LogSpy log;
    const auto run = dry_run("http://mirror.invalid/debian");
    ASSERT_TRUE(run.problem);
    EXPECT_THAT(filled(*run.problem), HasSubstr(c.refusal));
    ASSERT_FALSE(log.lines().empty());
    for (const std::string& line : log.lines())
      EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cret")));
  }
}

// What is to blame where debootstrap cannot fetch, which it leaves at a
// release file it failed to get, is named: a proxy that asks for a
// password (named without its own), a host whose name does not resolve.
// A proxy that serves is not blamed for a missing file.
TEST(DebootstrapDryRun, NamesWhatIsToBlame) {
  tevra_test::LocalHttpServer server;
  std::string proxy = server.proxy_url();
  proxy.insert(proxy.find("://") + 3, "anna:s3cret@");
  // The refusal in English, and a part of it in Russian.
  const struct {
    std::optional<std::string> proxy;
    std::string address, refusal, russian;
  } cases[] = {
      {proxy, "http://mirror.invalid/password/debian",
       "fails (status 1): the proxy http://anna:***@127.0.0.1:" +
           server.url("/").substr(std::string("http://127.0.0.1:").size()) +
           " asked for a user name and a password (it answered 407 Proxy Authentication "
           "Required): give them in its address, as in http://user:password@proxy.example:3128:\n"
           "E: Failed getting release file",
       "запросил имя пользователя и пароль"},
      {std::nullopt, "http://mirror.invalid/debian",
       "fails (status 1): the name of its host mirror.invalid does not resolve: no name server "
       "of this machine knows it:\nE: Failed getting release file",
       "имя его сервера mirror.invalid не разрешается в адрес"},
      {proxy, "http://mirror.invalid/missing/debian",
       "fails (status 1):\nE: Failed getting release file", "(код 1):\nE: Failed getting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const tevra_test::ScopedEnv variable("http_proxy", c.proxy);
    const auto run = dry_run(c.address);
    ASSERT_TRUE(run.problem);
    EXPECT_THAT(filled(*run.problem), HasSubstr(c.refusal));
    EXPECT_THAT(filled(*run.problem), ::testing::Not(HasSubstr("s3cret")));
    Translator::change_locale("ru_RU");
    const std::string shown = translate(*run.problem);
    Translator::reset();
    EXPECT_THAT(shown, HasSubstr(c.russian));
  }
}

// debootstrap runs as root on this machine: the installer's terminal is none
// of its input.
TEST(DebootstrapDryRun, ReadsNothingOfTheInstallersInput) {
  tevra_test::TempDir stubs;
  const fs::path stub =
      stubs.write("debootstrap", "#!/bin/sh\nreadlink /proc/self/fd/0 | tr / _\n");
  fs::permissions(stub, fs::perms::owner_all);
  const tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
  const tevra_test::ScopedEnv path("PATH", stubs.path().string() + ":" + std::getenv("PATH"));
  const tevra_test::InputReplaced input;
  const auto run = dry_run("http://mirror.invalid/debian");
  EXPECT_EQ(run.packages, std::vector<std::string>{"_dev_null"});
}
