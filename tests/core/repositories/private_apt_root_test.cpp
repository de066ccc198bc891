#include "core/repositories/private_apt_root.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/apt_setup.h"
#include "core/archive/apt_sources.h"
#include "core/commands.h"
#include "core/setup/common/disk.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_signing.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using ::testing::HasSubstr;
using tevra_test::TempDir;
using tevra_test::TestSigningKey;

namespace {

namespace fs = std::filesystem;

const std::string kSuite = DiskInstall::suite();

std::string source_line(const std::string& url) {
  return "deb " + url + " " + kSuite + " main\n";
}

// The apt set-up of an archive, its files given by path and bytes.
AptSetup archive_setup(const std::vector<std::pair<std::string, std::string>>& files) {
  AptSetup setup;
  for (const auto& [path, bytes] : files) {
    setup.add_member(path, '0', {}, {.mode = 0644, .user = "root", .group = "root"});
    if (setup.wants_data(path, bytes.size())) {
      setup.start_data(path);
      setup.add_data(bytes);
      setup.end_data();
    }
  }
  setup.finish([](const std::string&) { return false; });
  return setup;
}

// A signed repository of the suite in a folder of the test.
class SignedRepository {
 public:
  SignedRepository() { tevra_test::write_repository(dir_ / "repository", {.suite = kSuite}); }
  fs::path path() const { return dir_ / "repository"; }
  std::string url() const { return "file://" + path().string(); }

 private:
  TempDir dir_;
};

// A server of a folder over https on a port of 127.0.0.1 (Python's, as
// apt's https method needs lengths and orderly ends that openssl's test
// server does not give), with a certificate of its own for that address
// made by openssl; none where either is not there.
class HttpsServer {
 public:
  explicit HttpsServer(const fs::path& folder) {
    const fs::path cert = keys_ / "cert.pem", key = keys_ / "key.pem";
    const auto made =
        run_command(std::vector<std::string>{"openssl", "req", "-x509", "-newkey", "rsa:2048",
                                             "-nodes", "-keyout", key.string(), "-out",
                                             cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                                             "-addext", "subjectAltName=IP:127.0.0.1"},
                    {.enable_logging = false, .expect_success = false});
    if (made.is_fail())
      return;
    certificate_ = tevra_test::read_text(cert);
    const fs::path script = keys_.write("serve.py", kServer);
    const fs::path out = keys_ / "port";
    const std::vector<std::string> argv{
        "sh",
        "-c",
        "exec python3 \"$1\" \"$2\" \"$3\" \"$4\" >\"$5\" 2>/dev/null",
        "sh",
        script.string(),
        folder.string(),
        cert.string(),
        key.string(),
        out.string()};
    std::vector<char*> args;
    for (const auto& word : argv)
      args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "sh", nullptr, nullptr, args.data(), environ) != 0)
      return;
    pid_ = pid;
    for (int tries = 0; tries < 100 && port_.empty(); ++tries) {
      ::usleep(50'000);
      const std::string said = tevra_test::read_text(out);
      if (said.ends_with('\n'))
        port_ = said.substr(0, said.size() - 1);
    }
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool runs() const { return !port_.empty(); }
  std::string url() const { return "https://127.0.0.1:" + port_; }
  const std::string& certificate() const { return certificate_; }

 private:
  static constexpr const char* kServer =
      "import functools, http.server, ssl, sys\n"
      "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
      "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
      "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
      "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
      "print(server.server_address[1], flush=True)\n"
      "server.serve_forever()\n";

  tevra_test::TempDir keys_;
  pid_t pid_ = -1;
  std::string port_;
  std::string certificate_;
};

}  // namespace

// Only the paths of Signed-By move below the root: fingerprints, keys
// written into an entry, other options and whatever apt would refuse stay as
// written, so that apt judges the entries as in the installed system.
TEST(RootedSources, PutsTheKeyFilesOfEntriesBelowTheRoot) {
  const std::string r = "/tmp/root";
  const std::string fingerprint = "2FF9B3A51D924AFD394ABDC808FF97035F89F94D";
  const struct {
    std::string text;
    bool deb822;
    std::string rooted;
  } cases[] = {
      {"deb [signed-by=/etc/apt/keyrings/v.gpg] http://deb.example/debian bookworm main\n", false,
       "deb [signed-by=" + r +
           "/etc/apt/keyrings/v.gpg] http://deb.example/debian bookworm main\n"},
      {"deb [ arch=amd64 signed-by=/a.gpg,/b.asc trusted=yes ] http://x bookworm main", false,
       "deb [ arch=amd64 signed-by=" + r + "/a.gpg," + r +
           "/b.asc trusted=yes ] http://x bookworm "
           "main"},
      {"deb [signed-by=2FF9B3A51D924AFD394ABDC808FF97035F89F94D] http://x bookworm main\n", false,
       "deb [signed-by=2FF9B3A51D924AFD394ABDC808FF97035F89F94D] http://x bookworm main\n"},
      {"deb http://x/signed-by=/a.gpg bookworm main\n# deb [signed-by=/a.gpg] http://x b main\n",
       false,
       "deb http://x/signed-by=/a.gpg bookworm main\n# deb [signed-by=/a.gpg] http://x b main\n"},
      {"Types: deb\nURIs: http://x\nSuites: bookworm\nSigned-By: /usr/share/keyrings/v.gpg\n", true,
       "Types: deb\nURIs: http://x\nSuites: bookworm\nSigned-By: " + r +
           "/usr/share/keyrings/v.gpg\n"},
      {"Types: deb\nsigned-by:\n /a.gpg\n " + fingerprint + "\nURIs: /b.gpg\n", true,
       "Types: deb\nsigned-by:\n " + r + "/a.gpg\n " + fingerprint + "\nURIs: /b.gpg\n"},
      {"Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZ/x\n", true,
       "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZ/x\n"},
      {"Suites bookworm\nSigned-By /a.gpg\n", true, "Suites bookworm\nSigned-By /a.gpg\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rooted_sources(c.text, c.deb822, r), c.rooted) << c.text;
}

// apt-get update fetches what the installed system's would, with the keys it
// trusts, and keeps the lists for the target.
TEST(PrivateAptRoot, FetchesThePackageListsTheInstalledSystemWould) {
  const SignedRepository repository;
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line(repository.url()),
                             .architectures = {"amd64"}});
  std::vector<std::string> lines;
  const AptUpdate update =
      root.update({.on_line = [&](const std::string& line) { lines.push_back(line); }});
  EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
  ASSERT_EQ(update.lists.size(), 1u);
  EXPECT_TRUE(same_repository(update.lists[0].repository, repository.url()))
      << update.lists[0].repository;
  EXPECT_EQ(update.lists[0].suite, kSuite);
  EXPECT_EQ(update.lists[0].component, "main");
  EXPECT_EQ(update.lists[0].architecture, "amd64");
  EXPECT_FALSE(lines.empty());
  const auto files = root.fetched_files();
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const fs::path& file) {
    return file.filename().string().ends_with("_InRelease");
  }));
}

// The archive's configuration is apt's, but nothing of it runs here: its
// update hooks would run on this machine, as root in the installed system.
TEST(PrivateAptRoot, RunsNothingTheArchivesConfigurationNames) {
  const SignedRepository repository;
  TempDir marks;
  fs::permissions(marks.path(), fs::perms::all);
  const std::string hooks =
      "APT::Update::Pre-Invoke { \"touch " + (marks / "pre").string() +
      "\"; };\nAPT::Update::Post-Invoke-Success { \"touch " + (marks / "post").string() +
      "\"; };\nAPT::Update::Post-Invoke { \"touch " + (marks / "after").string() + "\"; };\n";
  const AptSetup archive = archive_setup(
      {{"etc/apt/apt.conf.d/20hooks", hooks},
       {"etc/apt/trusted.gpg.d/tests.gpg", tevra_test::read_text(TestSigningKey::keyring())}});
  const PrivateAptRoot root({.archive = &archive,
                             .sources_list = source_line(repository.url()),
                             .architectures = {"amd64"}});
  const AptUpdate update = root.update({});
  EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
  EXPECT_TRUE(fs::is_empty(marks.path()));
}

// Nor does it write as root where the archive's configuration points it:
// apt runs as its own user, which cannot write into this machine's folders.
TEST(PrivateAptRoot, WritesNothingWhereTheArchivesConfigurationPoints) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "apt runs as its own user only where the installer is root";
  const SignedRepository repository;
  TempDir machine;
  fs::permissions(machine.path(), fs::perms(0755));
  const AptSetup archive = archive_setup(
      {{"etc/apt/apt.conf.d/20lists", "Dir::State::lists \"" + machine.path().string() + "/\";\n"},
       {"etc/apt/trusted.gpg.d/tests.gpg", tevra_test::read_text(TestSigningKey::keyring())}});
  const PrivateAptRoot root({.archive = &archive,
                             .sources_list = source_line(repository.url()),
                             .architectures = {"amd64"}});
  root.update({});
  EXPECT_TRUE(fs::is_empty(machine.path()));
}

// apt speaks the installer language where it has the words, and the refusal
// quotes it; paths read as in the installed system.
TEST(PrivateAptRoot, TellsWhatAptSaysInTheInstallerLanguage) {
  TempDir empty;
  fs::permissions(empty.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line("file://" + empty.path().string()),
                             .architectures = {"amd64"}});
  const AptUpdate english = root.update({});
  EXPECT_NE(english.code, 0);
  ASSERT_FALSE(english.messages.empty());
  EXPECT_THAT(english.messages.back(), HasSubstr("E: "));
  for (const auto& message : english.messages)
    EXPECT_THAT(message, ::testing::Not(HasSubstr(root.root().string()))) << message;
  if (!fs::exists("/usr/share/locale/ru/LC_MESSAGES/apt.mo"))
    GTEST_SKIP() << "apt has no Russian words here";
  const AptUpdate russian = root.update({.language = "ru_RU"});
  ASSERT_FALSE(russian.messages.empty());
  // Cyrillic letters are two bytes of UTF-8, the first 0xD0 or 0xD1.
  EXPECT_NE(russian.messages.back().find('\xD0'), std::string::npos) << russian.messages.back();
}

// A server that takes the connection and never answers gives no list once
// apt has waited the timeout for it, not when its own default runs out.
TEST(PrivateAptRoot, GivesUpOnASilentServerAfterTheTimeout) {
  tevra_test::LocalHttpServer server;
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line(server.url("/silent/debian")),
                             .architectures = {"amd64"}});
  const auto start = std::chrono::steady_clock::now();
  const AptUpdate update = root.update({.timeout = std::chrono::seconds(2)});
  EXPECT_TRUE(update.lists.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The https method trusts the installed system's certificates, not this
// machine's: an archive without the server's certificate cannot fetch.
TEST(PrivateAptRoot, TrustsTheCertificatesOfTheInstalledSystem) {
  const SignedRepository repository;
  const HttpsServer server(repository.path());
  if (!server.runs())
    GTEST_SKIP() << "no openssl or Python to serve over https";
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  for (const bool has_certificate : {true, false}) {
    SCOPED_TRACE(has_certificate);
    std::vector<std::pair<std::string, std::string>> files{
        {"etc/apt/trusted.gpg.d/tests.gpg", keyring}};
    if (has_certificate)
      files.emplace_back("etc/ssl/certs/ca-certificates.crt", server.certificate());
    const AptSetup archive = archive_setup(files);
    const PrivateAptRoot root({.archive = &archive,
                               .sources_list = source_line(server.url()),
                               .architectures = {"amd64"}});
    const AptUpdate update = root.update({.timeout = std::chrono::seconds(10)});
    EXPECT_EQ(update.lists.empty(), !has_certificate) << testing::PrintToString(update.messages);
    if (!has_certificate) {
      EXPECT_THAT(testing::PrintToString(update.messages),
                  HasSubstr("/etc/ssl/certs/ca-certificates.crt"));
    }
  }
}
