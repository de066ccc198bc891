/*
 * Makes signing keys and signatures with gpg, and small package repositories signed by them, in
 * one folder that outlives the test program. A caller takes the folder's lock, makes sure the keys
 * exist, then reads the file it wants or makes it first; signatures are kept under a name derived
 * from their input, so gpg runs once for each. A repository is built from the bottom up: package
 * lists first, then their hashes, then the Release text that carries the hashes, signed inline.
 * The lock is not recursive, so code that holds it must not call a function that takes it.
 */
#include "tests/support/test_signing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/setup/common/disk.h"
#include "core/text_utils.h"

namespace tevra_test {
namespace {

namespace fs = std::filesystem;
using tevra_installer::FileDescriptor;

// The path comes from the build as a macro, so every test program built with the same value shares
// the folder.
const fs::path& folder() {
  static const fs::path path = TEVRA_TEST_SIGNING_DIR;
  return path;
}

fs::path home() {
  return folder() / "gnupg";
}

// Holds the folder for this process while alive.
class FolderLock {
 public:
  // A flock belongs to the open file, so a second FolderLock in the same process waits for the
  // first just as another process would. O_CLOEXEC keeps gpg and the agent it starts from
  // inheriting the descriptor, which would hold the lock after this object is gone.
  FolderLock() {
    fs::create_directories(folder());
    fd_ = FileDescriptor(::open((folder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_ || ::flock(fd_.get(), LOCK_EX) != 0)
      throw std::system_error(errno, std::generic_category(), (folder() / "lock").string());
  }

 private:
  FileDescriptor fd_;
};

// gpg's standard output.
std::vector<std::string> gpg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"gpg", "--batch", "--quiet", "--homedir", home().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return tevra_installer::run_command(argv, {.redirect_stderr = false, .enable_logging = false})
      .stdout;
}

// gpg leaves its agent running for the home folder; no test may leave a
// process behind.
struct AgentEnder {
  ~AgentEnder() {
    tevra_installer::run_command(
        std::vector<std::string>{"gpgconf", "--homedir", home().string(), "--kill", "gpg-agent"},
        {.enable_logging = false, .expect_success = false});
  }
};

// The content goes to a neighbouring ".part" file and is renamed into place, so a run killed while
// writing leaves the final name untouched. Code here takes a file's existence to mean that it is
// finished.
void write_file(const fs::path& path, const std::string& content) {
  const fs::path part = path.string() + ".part";
  std::ofstream(part, std::ios::binary) << content;
  fs::rename(part, path);
}

// A file that can't be opened gives an empty string, not an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

constexpr const char* kTestsKey = "tests@tevra.invalid";
constexpr const char* kStrangersKey = "stranger@tevra.invalid";
constexpr const char* kExpiredKey = "expired@tevra.invalid";
constexpr const char* kRsaKey = "rsa@tevra.invalid";
// gpg makes and uses a key at a time of its own: the expired key lived for a
// day from the first moment of 2020.
constexpr const char* kExpiredKeysTime = "20200101T000000";
// Twelve hours into the key's single day, so the signature falls within the key's life.
constexpr const char* kExpiredKeysSigningTime = "20200101T120000";

// Under the lock: the tests' key, a stranger's and an expired one, made where
// they are not yet, each folder of the key's files made afresh.
void make_keys() {
  // Written as the last step below, so its presence means that the keys and the exported files are
  // all there. A run cut short leaves no marker, and the next one starts again from an empty
  // folder.
  const fs::path made = folder() / "keys-made-3";
  if (fs::exists(made))
    return;
  // Kept signatures and the debootstrap scripts depend on the old keys, so they go too. The lock
  // file stays: another process could otherwise create and lock a new file of that name while this
  // one still holds the old.
  for (const auto& entry : fs::directory_iterator(folder())) {
    if (entry.path().filename() != "lock")
      fs::remove_all(entry.path());
  }
  fs::create_directories(home());
  // gpg warns about a home folder that others can read.
  fs::permissions(home(), fs::perms::owner_all);
  // Declared before the first gpg call, so the agent is ended on an exception as well.
  AgentEnder ender;
  // The empty passphrase leaves the secret keys unprotected, so signing never stops to ask for
  // one.
  for (const std::string who : {kTestsKey, kStrangersKey})
    gpg({"--passphrase", "", "--quick-gen-key", "Tevra installer tests <" + who + ">", "ed25519",
         "sign", "never"});
  // The day is counted from the faked time, so this key expires at the start of 2 January 2020.
  gpg({"--faked-system-time", kExpiredKeysTime, "--passphrase", "", "--quick-gen-key",
       std::string("Tevra installer tests <") + kExpiredKey + ">", "ed25519", "sign", "1d"});
  gpg({"--passphrase", "", "--quick-gen-key",
       std::string("Tevra installer tests <") + kRsaKey + ">", "rsa2048", "sign", "never"});
  gpg({"--armor", "--output", (folder() / "key.asc").string(), "--export", kTestsKey});
  // The stranger's key is left out, so a check against this keyring has no key for its signatures.
  gpg({"--output", (folder() / "keyring.gpg").string(), "--export", kTestsKey, kExpiredKey,
       kRsaKey});
  // "fpr:::::::::<fingerprint>:", the primary key's first.
  for (const auto& line : gpg({"--with-colons", "--fingerprint", kTestsKey})) {
    // The record's name and nine colons take 12 characters, and the 40 hexadecimal digits follow.
    // Stopping at the first record leaves out those of any subkeys.
    if (line.starts_with("fpr:")) {
      write_file(folder() / "fingerprint", line.substr(12, 40));
      break;
    }
  }
  write_file(made, "");
}

// Mixes in one byte at a time with 64-bit wrap-around and appends the length in decimal; an empty
// text gives "cbf29ce484222325-0". The loop takes bytes as unsigned, so those above 127 are not
// sign-extended.
std::string text_hash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text)
    hash = (hash ^ c) * 1099511628211ull;
  std::ostringstream out;
  out << std::hex << hash << '-' << text.size();
  return out.str();
}

// The signature of the given kind ("--clearsign", "--detach-sign") by the
// signers, made once per text.
std::string signed_form(const std::string& text, const std::string& kind,
                        TestSigningKey::Signers signers) {
  using Signers = TestSigningKey::Signers;
  // Held until the result is read, because "input" and "output" are fixed names that all callers
  // share.
  FolderLock lock;
  make_keys();
  // The name carries all that the signature depends on: an inline one by the tests' key starts
  // with "signed--clearsign-0-". The signers go in as their enum number, so reordering Signers
  // would make kept files answer for the wrong ones.
  const fs::path kept =
      folder() /
      ("signed" + kind + "-" + std::to_string(static_cast<int>(signers)) + "-" + text_hash(text));
  if (!fs::exists(kept)) {
    const fs::path input = folder() / "input";
    write_file(input, text);
    std::error_code ec;
    // In batch mode gpg does not overwrite an existing output file, so one left by an interrupted
    // run has to go first.
    fs::remove(folder() / "output", ec);
    std::vector<std::string> arguments{"--armor", "--output", (folder() / "output").string()};
    // Both matches each pair and so adds two --local-user options, which gives two signatures.
    // Expired and Sha1 match neither and add their own key below.
    for (const auto& [signer, who] :
         {std::pair{Signers::Tests, kTestsKey}, std::pair{Signers::Stranger, kStrangersKey}}) {
      if (signers == signer || signers == Signers::Both) {
        arguments.emplace_back("--local-user");
        arguments.emplace_back(who);
      }
    }
    if (signers == Signers::Expired) {
      arguments.insert(arguments.end(), {"--faked-system-time", kExpiredKeysSigningTime,
                                         "--local-user", kExpiredKey});
    }
    if (signers == Signers::Sha1)
      arguments.insert(arguments.end(), {"--local-user", kRsaKey, "--digest-algo", "SHA1"});
    // gpg wants its options before the command, so the kind and the input file come last.
    arguments.push_back(kind);
    arguments.push_back(input.string());
    AgentEnder ender;
    gpg(arguments);
    // The kept name appears only once gpg has returned; without an output file the rename throws
    // and nothing is kept.
    fs::rename(folder() / "output", kept);
  }
  return read_file(kept);
}

}  // namespace

// The path is used after the lock is released. That holds because make_keys leaves the folder
// alone once its marker exists.
fs::path TestSigningKey::keyring() {
  FolderLock lock;
  make_keys();
  return folder() / "keyring.gpg";
}

std::string TestSigningKey::armored_key() {
  FolderLock lock;
  make_keys();
  return read_file(folder() / "key.asc");
}

std::string TestSigningKey::fingerprint() {
  FolderLock lock;
  make_keys();
  return read_file(folder() / "fingerprint");
}

std::string TestSigningKey::inline_signed(const std::string& text, Signers signers) {
  return signed_form(text, "--clearsign", signers);
}

std::string TestSigningKey::detached_signature(const std::string& text) {
  return signed_form(text, "--detach-sign", Signers::Tests);
}

fs::path TestSigningKey::debootstrap_dir() {
  // Has to come before the lock below: keyring() takes the same lock and would wait for this
  // function forever.
  const fs::path keys = keyring();
  const fs::path dir = folder() / "debootstrap-scripts";
  const std::string suite = tevra_installer::DiskInstall::suite();
  const fs::path script = dir / "scripts" / suite;
  FolderLock lock;
  // The suite's script is written last, so finding it means that the two files it is used with are
  // there too.
  if (!fs::exists(script)) {
    const fs::path machine = "/usr/share/debootstrap";
    fs::create_directories(script.parent_path());
    write_file(dir / "functions", read_file(machine / "functions"));
    write_file(dir / "scripts/debian-common", read_file(machine / "scripts/debian-common"));
    std::string text;
    // Only the line that starts with "keyring " changes, to name the tests' keyring; the others
    // are copied as they are.
    for (const auto& line : tevra_installer::split_lines(read_file(machine / "scripts" / suite)))
      text += (line.starts_with("keyring ") ? "keyring " + keys.string() : line) + "\n";
    write_file(script, text);
  }
  return dir;
}

// Description has to stay, and stay last: with_fields inserts in front of it, and write_repository
// appends the hashes straight after its line feed.
std::string release_text(const std::string& suite, const std::string& components) {
  return "Origin: Tevra\nLabel: Tevra\nSuite: stable\nCodename: " + suite +
         "\nDate: Sat, 11 Jul 2026 10:16:37 UTC\nArchitectures: amd64\nComponents: " + components +
         "\nDescription: The test's repository\n";
}

std::string with_fields(std::string release, const std::vector<std::string>& fields) {
  for (const auto& field : fields) {
    // The colon is part of the name, so "Suite:" can't match a longer field name. Each field must
    // hold one.
    const std::string name = field.substr(0, field.find(':') + 1);
    // The leading line feed ties the match to the start of a line. In "A: 1\nSuite: stable\nB" it
    // is found at 4 and the next one at 18, so 14 characters go from 5 on: the field and its own
    // line feed.
    if (const auto at = release.find("\n" + name); at != std::string::npos)
      release.erase(at + 1, release.find('\n', at + 1) - at);
    // A replaced field moves here from its old place. Without a Description the insert throws
    // std::out_of_range.
    release.insert(release.find("Description:"), field + "\n");
  }
  return release;
}

std::vector<std::string> installation_packages() {
  // debootstrap's own, the installer's, and what it chooses by the firmware
  // and the sources on the machines the tests run on.
  std::vector<std::string> packages{"base-files", "usr-is-merged"};
  for (auto& package : tevra_installer::DiskInstall::common_base_packages())
    packages.push_back(std::move(package));
  packages.insert(packages.end(), {"grub-pc", "grub-efi-amd64", "ca-certificates"});
  return packages;
}

void write_repository(const fs::path& repository, const RepositoryContent& content) {
  const fs::path dists = repository / "dists" / content.suite;
  const std::string folder = content.component + "/binary-amd64";
  const std::string list = folder + "/Packages";
  const std::string all_list = content.component + "/binary-all/Packages";
  fs::create_directories(dists / folder);
  // One paragraph for each name, ended by the empty line that separates packages. No .deb is
  // written, so the lists can be read and resolved but nothing can be fetched from the pool.
  const auto package_list = [](const std::vector<std::string>& names, const std::string& arch) {
    std::string packages;
    for (const auto& name : names) {
      packages += "Package: " + name + "\nVersion: 1.0\nArchitecture: " + arch +
                  "\nPriority: " + (name == "base-files" ? "required" : "optional") +
                  "\nMaintainer: Tevra <tests@tevra.invalid>\nFilename: pool/main/" + name +
                  "_1.0_" + arch + ".deb\nSize: 1000\nSHA256: " + std::string(64, '0') +
                  "\nDescription: A package of the tests\n\n";
    }
    return packages;
  };
  const std::string packages = package_list(content.packages, "amd64");
  write_file(dists / list, packages);
  std::string hashes = "SHA256:\n";
  // The sum is taken from the file on disk and the size from `bytes`, so the file must already be
  // written with just that content.
  const auto hashed = [&](const std::string& name, const std::string& bytes) {
    const auto sum =
        tevra_installer::run_command(std::vector<std::string>{"sha256sum", (dists / name).string()},
                                     {.redirect_stderr = false, .enable_logging = false});
    hashes += " " + sum.stdout.front().substr(0, 64) + " " + std::to_string(bytes.size()) + " " +
              name + "\n";
  };
  if (content.amd64_list)
    hashed(list, packages);
  std::vector<std::string> release_fields = content.release_fields;
  if (!content.all_packages.empty()) {
    const std::string all = package_list(content.all_packages, "all");
    fs::create_directories((dists / all_list).parent_path());
    write_file(dists / all_list, all);
    hashed(all_list, all);
    // Put in front of the caller's fields: with_fields applies them in order, so an Architectures
    // field of the caller's still wins.
    release_fields.insert(release_fields.begin(),
                          content.amd64_list ? "Architectures: amd64 all" : "Architectures: all");
  }
  for (const auto& missing : content.missing)
    hashes += " " + std::string(64, 'a') + " 100 " + missing + "\n";
  // Last, as Debian lists it: debootstrap takes the text signed inline
  // without its final line feed, and then passes its last line by.
  const std::string component_release = "Archive: stable\nComponent: main\nArchitecture: amd64\n";
  write_file(dists / folder / "Release", component_release);
  hashed(folder + "/Release", component_release);
  write_file(
      dists / "InRelease",
      TestSigningKey::inline_signed(
          with_fields(release_text(content.suite), release_fields) + hashes, content.signers));
  // Up to the repository, and above it the test's own folders in the
  // temporary folders, which mkdtemp made for their owner alone.
  const auto open_to_anyone = [](const fs::path& at) {
    // Adds to the mode without taking anything away: 0700 becomes 0755.
    fs::permissions(at,
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
  };
  // The slash at the end keeps the temporary folder itself from matching: with /tmp, "/tmp/x" does
  // and "/tmp" doesn't.
  const auto in_temporary_folder = [](const fs::path& at) {
    const std::string text = at.string();
    return text.starts_with(fs::temp_directory_path().string() + "/") ||
           text.starts_with("/var/tmp/");
  };
  // The climb below starts at the amd64 folder and does not pass this one.
  if (!content.all_packages.empty())
    open_to_anyone((dists / all_list).parent_path());
  // For /tmp/t/repo this opens the folders up to repo, then /tmp/t if this user owns it, and stops
  // at /tmp. Comparing lengths is enough to tell inside from above, since each step is a parent of
  // a path that begins with the repository's.
  for (fs::path at = dists / folder; at.has_relative_path(); at = at.parent_path()) {
    struct stat st {};
    const bool in_repository = at.string().size() >= repository.string().size();
    if (!in_repository &&
        (!in_temporary_folder(at) || ::stat(at.c_str(), &st) != 0 || st.st_uid != ::geteuid()))
      break;
    open_to_anyone(at);
  }
}

void write_signed_release(const fs::path& repository, const std::string& suite) {
  write_repository(repository, {.suite = suite});
}

}  // namespace tevra_test
