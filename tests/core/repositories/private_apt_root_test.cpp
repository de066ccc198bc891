#include "core/repositories/private_apt_root.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/archive/apt_setup.h"
#include "core/archive/apt_sources.h"
#include "core/beneath_root.h"
#include "core/commands.h"
#include "core/setup/common/disk.h"
#include "core/text_utils.h"
#include "core/translator.h"
#include "core/utils.h"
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

// A member of an archive: a file, or a link where `link` is given.
struct Member {
  std::string path, bytes;
  unsigned mode = 0644;
  std::string link;
};

// The apt set-up of an archive of those members, owned by root.
AptSetup archive_of(const std::vector<Member>& members) {
  AptSetup setup;
  for (const auto& member : members) {
    setup.add_member(member.path, member.link.empty() ? '0' : '2', member.link,
                     {.mode = member.mode, .user = "root", .group = "root"});
    if (member.link.empty() && setup.wants_data(member.path, member.bytes.size())) {
      setup.start_data(member.path);
      setup.add_data(member.bytes);
      setup.end_data();
    }
  }
  setup.finish([](const std::string&) { return false; });
  return setup;
}

// The same of files given by path and bytes.
AptSetup archive_setup(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<Member> members;
  for (const auto& [path, bytes] : files)
    members.push_back({path, bytes});
  return archive_of(members);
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
// apt's words are each told once: an error and the lines indented below
// it are not told again as a file and why it was not fetched.
TEST(PrivateAptRoot, TellsEachOfAptsWordsOnce) {
  const SignedRepository repository;
  for (const auto& entry : fs::recursive_directory_iterator(repository.path())) {
    if (entry.path().filename() == "Packages")
      std::ofstream(entry.path(), std::ios::app) << "\nPackage: changed\n";
  }
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line(repository.url()),
                             .local_repositories = {repository.path()}});
  const AptUpdate update = root.update({});
  EXPECT_NE(update.code, 0);
  ASSERT_THAT(update.messages, ::testing::Contains(HasSubstr("Hash Sum mismatch")));
  for (const std::string& message : update.messages) {
    for (const std::string& other : update.messages)
      EXPECT_FALSE(other != message && other.starts_with(message)) << other;
  }
}

TEST(PrivateAptRoot, CountsTheListsAptTookEmptyOnesAmongThem) {
  TempDir dir;
  tevra_test::write_repository(dir / "all",
                               {.suite = kSuite, .packages = {}, .all_packages = {"vendor-tool"}});
  tevra_test::write_repository(dir / "other", {.suite = kSuite, .component = "contrib"});
  // OpenPGP lets the signed text dash-escape any line, not only one that
  // starts with a dash.
  tevra_test::write_repository(dir / "escaped", {.suite = kSuite, .packages = {}});
  const fs::path in_release = dir / "escaped/dists" / kSuite / "InRelease";
  const std::string text = tevra_test::read_text(in_release);
  const std::size_t start = text.find("\n\n") + 2;
  const std::size_t end = text.find("\n-----BEGIN PGP SIGNATURE-----");
  ASSERT_NE(end, std::string::npos);
  std::string escaped = text.substr(0, start);
  for (const auto& line : split_lines(text.substr(start, end - start)))
    escaped += "- " + line + "\n";
  escaped += text.substr(end + 1);
  fs::remove(in_release);
  dir.write("escaped/dists/" + kSuite + "/InRelease", escaped);
  const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                             .sources_list = source_line("file://" + (dir / "all").string()) +
                                             source_line("file://" + (dir / "other").string()) +
                                             source_line("file://" + (dir / "escaped").string()),
                             .local_repositories = {dir / "all", dir / "other", dir / "escaped"}});
  const AptUpdate update = root.update({});
  EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
  std::map<std::string, bool> kept;
  for (const auto& list : update.lists) {
    std::string from = list.repository;
    while (from.ends_with('/'))
      from.pop_back();
    from = from.substr(from.rfind('/') + 1);
    kept[from + " " + list.architecture] = list.file.has_value();
  }
  EXPECT_EQ(kept, (std::map<std::string, bool>{
                      {"all all", true}, {"all amd64", false}, {"escaped amd64", false}}));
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
    if (c.name.starts_with("hook")) {
      EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
    }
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

// apt fetches through the installer's proxy, where alone a mirror may be
// reached: a name no look-up knows.
TEST(PrivateAptRoot, FetchesThroughTheInstallersProxy) {
  TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  tevra_test::LocalHttpServer server(served.path());
  for (const bool proxy : {false, true}) {
    SCOPED_TRACE(proxy);
    const tevra_test::ScopedEnv variable("http_proxy",
                                         proxy ? std::optional(server.proxy_url()) : std::nullopt);
    const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                               .sources_list = source_line("http://mirror.invalid/files/debian")});
    const AptUpdate update = root.update({});
    EXPECT_EQ(update.lists.empty(), !proxy) << testing::PrintToString(update.messages);
  }
  EXPECT_GT(server.proxied(), 0);
}

// A proxy of the installer's that is to blame is named for the refusal,
// without its password: one that asks for a password, one without a scheme,
// which apt takes for none it can use. A proxy that serves is not blamed.
TEST(PrivateAptRoot, NamesAProxyToBlame) {
  TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  tevra_test::LocalHttpServer server(served.path());
  std::string with_password = server.proxy_url();
  with_password.insert(with_password.find("://") + 3, "anna:s3cret@");
  const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
  const struct {
    std::string proxy, source;
    std::vector<std::string> notes;
  } cases[] = {
      {with_password,
       "http://mirror.invalid/password/debian",
       {"the proxy http://anna:***@127.0.0.1:" + port +
        "/ asked for a user name and a password (it answered 407 Proxy Authentication "
        "Required): give them in its address, as in http://user:password@proxy.example:3128"}},
      {"anna:s3cret@127.0.0.1:" + port,
       "http://mirror.invalid/files/debian",
       {"the proxy http_proxy=\"anna:***@127.0.0.1:" + port +
        "\" is not an address: it lacks its scheme, as in http://proxy.example:3128"}},
      {with_password, "http://mirror.invalid/missing/debian", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const tevra_test::ScopedEnv variable("http_proxy", c.proxy);
    const PrivateAptRoot root(
        {.trusted_keyrings = {TestSigningKey::keyring()}, .sources_list = source_line(c.source)});
    const AptUpdate update = root.update({.timeout = std::chrono::seconds(5)});
    EXPECT_TRUE(update.lists.empty());
    std::vector<std::string> notes;
    for (const DeferredText& note : update.notes)
      notes.push_back(filled(note));
    EXPECT_EQ(notes, c.notes) << testing::PrintToString(update.messages);
  }
}

// The program an archive's apt set-up names to find a proxy runs as the
// installed system's apt runs it where the set-up holds it. One the archive
// holds elsewhere (auto-apt-proxy's, in /usr/bin, where the sandbox shows
// this machine's programs) is left out, by either name of the setting, and
// apt fetches as where that program finds no proxy.
TEST(PrivateAptRoot, FindsAProxyAsTheArchivesProgramDoes) {
  TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  tevra_test::LocalHttpServer server(served.path());
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  // A refusal says which program the check ran without.
  const struct {
    std::string name;
    std::vector<Member> members;
    std::string source;
    std::string left_out;
  } cases[] = {
      // auto-apt-proxy's own /etc/apt/apt.conf.d/auto-apt-proxy.conf.
      {"auto-apt-proxy's",
       {{"etc/apt/apt.conf.d/auto-apt-proxy.conf",
         "Acquire::http::Proxy-Auto-Detect \"/usr/bin/auto-apt-proxy\";\n"}},
       server.url("/files/debian"),
       "Acquire::http::Proxy-Auto-Detect \"/usr/bin/auto-apt-proxy\""},
      {"the older name",
       {{"etc/apt/apt.conf.d/proxy", "Acquire::http::ProxyAutoDetect \"/usr/bin/detect\";\n"}},
       server.url("/files/debian"),
       "Acquire::http::Proxy-Auto-Detect \"/usr/bin/detect\""},
      // The mirror is reached through the proxy it names alone.
      {"the set-up's own",
       {{"etc/apt/apt.conf.d/proxy", "Acquire::http::ProxyAutoDetect \"/etc/apt/detect\";\n"},
        {"etc/apt/detect", "#!/bin/sh\necho " + server.proxy_url() + "\n", 0755}},
       "http://mirror.invalid/files/debian",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Member> members = c.members;
    members.push_back({"etc/apt/trusted.gpg.d/tests.gpg", keyring});
    const AptSetup archive = archive_of(members);
    const PrivateAptRoot root({.archive = &archive, .sources_list = source_line(c.source)});
    const AptUpdate update = root.update({});
    EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
    EXPECT_EQ(update.lists.size(), 1u);
    std::vector<std::string> notes;
    for (const DeferredText& note : update.notes)
      notes.push_back(filled(note));
    if (c.left_out.empty()) {
      EXPECT_THAT(notes, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(notes, ::testing::ElementsAre(
                             "the check ran without the program that the system archive's apt "
                             "set-up names to find a proxy (" +
                             c.left_out +
                             "): it lies outside that set-up, and apt fetched as where it finds "
                             "none. The installed system's apt runs it, and may fetch through "
                             "the proxy it finds"));
    }
  }
  EXPECT_GT(server.proxied(), 0);
  const SignedRepository repository;
  const HttpsServer https(repository.path());
  if (!https.started())
    GTEST_SKIP() << "no openssl to make the https server's certificate";
  ASSERT_TRUE(https.runs()) << "the https server did not say its port within a minute";
  const AptSetup archive =
      archive_setup({{"etc/apt/apt.conf.d/proxy",
                      "Acquire::https::Proxy-Auto-Detect \"/usr/bin/auto-apt-proxy\";\n"},
                     {"etc/apt/trusted.gpg.d/tests.gpg", keyring},
                     {"etc/ssl/certs/ca-certificates.crt", https.certificate()}});
  const PrivateAptRoot root({.archive = &archive, .sources_list = source_line(https.url())});
  const AptUpdate update = root.update({.timeout = std::chrono::seconds(10)});
  EXPECT_EQ(update.code, 0) << testing::PrintToString(update.messages);
  EXPECT_EQ(update.lists.size(), 1u);
}

namespace {

// What a program of the archive's apt configuration reaches, as it tells
// it: the archive names it as apt's method for file: sources, which apt
// starts as soon as it fetches.
class Probe {
 public:
  // `hang`: it leaves a process of its own behind, named `marker()`, and
  // waits to be stopped.
  explicit Probe(bool hang = false) {
    // A key of a session keyring of the test's own, which only its
    // possessor may see: owned by the user apt runs as, so that the sandbox
    // of that user's namespace may list it where it possesses it.
    keyring_ = ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0;
    const std::string secret = "tevra-probe";
    const long key = keyring_ ? ::syscall(SYS_add_key, "user", marker().c_str(), secret.data(),
                                          secret.size(), KEY_SPEC_SESSION_KEYRING)
                              : -1;
    const auto apt = Utils::machine_account(kAptUser);
    if (key >= 0 && ::geteuid() == 0 && apt)
      ::syscall(SYS_keyctl, KEYCTL_CHOWN, key, apt->uid, static_cast<gid_t>(-1));
    if (key >= 0)
      ::syscall(SYS_keyctl, KEYCTL_SETPERM, key, 0x3f000000);
    keyring_ = key >= 0;
    // An abstract unix socket of this machine's, as an X server listens.
    listener_ = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = marker();
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    listening_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                 ::listen(listener_.get(), 4) == 0;
    script_ = hang ? hanging() : probing();
  }

  const std::string& script() const { return script_; }
  bool listening() const { return listening_; }
  bool keyring() const { return keyring_; }
  std::string marker() const { return "tevra-probe-" + std::to_string(::getpid()); }

  // What the probe said of each thing it tried ("unix" -> "Permission
  // denied"), from apt's lines.
  static std::map<std::string, std::string> told(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> found;
    for (const auto& line : lines) {
      const std::size_t at = line.find("probe:"), equals = line.find('=');
      if (at != std::string::npos && equals != std::string::npos && equals > at)
        found[line.substr(at + 6, equals - at - 6)] = line.substr(equals + 1);
    }
    return found;
  }

  // The processes of this machine named after the marker.
  std::vector<pid_t> left() const {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::ifstream in(entry.path() / "cmdline");
      std::string command;
      std::getline(in, command, '\0');
      if (command == marker())
        found.push_back(std::stoi(name));
    }
    return found;
  }

 private:
  std::string probing() const {
    return R"py(#!/usr/bin/python3
import ctypes, os, socket, sys, time
libc = ctypes.CDLL(None, use_errno=True)
def say(name, value):
    print("probe:%s=%s" % (name, value), file=sys.stderr, flush=True)
def call(name, result):
    say(name, "done" if result >= 0 else os.strerror(ctypes.get_errno()))
def attempt(name, action, done="done"):
    try:
        action()
        say(name, done)
    except OSError as error:
        say(name, error.strerror)
attempt("unix", lambda: socket.socket(socket.AF_UNIX).connect("\0)py" +
           marker() + R"py("))
attempt("pair", socket.socketpair)
# The kernel reads the family and the protocol from the low 32 bits alone.
high = 1 << 32
def raw_socket(family, kind, protocol):
    return libc.syscall(41, ctypes.c_long(high | family), ctypes.c_long(kind),
                        ctypes.c_long(high | protocol))
call("unix high", raw_socket(1, 1, 0))
call("netlink high", raw_socket(16, 3, 15))
attempt("netlink uevent", lambda: socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 15))
call("keyctl", libc.syscall(250, 0, -3, 0))
say("keys", "seen" if ")py" +
           marker() + R"py(" in open("/proc/keys").read() else "unseen")
say("stdin", os.readlink("/proc/%d/fd/0" % os.getppid()))
say("session", open("/proc/self/stat").read().rsplit(")", 1)[1].split()[3])
say("installer", "seen" if os.path.exists("/proc/)py" +
           std::to_string(::getpid()) + R"py(") else "unseen")
call("userns", libc.unshare(0x10000000))
for path in ["/etc/apt/apt.conf.d/20probe", "/dev/shm/probe", "/dev/probe"]:
    attempt("write " + path, lambda: open(path, "a").write("x"))
children = []
def fork_many():
    for _ in range(400):
        child = os.fork()
        if child == 0:
            time.sleep(60)
            os._exit(0)
        children.append(child)
attempt("processes", fork_many, "unbounded")
for child in children:
    os.kill(child, 9)
sys.exit(100)
)py";
  }

  std::string hanging() const {
    return R"py(#!/usr/bin/python3
import os, time
if os.fork() == 0:
    os.setsid()
    os.execv("/bin/sleep", [")py" +
           marker() + R"py(", "600"])
time.sleep(600)
)py";
  }

  FileDescriptor listener_;
  bool listening_ = false;
  bool keyring_ = false;
  std::string script_;
};

// The probe as the archive's method, laid with the configuration that names
// it.
AptSetup probing_archive(const Probe& probe) {
  return archive_of(std::vector<Member>{
      {"etc/apt/apt.conf.d/20probe", "Dir::Bin::Methods \"/etc/apt/methods/\";\n", 0666},
      {"etc/apt/methods/file", probe.script(), 0755}});
}

}  // namespace

// Before the person confirms the installation, nothing of the archive may
// act on this machine, its screen or its person: a program its apt
// configuration names reaches no unix socket, no keyring, no terminal, no
// process or namespace of this machine, writes nowhere but where apt does,
// and starts only so many processes.
TEST(PrivateAptRoot, AProgramOfTheArchiveActsOnNothingOfThisMachine) {
  const SignedRepository repository;
  const Probe probe;
  ASSERT_TRUE(probe.listening());
  const AptSetup archive = probing_archive(probe);
  std::vector<std::string> lines;
  {
    // The installer's own input is a terminal's, or another program's.
    const tevra_test::InputReplaced input;
    const PrivateAptRoot root({.archive = &archive,
                               .sources_list = source_line(repository.url()),
                               .local_repositories = {repository.path()}});
    root.update({.on_line = [&](const std::string& line) { lines.push_back(line); }});
  }
  const auto told = Probe::told(lines);
  std::map<std::string, std::string> expected{
      {"unix", "Address family not supported by protocol"},
      {"pair", "Address family not supported by protocol"},
      {"unix high", "Address family not supported by protocol"},
      {"netlink high", "Address family not supported by protocol"},
      {"netlink uevent", "Address family not supported by protocol"},
      {"keyctl", "Function not implemented"},
      {"stdin", "/dev/null"},
      {"installer", "unseen"},
      {"userns", "No space left on device"},
      {"write /etc/apt/apt.conf.d/20probe", "Read-only file system"},
      {"write /dev/shm/probe", "Read-only file system"},
      {"write /dev/probe", "Read-only file system"}};
  if (probe.keyring())
    expected["keys"] = "unseen";
  expected["processes"] = "Resource temporarily unavailable";
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(told.contains(name)) << testing::PrintToString(lines);
    EXPECT_EQ(told.at(name), value);
  }
  // A session of its own, whose leader is in the sandbox.
  ASSERT_TRUE(told.contains("session"));
  EXPECT_NE(told.at("session"), "0");
}

namespace {

// The start of a probe of the archive's that makes system calls by their
// numbers (NR, which calling_probe adds) and says what each did, as
// Probe::told reads it.
constexpr const char* kCallingProbe = R"py(#!/usr/bin/python3
import ctypes, os, stat, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
def say(name, value):
    print("probe:%s=%s" % (name, value), file=sys.stderr, flush=True)
def call(number, *args):
    words = [ctypes.c_long(word) if isinstance(word, int) else word for word in args]
    result = libc.syscall(ctypes.c_long(number), *words)
    if result < 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    return result
def attempt(name, action, outcome=lambda: "done"):
    try:
        action()
        say(name, outcome())
    except OSError as error:
        say(name, error.strerror)
)py";

// Each way a file of apt's folder, which this machine's users may pass, gets
// a set-id mode, the mode given or the error told ("chmod 4755" -> "4755").
constexpr const char* kSetIdProbe = R"py(
folder = b"/var/cache/apt/"
AT_FDCWD, AT_SYMLINK_FOLLOW = -100, 0x400
creating, unnamed = os.O_CREAT | os.O_WRONLY, os.O_TMPFILE | os.O_WRONLY
def plain(path):
    os.close(os.open(path, creating, 0o644))
    return path
def fchmod(path, mode):
    fd = os.open(plain(path), os.O_RDONLY)
    try:
        call(NR["fchmod"], fd, mode)
    finally:
        os.close(fd)
# Any user may name a file made without one through /proc.
def named(fd, path):
    try:
        call(NR["linkat"], AT_FDCWD, b"/proc/self/fd/%d" % fd, AT_FDCWD, path, AT_SYMLINK_FOLLOW)
    finally:
        os.close(fd)
calls = {
    "chmod": lambda path, mode: call(NR["chmod"], plain(path), mode),
    "fchmod": fchmod,
    "fchmodat": lambda path, mode: call(NR["fchmodat"], AT_FDCWD, plain(path), mode),
    "fchmodat2": lambda path, mode: call(NR["fchmodat2"], AT_FDCWD, plain(path), mode, 0),
    "open O_CREAT": lambda path, mode: os.close(call(NR["open"], path, creating, mode)),
    "openat O_CREAT":
        lambda path, mode: os.close(call(NR["openat"], AT_FDCWD, path, creating, mode)),
    "openat2 O_CREAT": lambda path, mode: os.close(
        call(NR["openat2"], AT_FDCWD, path, struct.pack("QQQ", creating, mode, 0), 24)),
    "creat": lambda path, mode: os.close(call(NR["creat"], path, mode)),
    "open O_TMPFILE": lambda path, mode: named(call(NR["open"], folder, unnamed, mode), path),
    "openat O_TMPFILE":
        lambda path, mode: named(call(NR["openat"], AT_FDCWD, folder, unnamed, mode), path),
    "mknod": lambda path, mode: call(NR["mknod"], path, stat.S_IFREG | mode, 0),
    "mknodat": lambda path, mode: call(NR["mknodat"], AT_FDCWD, path, stat.S_IFREG | mode, 0),
}
for name, make in calls.items():
    for mode in (0o4755, 0o2755):
        path = folder + ("probe %s %o" % (name, mode)).encode()
        attempt("%s %o" % (name, mode), lambda: make(path, mode),
                lambda: "%o" % (os.stat(path).st_mode & 0o7777))
sys.exit(100)
)py";

// io_uring's calls, each as simply as it answers: a ring of one entry, and
// a ring that is not there.
constexpr const char* kIoUringProbe = R"py(
params = ctypes.create_string_buffer(120)
attempt("io_uring_setup", lambda: os.close(call(NR["io_uring_setup"], 1, params)))
attempt("io_uring_enter", lambda: call(NR["io_uring_enter"], -1, 0, 0, 0, 0, 0))
attempt("io_uring_register", lambda: call(NR["io_uring_register"], -1, 0, 0, 0))
sys.exit(100)
)py";

// fchmodat2, newer than this C library's headers.
constexpr long kFchmodat2 = 452;

std::string calling_probe(const char* body) {
  const std::pair<const char*, long> numbers[] = {{"chmod", SYS_chmod},
                                                  {"fchmod", SYS_fchmod},
                                                  {"fchmodat", SYS_fchmodat},
                                                  {"fchmodat2", kFchmodat2},
                                                  {"open", SYS_open},
                                                  {"openat", SYS_openat},
                                                  {"openat2", SYS_openat2},
                                                  {"creat", SYS_creat},
                                                  {"linkat", SYS_linkat},
                                                  {"mknod", SYS_mknod},
                                                  {"mknodat", SYS_mknodat},
                                                  {"socket", SYS_socket},
                                                  {"io_uring_setup", SYS_io_uring_setup},
                                                  {"io_uring_enter", SYS_io_uring_enter},
                                                  {"io_uring_register", SYS_io_uring_register}};
  std::string script = std::string(kCallingProbe) + "NR = {";
  for (const auto& [name, number] : numbers)
    script += "\"" + std::string(name) + "\": " + std::to_string(number) + ", ";
  return script + "}\n" + body;
}

// bubblewrap as the check starts it, but without the seccomp filter it is
// given.
constexpr const char* kUnfilteredSandbox = R"sh(#!/bin/sh
for word do
  shift
  if [ "$word" = --seccomp ]; then
    dropped=filter
  elif [ "$dropped" = filter ]; then
    dropped=descriptor
  else
    set -- "$@" "$word"
  fi
done
exec bwrap "$@"
)sh";

// What the probe `script`, run as the archive's method, says of each thing
// it tried in the check's sandbox; where `filtered` is false, in the same
// sandbox without its filter, so that a refusal is known as the filter's,
// not the kernel's.
std::map<std::string, std::string> probed(const std::string& script, bool filtered) {
  const SignedRepository repository;
  const TempDir here;
  std::optional<tevra_test::ScopedEnv> test, sandbox;
  if (!filtered) {
    fs::permissions(here.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    test.emplace("TEVRA_INSTALLER_TEST", "1");
    sandbox.emplace("TEVRA_INSTALLER_TEST_SANDBOX",
                    here.write("bwrap", kUnfilteredSandbox, true).string());
  }
  const AptSetup archive = archive_of(std::vector<Member>{
      {"etc/apt/apt.conf.d/20probe", "Dir::Bin::Methods \"/etc/apt/methods/\";\n", 0666},
      {"etc/apt/methods/file", script, 0755}});
  std::vector<std::string> lines;
  const PrivateAptRoot root({.archive = &archive,
                             .sources_list = source_line(repository.url()),
                             .local_repositories = {repository.path()}});
  root.update({.on_line = [&](const std::string& line) { lines.push_back(line); }});
  return Probe::told(lines);
}

}  // namespace

// No set-id mode reaches a file the archive's program makes or changes, by
// any call that gives one: the check's folder is one any user of this
// machine may pass, and such a file would run as apt's user for each of
// them. Calls whose arguments the filter cannot read are refused whole.
TEST(PrivateAptRoot, AProgramOfTheArchiveMakesNoSetIdFile) {
  const std::string refused = "Operation not permitted", unknown = "Function not implemented";
  const struct {
    const char* call;
    const std::string& refusal;
  } calls[] = {{"chmod", refused},           {"fchmod", refused},
               {"fchmodat", refused},        {"fchmodat2", unknown},
               {"open O_CREAT", refused},    {"openat O_CREAT", refused},
               {"openat2 O_CREAT", unknown}, {"creat", refused},
               {"open O_TMPFILE", refused},  {"openat O_TMPFILE", refused},
               {"mknod", refused},           {"mknodat", refused}};
  const std::string script = calling_probe(kSetIdProbe);
  const auto filtered = probed(script, true), unfiltered = probed(script, false);
  for (const auto& c : calls) {
    for (const std::string mode : {"4755", "2755"}) {
      const std::string tried = c.call + (" " + mode);
      SCOPED_TRACE(tried);
      ASSERT_TRUE(filtered.contains(tried) && unfiltered.contains(tried))
          << testing::PrintToString(filtered) << testing::PrintToString(unfiltered);
      EXPECT_EQ(filtered.at(tried), c.refusal);
      // Without the filter the file is made ("4755"), unless the kernel
      // or the file system lacks the call.
      EXPECT_NE(unfiltered.at(tried), refused);
    }
  }
}

// io_uring makes sockets, opens and changes files without the calls the
// filter reads: each of its calls is refused as one the kernel lacks. Where
// the kernel lacks them indeed, the filter's refusal cannot be told.
TEST(PrivateAptRoot, AProgramOfTheArchiveHasNoIoUring) {
  const std::string refused = "Function not implemented";
  const std::string script = calling_probe(kIoUringProbe);
  const auto unfiltered = probed(script, false);
  ASSERT_TRUE(unfiltered.contains("io_uring_setup")) << testing::PrintToString(unfiltered);
  if (unfiltered.at("io_uring_setup") == refused)
    GTEST_SKIP() << "this kernel has no io_uring, in the sandbox or out of it";
  const auto filtered = probed(script, true);
  for (const char* call : {"io_uring_setup", "io_uring_enter", "io_uring_register"}) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(filtered.contains(call) && unfiltered.contains(call));
    EXPECT_NE(unfiltered.at(call), refused);
    EXPECT_EQ(filtered.at(call), refused);
  }
}

// The sandbox shares this machine's network: its program makes an internet
// socket, and a routing netlink one for a name look-up, but no other, each
// refused as one of a family the kernel lacks. Without the filter the kernel
// makes it, or refuses apt's user for want of a right, so that the refusal
// is known as the filter's.
TEST(PrivateAptRoot, AProgramOfTheArchiveMakesNoSocketButAnInternetOne) {
  const std::string refused = "Address family not supported by protocol";
  const struct {
    const char* name;
    int family, type, protocol;
    bool allowed;
  } sockets[] = {{"inet6", AF_INET6, SOCK_DGRAM, 0, true},
                 {"netlink route", AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, true},
                 {"packet", AF_PACKET, SOCK_RAW, 0, false},
                 {"netlink sock_diag", AF_NETLINK, SOCK_RAW, NETLINK_SOCK_DIAG, false},
                 {"netlink generic", AF_NETLINK, SOCK_RAW, NETLINK_GENERIC, false},
                 {"netlink audit", AF_NETLINK, SOCK_RAW, NETLINK_AUDIT, false}};
  std::string body;
  for (const auto& s : sockets)
    body += "attempt(\"" + std::string(s.name) + "\", lambda: os.close(call(NR[\"socket\"], " +
            std::to_string(s.family) + ", " + std::to_string(s.type) + ", " +
            std::to_string(s.protocol) + ")))\n";
  body += "sys.exit(100)\n";
  const std::string script = calling_probe(body.c_str());
  const auto filtered = probed(script, true), unfiltered = probed(script, false);
  for (const auto& s : sockets) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(filtered.contains(s.name) && unfiltered.contains(s.name))
        << testing::PrintToString(filtered) << testing::PrintToString(unfiltered);
    // What the filter lets through the kernel answers as it would without it (a machine without
    // IPv6 has no such socket).
    if (s.allowed) {
      EXPECT_EQ(filtered.at(s.name), unfiltered.at(s.name));
    } else {
      EXPECT_EQ(filtered.at(s.name), refused);
      EXPECT_NE(unfiltered.at(s.name), refused);
    }
  }
}

// The archive's program dumps no core, which the machine's handler of core
// files would keep outside the sandbox with the environment's proxies and
// their passwords; run as apt's user, it keeps none of the installer's
// groups, whose files apt's user may not read.
TEST(PrivateAptRoot, AProgramOfTheArchiveDumpsNoCoreAndHasNoGroupOfTheInstallers) {
  // The installer's own limit allows a core file, and it has a group of its
  // own beside its group: the check's, not the installer's, are seen.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit raised{tevra_test::is_root() ? RLIM_INFINITY : core.rlim_max,
                      tevra_test::is_root() ? RLIM_INFINITY : core.rlim_max};
  if (raised.rlim_cur == 0)
    GTEST_SKIP() << "this process may dump no core, so the check's bound cannot be told";
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  ASSERT_EQ(::getgroups(static_cast<int>(groups.size()), groups.data()),
            static_cast<int>(groups.size()));
  struct Restored {
    const rlimit& core;
    const std::vector<gid_t>& groups;
    ~Restored() {
      ::setrlimit(RLIMIT_CORE, &core);
      if (tevra_test::is_root())
        ::setgroups(groups.size(), groups.data());
    }
  } restored{core, groups};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &raised), 0);
  const gid_t own_group = 0;
  if (tevra_test::is_root()) {
    ASSERT_EQ(::setgroups(1, &own_group), 0);
  }
  const auto told = probed(calling_probe(R"py(
import resource
say("core", "%d %d" % resource.getrlimit(resource.RLIMIT_CORE))
with open("/proc/self/status") as status:
    say("groups", [line for line in status if line.startswith("Groups:")][0][7:].strip())
sys.exit(100)
)py"),
                           true);
  ASSERT_TRUE(told.contains("core") && told.contains("groups")) << testing::PrintToString(told);
  EXPECT_EQ(told.at("core"), "0 0");
  // As the test's own user, apt runs in that user's groups.
  if (tevra_test::is_root()) {
    EXPECT_EQ(told.at("groups"), "");
  }
}

// What the archive's program leaves behind ends with the sandbox, when the
// check stops it.
TEST(PrivateAptRoot, NothingOfTheSandboxOutlivesTheCheck) {
  const SignedRepository repository;
  const Probe probe(true);
  const AptSetup archive = probing_archive(probe);
  const PrivateAptRoot root({.archive = &archive,
                             .sources_list = source_line(repository.url()),
                             .local_repositories = {repository.path()}});
  const AptUpdate update = root.update({.bounds = {.longest = std::chrono::seconds(2)}});
  EXPECT_TRUE(update.stopped);
  auto left = probe.left();
  for (int tries = 0; tries < 100 && !left.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = probe.left();
  }
  for (const pid_t pid : left)
    ::kill(pid, SIGKILL);
  EXPECT_THAT(left, ::testing::IsEmpty());
}

// What a program of the archive prints is kept and logged only up to a
// bound: in many lines, or in one that never ends.
TEST(PrivateAptRoot, KeepsNoMoreOfWhatTheArchivesProgramPrintsThanTheBound) {
  const SignedRepository repository;
  for (const std::string printing : {"yes | head -c 40000000", "head -c 40000000 /dev/zero"}) {
    SCOPED_TRACE(printing);
    const AptSetup archive = archive_of(std::vector<Member>{
        {"etc/apt/apt.conf.d/20probe", "Dir::Bin::Methods \"/etc/apt/methods/\";\n", 0666},
        {"etc/apt/methods/file", "#!/bin/sh\n" + printing + " >&2\nsleep 60\n", 0755}});
    const PrivateAptRoot root({.archive = &archive,
                               .sources_list = source_line(repository.url()),
                               .local_repositories = {repository.path()}});
    try {
      static_cast<void>(root.update({}));
      ADD_FAILURE() << "taken";
    } catch (const TranslatableError& refusal) {
      EXPECT_EQ(filled(refusal.text()),
                "The check stopped apt-get update: it printed more than 16 MiB.");
    }
  }
}

// Nothing of the archive lies, or leads, where the sandbox shows this
// machine's programs and files: apt would read this machine's file as the
// archive's, or run the archive's in place of this machine's program. What
// is laid has no set-id bit: the folder is one any user may pass. What
// cannot be laid is told.
TEST(PrivateAptRoot, LaysNothingWhereThisMachinesFilesAreShown) {
  const SignedRepository repository;
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  const std::string url = repository.url() + " " + kSuite + " main\n";
  const struct {
    std::string name;
    std::vector<Member> members;
    std::string sources, refusal;
  } cases[] = {
      {"a key file in place of a program",
       {{"etc/apt/sources.list.d/vendor.list", "deb [signed-by=/usr/bin/apt-get] " + url},
        {"usr/bin/apt-get", keyring}},
       "",
       "/usr/bin/apt-get lies in, or leads into, /usr/bin"},
      {"a program named as a key",
       {},
       "deb [signed-by=/usr/sbin/nologin] " + url,
       "/usr/sbin/nologin lies in, or leads into, /usr/sbin"},
      {"a key's link into a folder of programs",
       {{"etc/apt/trusted.gpg.d/x.gpg", "", 0644, "/usr/lib/ssl/x.gpg"}},
       "deb " + url,
       "/etc/apt/trusted.gpg.d/x.gpg lies in, or leads into, /usr/lib"},
      {"a relative link up and down again",
       {{"etc/apt/trusted.gpg.d/x.gpg", "", 0644, "../../../usr/sbin/x.gpg"}},
       "deb " + url,
       "leads into, /usr/sbin"},
      {"a key's link through the sandbox's /proc",
       {{"etc/apt/trusted.gpg.d/x.gpg", "", 0644, "/proc/self/root/usr/lib/ssl/x.gpg"}},
       "deb " + url,
       "/etc/apt/trusted.gpg.d/x.gpg lies in, or leads into, /proc"},
      {"the key folder named through the sandbox's /proc",
       {{"etc/apt/apt.conf.d/10keys", "Dir::Etc::trustedparts \"/proc/1/root/usr/lib/apt/\";\n"}},
       "deb " + url,
       "/proc/1/root/usr/lib/apt lies in, or leads into, /proc"},
      {"the key folder named in a folder of programs",
       {{"etc/apt/apt.conf.d/10keys", "Dir::Etc::trustedparts \"/usr/lib/apt/\";\n"}},
       "deb " + url,
       "/usr/lib/apt lies in, or leads into, /usr/lib"},
      {"a name too long for the file system",
       {{"etc/apt/apt.conf.d/" + std::string(300, 'x'), ""}},
       "deb " + url,
       "cannot be laid down for the check: /etc/apt/apt.conf.d/" + std::string(300, 'x') +
           ": File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AptSetup archive = archive_of(c.members);
    try {
      const PrivateAptRoot root({.archive = &archive,
                                 .sources_list = c.sources,
                                 .local_repositories = {repository.path()}});
      ADD_FAILURE() << "taken";
    } catch (const TranslatableError& refusal) {
      EXPECT_THAT(refusal.what(), HasSubstr(c.refusal));
    }
  }
  const AptSetup archive =
      archive_of(std::vector<Member>{{"etc/apt/trusted.gpg.d/uid.gpg", keyring, 04755},
                                     {"etc/apt/trusted.gpg.d/gid.gpg", keyring, 02755}});
  const PrivateAptRoot root({.archive = &archive, .sources_list = "deb " + url});
  for (const char* name : {"uid.gpg", "gid.gpg"}) {
    SCOPED_TRACE(name);
    const auto mode = fs::status(root.root() / "etc/apt/trusted.gpg.d" / name).permissions();
    EXPECT_EQ(mode & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
    EXPECT_EQ(mode & fs::perms::owner_exec, fs::perms::owner_exec);
  }
}

namespace {

// machine_place_reached in a child process, given 30 seconds: "hangs" where
// it has not answered by then, else the place, or "none".
std::string place_reached_in_time(const BeneathRoot& root, const std::set<std::string>& places,
                                  const std::string& path) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return "pipe: " + std::string(std::strerror(errno));
  FileDescriptor reading(ends[0]), writing(ends[1]);
  const pid_t child = ::fork();
  if (child < 0)
    return "fork: " + std::string(std::strerror(errno));
  if (child == 0) {
    reading = FileDescriptor();
    const auto place = machine_place_reached(root, places, path);
    write_all(writing.get(), place.value_or("none"), "pipe");
    ::_exit(0);
  }
  writing = FileDescriptor();
  pollfd answer{.fd = reading.get(), .events = POLLIN, .revents = 0};
  const bool answered = ::poll(&answer, 1, 30'000) > 0;
  if (!answered)
    ::kill(child, SIGKILL);
  const std::string said = answered ? read_all(reading.get(), "pipe") : "hangs";
  ::waitpid(child, nullptr, 0);
  return said;
}

}  // namespace

// Links of the archive are followed as the kernel follows them in the
// sandbox, 40 at the most: a path of more, or of links that lead to each
// other, reaches nothing, and its check ends.
TEST(PrivateAptRoot, FollowsNoMoreLinksThanTheKernel) {
  const TempDir folder;
  const BeneathRoot root(folder.path());
  root.folder("etc/apt/trusted.gpg.d", true);
  root.folder("usr/bin", true);
  ASSERT_TRUE(root.create_link("etc/apt/trusted.gpg.d/a.gpg", "b.gpg"));
  ASSERT_TRUE(root.create_link("etc/apt/trusted.gpg.d/b.gpg", "a.gpg"));
  // A chain of links, each leading to the next; the last into usr/bin.
  constexpr int kChain = 41;
  for (int i = 0; i < kChain; ++i) {
    const std::string next = i + 1 == kChain ? "/usr/bin/x.gpg" : "k" + std::to_string(i + 1);
    ASSERT_TRUE(root.create_link("etc/apt/trusted.gpg.d/k" + std::to_string(i), next));
  }
  const std::set<std::string> places{"usr/bin"};
  const struct {
    std::string path, reached;
  } cases[] = {{"etc/apt/trusted.gpg.d/a.gpg", "none"},
               {"etc/apt/trusted.gpg.d/k1", "usr/bin"},
               {"etc/apt/trusted.gpg.d/k0", "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(place_reached_in_time(root, places, c.path), c.reached);
  }
}

// A password in a line apt writes reaches neither the reader of its lines
// nor its words the check keeps: a program of the archive may quote the
// installer's proxy, which the sandbox's environment holds.
TEST(PrivateAptRoot, HidesThePasswordsInAptsLines) {
  const SignedRepository repository;
  const tevra_test::ScopedEnv proxy("http_proxy", "http://anna:s3cret@proxy.invalid:3128/");
  const AptSetup archive = archive_of(std::vector<Member>{
      {"etc/apt/apt.conf.d/20probe", "Dir::Bin::Methods \"/etc/apt/methods/\";\n", 0666},
      {"etc/apt/methods/file", "#!/bin/sh\necho \"E: no way through $http_proxy\" >&2\nexit 100\n",
       0755}});
  const PrivateAptRoot root({.archive = &archive,
                             .sources_list = source_line(repository.url()),
                             .local_repositories = {repository.path()}});
  std::vector<std::string> lines;
  const AptUpdate update =
      root.update({.on_line = [&](const std::string& line) { lines.push_back(line); }});
  const auto quoting = [](const std::vector<std::string>& said) {
    return std::any_of(said.begin(), said.end(), [](const std::string& line) {
      return line.find("E: no way through") != std::string::npos &&
             line.find("proxy.invalid:3128") != std::string::npos;
    });
  };
  EXPECT_TRUE(quoting(lines)) << testing::PrintToString(lines);
  EXPECT_TRUE(quoting(update.messages)) << testing::PrintToString(update.messages);
  std::vector<std::string> said = lines;
  said.insert(said.end(), update.messages.begin(), update.messages.end());
  for (const auto& line : said)
    EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cret")));
}

// While a source keeps silent, the wait says which one it waits for, not
// the line another source wrote last, nor one that answered with a user and
// a password, which apt names without them.
TEST(PrivateAptRoot, SaysWhichSourceASilentWaitIsFor) {
  TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  tevra_test::LocalHttpServer answering(served.path()), silent;
  std::string with_password = answering.url("/files/debian");
  with_password.insert(with_password.find("://") + 3, "anna:s3cret@");
  const PrivateAptRoot root(
      {.trusted_keyrings = {TestSigningKey::keyring()},
       .sources_list = source_line(with_password) + source_line(silent.url("/silent/debian"))});
  std::vector<CheckActivity::Silence> waits;
  root.update({.on_silence = [&](const CheckActivity::Silence& wait) { waits.push_back(wait); },
               .timeout = std::chrono::seconds(5),
               .bounds = {.quiet = std::chrono::seconds(1)}});
  ASSERT_FALSE(waits.empty());
  for (const auto& wait : waits)
    EXPECT_EQ(wait.sources, std::vector<std::string>{silent.url("/silent/debian")});
}

// Stopped while it waits for several silent sources, apt is named with
// every one it had not given up on, then with the one it had, which its
// last line names.
TEST(PrivateAptRoot, AStopNamesEverySourceItWaitedFor) {
  tevra_test::LocalHttpServer silent;
  const std::vector<std::string> urls = {silent.url("/closing/one"), silent.url("/silent/two"),
                                         silent.url("/silent/three")};
  std::string sources;
  for (const std::string& url : urls)
    sources += source_line(url);
  const PrivateAptRoot root(
      {.trusted_keyrings = {TestSigningKey::keyring()}, .sources_list = sources});
  std::vector<std::string> lines;
  const AptUpdate update =
      root.update({.on_line = [&](const std::string& line) { lines.push_back(line); },
                   .timeout = std::chrono::seconds(2),
                   .bounds = {.stall = std::chrono::seconds(3)}});
  ASSERT_TRUE(update.stopped) << join(lines, "\n");
  const std::string reason = filled(*update.stopped);
  EXPECT_THAT(reason, ::testing::EndsWith(". It was waiting for " + urls[1] + ", " + urls[2] +
                                          ". It had given up on " + urls[0]))
      << join(lines, "\n");
}

// What apt cannot read is refused in apt's own words, in the installer
// language where apt has them: the archive's configuration, or a "file:"
// source in a folder apt's user cannot read.
TEST(PrivateAptRoot, RefusesInAptsOwnWords) {
  const SignedRepository repository;
  const struct {
    std::string name, file, bytes, english, russian;
  } cases[] = {
      {"a missing semicolon", "etc/apt/apt.conf.d/30broken", "APT::Broken \"1\"\n",
       "E: Syntax error /etc/apt/apt.conf.d/30broken", "E: Синтаксическая ошибка"},
      {"an included file that is missing", "etc/apt/apt.conf.d/30include",
       "#include \"/etc/apt/missing.conf\";\n", "/etc/apt/missing.conf", "/etc/apt/missing.conf"},
      // apt reads a folder included, or /dev/zero, for ever.
      {"its own folder included", "etc/apt/apt.conf.d/30include",
       "#include \"/etc/apt/apt.conf.d\";\n",
       "The check stopped apt-config shell: it has taken more than 2 seconds.",
       "Проверка остановила apt-config shell: программа работает дольше 2 с."},
      // A line cut to the length told is cut between letters.
      {"a long name", "etc/apt/apt.conf.d/30include",
       "#include \"/etc/apt/" + std::string(897, 'a') + ".conf\";\n", "/etc/apt/aaa",
       "/etc/apt/aaa"},
  };
  for (const auto& c : cases) {
    for (const std::string language : {"en_US", "ru_RU"}) {
      SCOPED_TRACE(c.name + " " + language);
      Translator::change_locale(language);
      const AptSetup archive = archive_setup({{c.file, c.bytes}});
      try {
        const PrivateAptRoot root({.archive = &archive,
                                   .sources_list = source_line(repository.url()),
                                   .local_repositories = {repository.path()},
                                   .longest_reading = std::chrono::seconds(2)});
        ADD_FAILURE() << "taken";
      } catch (const TranslatableError& refusal) {
        const std::string told = translate(refusal.text());
        if (!told.starts_with("The check stopped") && !told.starts_with("Проверка остановила")) {
          EXPECT_THAT(told, HasSubstr(language == "en_US" ? "apt cannot read the installed system's"
                                                          : "apt не может прочитать"));
        }
        EXPECT_THAT(told, HasSubstr(language == "en_US" ? c.english : c.russian));
        EXPECT_TRUE(is_valid_utf8(told));
      }
    }
  }
  Translator::reset();
  if (::geteuid() != 0)
    GTEST_SKIP() << "apt runs as the test's own user, who reads the test's folders";
  TempDir closed;
  fs::permissions(closed.path(), fs::perms::owner_all);
  tevra_test::write_repository(closed / "repository", {.suite = kSuite});
  fs::permissions(closed.path(), fs::perms::owner_all);
  try {
    const PrivateAptRoot root(
        {.trusted_keyrings = {TestSigningKey::keyring()},
         .sources_list = source_line("file://" + (closed / "repository").string()),
         .local_repositories = {closed / "repository"}});
    ADD_FAILURE() << "taken";
  } catch (const TranslatableError& refusal) {
    EXPECT_THAT(refusal.what(), HasSubstr((closed / "repository").string()));
    EXPECT_THAT(refusal.what(), HasSubstr("apt's user \"_apt\" cannot read that folder"));
  }
  // A folder or file within it, or a link on the way to it, that apt's user
  // cannot read is told as the folder is, not as a file apt did not find.
  TempDir open;
  tevra_test::write_repository(open / "repository", {.suite = kSuite});
  const fs::path lists = open / "repository/dists" / kSuite / "main";
  fs::permissions(lists, fs::perms::owner_all);
  fs::permissions(closed / "repository", fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::create_directory_symlink(closed / "repository", open / "link");
  const struct {
    fs::path folder;
    std::string refusal;
  } within[] = {{open / "repository", "cannot read " + lists.string() + " in it"},
                {open / "link", "cannot read that folder"}};
  for (const auto& c : within) {
    SCOPED_TRACE(c.folder);
    try {
      const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                                 .sources_list = source_line("file://" + c.folder.string()),
                                 .local_repositories = {c.folder}});
      ADD_FAILURE() << "taken";
    } catch (const TranslatableError& refusal) {
      EXPECT_THAT(refusal.what(), HasSubstr(c.refusal));
    }
  }
}

// What the sandbox wrote, apt's lists among them, is carried out no larger
// than the fetch's bounds, a sparse file at its whole size.
TEST(PrivateAptRoot, CarriesOutNoMoreThanTheBounds) {
  const PrivateAptRoot root({.sources_list = ""});
  const fs::path lists = root.root() / "var/lib/apt/lists";
  std::ofstream(lists / "small_InRelease") << "Origin: Tevra\n";
  {
    std::ofstream sparse(lists / "sparse_Packages");
    sparse.seekp((64 << 20) - 1);
    sparse.put('\n');
  }
  std::vector<std::string> given;
  root.copy_lists([&](const std::string& name, int) { given.push_back(name); },
                  {.most_written = 32 << 20});
  EXPECT_EQ(given, std::vector<std::string>{"small_InRelease"});
}

// The check's folder goes when the installer is killed, where no
// destructor runs.
TEST(PrivateAptRoot, ItsFolderGoesWhenTheInstallerIsKilled) {
  const fs::path folder = tevra_test::path_of_killed([](const auto& said) {
    const PrivateAptRoot root({.sources_list = ""});
    said(root.root().parent_path());
  });
  ASSERT_FALSE(folder.empty());
  for (int tries = 0; tries < 200 && fs::exists(folder); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(folder));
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
  // A stop once apt has fetched all, as it reads the lists, names the last
  // file it fetched, in any language apt speaks ("Пол:1"); its reading of
  // the lists, which it says in that language too, is no fetch.
  const SignedRepository repository;
  for (const std::string language : {"en_US", "ru_RU"}) {
    SCOPED_TRACE(language);
    const PrivateAptRoot root({.trusted_keyrings = {TestSigningKey::keyring()},
                               .sources_list = source_line(repository.url()),
                               .local_repositories = {repository.path()}});
    const AptUpdate update = root.update({.language = language, .bounds = {.most_written = 1024}});
    ASSERT_TRUE(update.stopped);
    const std::string told = filled(*update.stopped);
    EXPECT_THAT(told, HasSubstr(repository.path().string()));
    EXPECT_THAT(told, ::testing::Not(HasSubstr("Reading")));
    EXPECT_THAT(told, ::testing::Not(HasSubstr("Чтение")));
  }
}

// apt's words for the end of its fetching are known in the language it
// speaks, as its own catalogues have them.
TEST(PrivateAptRoot, KnowsWhereAptEndsFetchingInItsLanguage) {
  EXPECT_THAT(apt_fetched_all_words("en_US"),
              ::testing::ElementsAre("Fetched", "Reading package lists"));
  if (!fs::exists("/usr/share/locale/ru/LC_MESSAGES"))
    GTEST_SKIP() << "apt has no Russian words here";
  EXPECT_THAT(apt_fetched_all_words("ru_RU.UTF-8"),
              ::testing::IsSupersetOf({"Получено", "Чтение списков пакетов"}));
}

// The check refuses where the sandbox cannot be made, and never runs apt
// outside it.
TEST(PrivateAptRoot, RefusesWithoutTheSandbox) {
  TempDir here;
  const fs::path unstartable = here.write("bwrap", "#!/bin/sh\nexit 0\n");
  fs::permissions(unstartable, fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    std::string stand_in, refusal;
  } cases[] = {
      // One that says nothing: what it ended with is told.
      {"false", "cannot be made here (status 1)"},
      {"/nonexistent/bwrap", "which is not installed here"},
      // Present, but no program its user may start: what failed is told.
      {unstartable.string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stand_in);
    tevra_test::ScopedEnv sandbox("TEVRA_INSTALLER_TEST_SANDBOX", c.stand_in);
    tevra_test::ScopedEnv test("TEVRA_INSTALLER_TEST", "1");
    try {
      const PrivateAptRoot root({.sources_list = source_line("file:///nonexistent")});
      ADD_FAILURE() << "the check went on without its sandbox";
    } catch (const TranslatableError& refusal) {
      EXPECT_THAT(refusal.what(), HasSubstr("The package sources cannot be checked"));
      EXPECT_THAT(refusal.what(), HasSubstr(c.refusal));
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

namespace {

// A name server of a network namespace of the test's own, on 127.0.0.53:53
// as systemd-resolved's stub listens (not on 127.0.0.1, which the resolver
// asks where it has no resolv.conf at all), serving on a thread until it
// goes: it knows one name, of 127.0.0.1, and no other.
class NameServer {
 public:
  explicit NameServer(std::string name)
      : name_(std::move(name)), socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = ::inet_addr(kAddress);
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address))
      throw std::system_error(errno, std::generic_category(), "bind 127.0.0.53:53");
    thread_ = std::thread([this] { serve(); });
  }
  ~NameServer() {
    stop_ = true;
    thread_.join();
  }
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  static constexpr const char* kAddress = "127.0.0.53";

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{socket_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0)
        continue;
      char query[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = ::recvfrom(socket_.get(), query, sizeof query, 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
      const std::string answer = answer_to(std::string(query, got > 0 ? std::size_t(got) : 0));
      if (!answer.empty())
        ::sendto(socket_.get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 length);
    }
  }

  // The answer to a query of one question: the name's address where it asks
  // for one of IPv4, no address for another type, no such name for any
  // other name.
  std::string answer_to(const std::string& query) const {
    std::string name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      const auto length = static_cast<unsigned char>(query[at]);
      if (length > 63 || at + 1 + length >= query.size())
        return {};
      name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
      at += 1 + length;
    }
    // The name's end, then its type and class.
    if (at + 5 > query.size())
      return {};
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const bool known = name == name_;
    const bool address = known && query[at + 1] == 0 && query[at + 2] == 1;
    std::string answer = query.substr(0, 2) + (known ? "\x81\x80" : "\x81\x83");
    answer += std::string("\0\1\0", 3) + (address ? '\1' : '\0') + std::string(4, '\0');
    answer += query.substr(12, at + 5 - 12);
    // A pointer to the question's name, A, IN, 60 seconds, 127.0.0.1.
    if (address)
      answer += std::string("\xc0\x0c\0\1\0\1\0\0\0\x3c\0\4\x7f\0\0\1", 16);
    return answer;
  }

  std::string name_;
  FileDescriptor socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Why this process cannot have mount and network namespaces of its own,
// this machine's mounts private to them, a tmpfs on /run and lo up; empty
// where it has them now.
std::string own_namespaces() {
  const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
    return failed("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("private mounts");
  if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
    return failed("tmpfs on /run");
  const FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!socket || ::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0)
    return failed("lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(socket.get(), SIOCSIFFLAGS, &request) != 0)
    return failed("lo up");
  return {};
}

// What `body` says of its failures (empty where none), run in a child
// process in namespaces of its own (own_namespaces); "skip: WHY" where they
// cannot be made.
std::string in_own_namespaces(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return "pipe: " + std::string(std::strerror(errno));
  FileDescriptor reading(ends[0]), writing(ends[1]);
  const pid_t child = ::fork();
  if (child < 0)
    return "fork: " + std::string(std::strerror(errno));
  if (child == 0) {
    reading = FileDescriptor();
    std::string said;
    try {
      const std::string missing = own_namespaces();
      said = missing.empty() ? body() : "skip: " + missing;
    } catch (const std::exception& error) {
      said = error.what();
    }
    write_all(writing.get(), said, "pipe");
    ::_exit(0);
  }
  writing = FileDescriptor();
  const std::string said = read_all(reading.get(), "pipe");
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? said
                           : said + "\nthe child ended with status " + std::to_string(status);
}

// Lays this namespace's /etc/resolv.conf as systemd-resolved lays it, a link
// into /run naming `NameServer`, /etc/hosts as a link into /run through a
// second link, knowing `host`, and /etc/gai.conf as a link that leads
// nowhere (an overlay over /etc, in this namespace alone). Returns why it
// cannot, or nothing.
std::string link_lookup_files(const std::string& host) {
  const fs::path upper = "/run/etc/upper", work = "/run/etc/work";
  fs::create_directories(upper);
  fs::create_directories(work);
  fs::create_directories("/run/systemd/resolve");
  std::ofstream("/run/systemd/resolve/stub-resolv.conf")
      << "nameserver " << NameServer::kAddress << "\n";
  fs::create_directories("/run/network");
  std::ofstream("/run/network/hosts.real") << "127.0.0.1 localhost\n127.0.0.1 " << host << "\n";
  fs::create_symlink("hosts.real", "/run/network/hosts");
  fs::create_symlink("../run/systemd/resolve/stub-resolv.conf", upper / "resolv.conf");
  fs::create_symlink("/run/network/hosts", upper / "hosts");
  fs::create_symlink("/run/nowhere/gai.conf", upper / "gai.conf");
  const std::string options =
      "lowerdir=/etc,upperdir=" + upper.string() + ",workdir=" + work.string();
  if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
    return "overlay over /etc: " + std::string(std::strerror(errno));
  return {};
}

// The address with its host replaced.
std::string with_host(const std::string& url, const std::string& host) {
  const std::size_t start = url.find("://") + 3;
  return url.substr(0, start) + host + url.substr(url.find(':', start));
}

}  // namespace

// Where this machine's resolv.conf and hosts are links into /run (as
// systemd-resolved, NetworkManager, resolvconf and connman lay them), apt in
// the sandbox looks names up through the files they lead to: for the
// archive's apt set-up and for a bootstrapped system's alike. An archive
// that lays its own file there, or leads there, is still refused, also
// where such a link leads nowhere.
TEST(PrivateAptRoot, LooksNamesUpThroughLinkedFiles) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root for mount and network namespaces of its own";
  TempDir served;
  tevra_test::write_repository(served / "debian", {.suite = kSuite});
  const std::string keyring = tevra_test::read_text(TestSigningKey::keyring());
  const std::string said = in_own_namespaces([&]() -> std::string {
    if (const std::string missing = link_lookup_files("mirror.hosts.test"); !missing.empty())
      return "skip: " + missing;
    const NameServer names("mirror.resolved.test");
    tevra_test::LocalHttpServer server(served.path());
    const std::string url = server.url("/files/debian");
    const std::string sources = source_line(with_host(url, "mirror.resolved.test")) +
                                source_line(with_host(url, "mirror.hosts.test"));
    std::string failures;
    const AptSetup archive = archive_setup(
        {{"etc/apt/sources.list", sources}, {"etc/apt/trusted.gpg.d/tests.gpg", keyring}});
    const struct {
      std::string name;
      AptRootSetup setup;
    } kinds[] = {
        {"the archive's", {.archive = &archive}},
        {"a bootstrapped system's",
         {.trusted_keyrings = {TestSigningKey::keyring()}, .sources_list = sources}},
    };
    for (const auto& kind : kinds) {
      const AptUpdate update = PrivateAptRoot(kind.setup).update({});
      if (update.code != 0 || update.lists.size() != 2)
        failures += kind.name + ": " + join(update.messages, "\n") + "\n";
    }
    const struct {
      std::vector<Member> members;
      std::string refusal;
    } refused[] = {
        {{{"etc/apt/sources.list",
           "deb [signed-by=/etc/resolv.conf] " + url + " " + kSuite + " main\n"},
          {"etc/resolv.conf", keyring}},
         "/etc/resolv.conf lies in, or leads into, /etc/resolv.conf"},
        {{{"etc/apt/trusted.gpg.d/x.gpg", "", 0644, "/etc/hosts"}},
         "/etc/apt/trusted.gpg.d/x.gpg lies in, or leads into, /etc/hosts"},
        {{{"etc/apt/trusted.gpg.d/x.gpg", "", 0644, "../../gai.conf"}},
         "/etc/apt/trusted.gpg.d/x.gpg lies in, or leads into, /etc/gai.conf"},
    };
    for (const auto& c : refused) {
      const AptSetup laid = archive_of(c.members);
      try {
        const PrivateAptRoot root({.archive = &laid, .sources_list = sources});
        failures += "taken: " + c.refusal + "\n";
      } catch (const TranslatableError& refusal) {
        if (std::string(refusal.what()).find(c.refusal) == std::string::npos)
          failures += std::string(refusal.what()) + "\n";
      }
    }
    return failures;
  });
  if (said.starts_with("skip: "))
    GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, "");
}
