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
#include <map>
#include <string>
#include <vector>

#include "core/archive/apt_setup.h"
#include "core/archive/apt_sources.h"
#include "core/commands.h"
#include "core/setup/common/disk.h"
#include "core/text_utils.h"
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
// made by openssl; none where either is not there. A busy machine may take
// long to start Python: a server that has not said its port in a minute is
// a failure, not a reason to skip.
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
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (port_.empty() && std::chrono::steady_clock::now() < give_up &&
           ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::usleep(50'000);
      const std::string said = tevra_test::read_text(out);
      if (said.ends_with('\n'))
        port_ = said.substr(0, said.size() - 1);
    }
    started_ = true;
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Whether openssl made the certificate and the server was started.
  bool started() const { return started_; }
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
  bool started_ = false;
  std::string port_;
  std::string certificate_;
};

}  // namespace

// apt-get update fetches what the installed system's would, with the keys it
// trusts, and gives the lists for the target.
TEST(PrivateAptRoot, FetchesThePackageListsTheInstalledSystemWould) {
  const SignedRepository repository;
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line(repository.url()),
                             .local_repositories = {repository.path()}});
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
  std::vector<std::string> names;
  root.copy_lists([&](const std::string& name, int) { names.push_back(name); });
  EXPECT_THAT(names, ::testing::Contains(::testing::EndsWith("_InRelease")));
}

// A component whose packages are all of "Architecture: all" comes with an
// empty list for the machine, which apt keeps no file for, and its packages
// in binary-all: apt takes both. A component the suite lacks is not taken.
TEST(PrivateAptRoot, CountsTheListsAptTookEmptyOnesAmongThem) {
  TempDir dir;
  tevra_test::write_repository(dir / "all",
                               {.suite = kSuite, .packages = {}, .all_packages = {"vendor-tool"}});
  tevra_test::write_repository(dir / "other", {.suite = kSuite, .component = "contrib"});
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line("file://" + (dir / "all").string()) +
                                             source_line("file://" + (dir / "other").string()),
                             .local_repositories = {dir / "all", dir / "other"}});
  const AptUpdate update = root.update({});
  EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
  std::map<std::string, bool> kept;
  for (const auto& list : update.lists) {
    const std::string from = list.repository.find("/all") != std::string::npos ? "all" : "other";
    kept[from + " " + list.architecture] = list.file.has_value();
  }
  EXPECT_EQ(kept, (std::map<std::string, bool>{{"all all", true}, {"all amd64", false}}));
}

// The archive's configuration is apt's, and apt reads it as the installed
// system will; but nothing it names runs here or reaches this machine's
// files: programs, hooks (cleared even where the archive's configuration
// hides the end of its own file or names another one as its main), paths.
TEST(PrivateAptRoot, NothingTheArchivesConfigurationNamesReachesThisMachine) {
  const SignedRepository repository;
  TempDir here;
  fs::permissions(here.path(), fs::perms::all);
  const std::string marker = (here / "ran").string();
  const fs::path program = here.write("program", "#!/bin/sh\ntouch " + marker + "\n");
  fs::permissions(program, fs::perms::all);
  fs::create_directories(here / "methods");
  fs::copy_file(program, here / "methods" / "file");
  fs::permissions(here.path() / "methods", fs::perms::all);
  const std::string touch = "touch " + marker;
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  const struct {
    std::string name, configuration;
  } cases[] = {
      {"hooks", "APT::Update::Pre-Invoke { \"" + touch +
                    "\"; };\nAPT::Update::Post-Invoke-Success { \"" + touch +
                    "\"; };\nAPT::Update::Post-Invoke { \"" + touch + "\"; };\n"},
      {"hook after an open comment", "APT::Update::Pre-Invoke { \"" + touch + "\"; };\n/* open"},
      {"methods", "Dir::Bin::Methods \"" + (here / "methods").string() + "\";\n"},
      {"proxy detection", "Acquire::http::Proxy-Auto-Detect \"" + program.string() + "\";\n"},
      {"gpgv", "APT::Key::gpgvcommand \"" + program.string() + "\";\n"},
      {"dpkg", "Dir::Bin::dpkg \"" + program.string() + "\";\n#clear APT::Architectures;\n"},
      {"lists", "Dir::State::lists \"" + here.path().string() + "/\";\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AptSetup archive = archive_setup({{"etc/apt/apt.conf.d/20x", c.configuration},
                                            {"etc/apt/trusted.gpg.d/tests.gpg", keyring}});
    const PrivateAptRoot root({.archive = &archive,
                               .sources_list = source_line(repository.url()),
                               .local_repositories = {repository.path()}});
    const AptUpdate update = root.update({});
    if (c.name.starts_with("hook"))
      EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(here.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("methods", "program"));
  }
  // The main configuration file named elsewhere.
  const AptSetup archive =
      archive_setup({{"etc/apt/apt.conf.d/01main", "Dir::Etc::main \"other.conf\";\n"},
                     {"etc/apt/other.conf", "APT::Update::Pre-Invoke { \"false\"; };\n"},
                     {"etc/apt/trusted.gpg.d/tests.gpg", keyring}});
  const PrivateAptRoot root({.archive = &archive,
                             .sources_list = source_line(repository.url()),
                             .local_repositories = {repository.path()}});
  EXPECT_EQ(root.update({}).code, 0);
}

// Paths name the installed system's files, however they are written: keys
// of this machine never count, and absolute paths of the archive's own
// files work.
TEST(PrivateAptRoot, PathsNameTheInstalledSystemsFiles) {
  const SignedRepository repository;
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  const std::string here = TestSigningKey::keyring().string();
  const std::string url = repository.url() + " " + kSuite + " main\n";
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string sources;
    bool accepted;
  } cases[] = {
      {"a key file of this machine", {}, "deb [signed-by=" + here + "] " + url, false},
      {"a key file of this machine, quoted", {}, "deb [signed-by=\"" + here + "\"] " + url, false},
      {"the key folder of this machine",
       {{"etc/apt/apt.conf.d/10keys", "Dir::Etc::trustedparts \"" +
                                          TestSigningKey::keyring().parent_path().string() +
                                          "/\";\n"}},
       "deb " + url,
       false},
      {"the archive's key, through /../..",
       {{"usr/share/keyrings/tests.gpg", keyring}},
       "deb [signed-by=/../../usr/share/keyrings/tests.gpg] " + url,
       true},
      {"the archive's key folder, absolute",
       {{"etc/apt/apt.conf.d/10keys", "Dir::Etc::trustedparts \"/etc/apt/trusted.gpg.d/\";\n"},
        {"etc/apt/trusted.gpg.d/tests.gpg", keyring}},
       "deb " + url,
       true},
      {"absolute paths of apt's own",
       {{"etc/apt/apt.conf.d/10dirs",
         "Dir \"/\";\nDir::State::lists \"/var/lib/apt/lists/\";\n"
         "Dir::Etc::sourcelist \"/etc/apt/sources.list\";\n"
         "#include \"/etc/apt/included.conf\";\n"},
        {"etc/apt/included.conf", "Acquire::Languages \"none\";\n"},
        {"etc/apt/trusted.gpg.d/tests.gpg", keyring}},
       "deb " + url,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AptSetup archive = archive_setup(c.files);
    const PrivateAptRoot root({.archive = &archive,
                               .sources_list = c.sources,
                               .local_repositories = {repository.path()}});
    const AptUpdate update = root.update({});
    EXPECT_EQ(update.code == 0 && !update.lists.empty(), c.accepted)
        << testing::PrintToString(update.messages);
  }
}

// Entries reach apt byte for byte: a key written into an entry keeps its
// armour, lines starting with "/" among them.
TEST(PrivateAptRoot, LaysTheEntriesDownAsTheArchiveHoldsThem) {
  const SignedRepository repository;
  std::string key;
  for (const auto& line : split_lines(strip(TestSigningKey::armored_key())))
    key += " " + (line.empty() ? std::string(".") : line) + "\n";
  const std::string entry = "Types: deb\nURIs: " + repository.url() + "\nSuites: " + kSuite +
                            "\nComponents: main\nSigned-By:\n" + key;
  const AptSetup archive = archive_setup({{"etc/apt/sources.list.d/vendor.sources", entry}});
  const PrivateAptRoot root({.archive = &archive, .local_repositories = {repository.path()}});
  EXPECT_EQ(tevra_test::read_text(root.root() / "etc/apt/sources.list.d/vendor.sources"), entry);
  const AptUpdate update = root.update({});
  EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
}

// The sandbox holds a clean environment: a proxy of the installer's does
// not reach apt.
TEST(PrivateAptRoot, AptGetsNothingOfTheInstallersEnvironment) {
  TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  tevra_test::LocalHttpServer server(served.path());
  tevra_test::ScopedEnv proxy("http_proxy", tevra_test::LocalHttpServer::closed_url("/"));
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line(server.url("/files/debian"))});
  const AptUpdate update = root.update({});
  EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
}

// apt speaks the installer language where it has the words, and the refusal
// quotes it; paths read as in the installed system.
TEST(PrivateAptRoot, TellsWhatAptSaysInTheInstallerLanguage) {
  TempDir empty;
  fs::permissions(empty.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line("file://" + empty.path().string()),
                             .local_repositories = {empty.path()}});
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
                             .sources_list = source_line(server.url("/silent/debian"))});
  const auto start = std::chrono::steady_clock::now();
  const AptUpdate update = root.update({.timeout = std::chrono::seconds(2)});
  EXPECT_TRUE(update.lists.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A server that keeps sending, a byte a second, is never silent for apt's
// timeout: the check stops apt once it has fetched too little for too long,
// naming what apt was at; as it stops apt when it has worked too long, or
// written a file past the bound.
TEST(PrivateAptRoot, StopsAFetchThatDoesNotGoOn) {
  TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  tevra_test::LocalHttpServer server(served.path());
  using namespace std::chrono_literals;
  const struct {
    std::string name, source;
    PrivateAptRoot::UpdateOptions options;
    std::string why;
  } cases[] = {
      {"dripping", server.url("/drip/debian"), {.bounds = {.stall = 3s}}, "bytes a second"},
      {"too long", server.url("/drip/debian"), {.bounds = {.longest = 2s}}, "minutes"},
      {"too large", server.url("/endless/debian"), {.bounds = {.largest_file = 1 << 20}}, "1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PrivateAptRoot root(
        {.trusted_keyrings = {TestSigningKey::keyring()}, .sources_list = source_line(c.source)});
    const AptUpdate update = root.update(c.options);
    EXPECT_NE(update.code, 0);
    ASSERT_TRUE(update.stopped) << testing::PrintToString(update.messages);
    const std::string told = filled(*update.stopped);
    EXPECT_THAT(told, HasSubstr(c.why));
    EXPECT_THAT(told, HasSubstr("It was at: Get:"));
    EXPECT_THAT(told, HasSubstr(c.source.substr(0, c.source.rfind('/'))));
    EXPECT_TRUE(update.lists.empty());
  }
}

// The check refuses where the sandbox cannot be made, and never runs apt
// outside it.
TEST(PrivateAptRoot, RefusesWithoutTheSandbox) {
  for (const char* stand_in : {"false", "/nonexistent/bwrap"}) {
    SCOPED_TRACE(stand_in);
    tevra_test::ScopedEnv sandbox("TEVRA_INSTALLER_TEST_SANDBOX", stand_in);
    tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
    try {
      const PrivateAptRoot root({.sources_list = source_line("file:///nonexistent")});
      ADD_FAILURE() << "the check went on without its sandbox";
    } catch (const TranslatableError& refusal) {
      EXPECT_THAT(refusal.what(), HasSubstr("The package sources cannot be checked"));
    }
  }
}

// The lists are given without following a link apt's folder may hold.
TEST(PrivateAptRoot, GivesTheListsWithoutFollowingLinks) {
  const SignedRepository repository;
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line(repository.url()),
                             .local_repositories = {repository.path()}});
  ASSERT_EQ(root.update({}).code, 0);
  TempDir here;
  const fs::path secret = here.write("secret", "of this machine");
  fs::create_symlink(secret, root.root() / "var/lib/apt/lists/a_dists_b_InRelease");
  std::vector<std::string> given;
  root.copy_lists([&](const std::string& name, int fd) {
    given.push_back(name);
    EXPECT_THAT(read_all(fd, name), ::testing::Not(HasSubstr("of this machine")));
  });
  EXPECT_THAT(given, ::testing::Not(::testing::Contains("a_dists_b_InRelease")));
  EXPECT_FALSE(given.empty());
}

// The https method trusts the installed system's certificates, not this
// machine's: an archive without the server's certificate cannot fetch.
TEST(PrivateAptRoot, TrustsTheCertificatesOfTheInstalledSystem) {
  const SignedRepository repository;
  const HttpsServer server(repository.path());
  if (!server.started())
    GTEST_SKIP() << "no openssl to make the server's certificate";
  ASSERT_TRUE(server.runs()) << "the https server did not say its port within a minute";
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  for (const bool has_certificate : {true, false}) {
    SCOPED_TRACE(has_certificate);
    std::vector<std::pair<std::string, std::string>> files{
        {"etc/apt/trusted.gpg.d/tests.gpg", keyring}};
    if (has_certificate)
      files.emplace_back("etc/ssl/certs/ca-certificates.crt", server.certificate());
    const AptSetup archive = archive_setup(files);
    const PrivateAptRoot root({.archive = &archive, .sources_list = source_line(server.url())});
    const AptUpdate update = root.update({.timeout = std::chrono::seconds(10)});
    EXPECT_EQ(update.lists.empty(), !has_certificate) << testing::PrintToString(update.messages);
  }
}
