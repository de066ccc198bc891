#include "core/repositories/private_apt_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <system_error>

#include "core/archive/apt_setup.h"
#include "core/archive/apt_sources.h"
#include "core/beneath_root.h"
#include "core/commands.h"
#include "core/hidden_passwords.h"
#include "core/logs/logger.h"
#include "core/mo_catalog.h"
#include "core/repositories/addresses.h"
#include "core/repositories/sandbox_filter.h"
#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

// Read after the archive's own configuration, whatever that names as its
// files or leaves open: apt-get update runs none of the archive's hooks. They
// would run as root in the installed system, with its programs; here they
// would fail as another user.
constexpr const char* kCheckConfig = "run/tevra-check/apt.conf";
constexpr const char* kClearedHooks =
    "#clear APT::Update::Pre-Invoke;\n#clear APT::Update::Post-Invoke;\n"
    "#clear APT::Update::Post-Invoke-Success;\n";
// The programs the installed system's apt runs to find a proxy, by the
// newer and the older name of each scheme's setting. Only the archive's own
// runs in the sandbox: one it holds outside its apt set-up is not laid (in
// /usr/bin, the sandbox shows this machine's), and the check leaves it out,
// apt fetching as it does where it finds none.
constexpr const char* kProxyDetection[] = {
    "Acquire::http::Proxy-Auto-Detect", "Acquire::http::ProxyAutoDetect",
    "Acquire::https::Proxy-Auto-Detect", "Acquire::https::ProxyAutoDetect"};
constexpr const char* kCaCertificates = "etc/ssl/certs/ca-certificates.crt";
// Where apt keeps its lists.
constexpr const char* kLists = "var/lib/apt/lists";
// The folders apt writes into, bound writable into the sandbox.
constexpr const char* kWritten[] = {"var/lib/apt", "var/cache/apt"};
// How apt may keep a package list compressed (Acquire::GzipIndexes).
constexpr std::string_view kKeptCompressed[] = {"", ".lz4", ".gz", ".xz", ".zst", ".bz2", ".lzma"};
// The most of apt's messages a refusal quotes.
constexpr std::size_t kMostMessages = 20;
constexpr std::size_t kLongestMessage = 1000;
// What of this machine runs apt and the programs it starts (its methods,
// apt-key with gpgv and awk, dpkg for the architectures, a shell), read-only;
// never usr/share/keyrings or etc/apt.
constexpr const char* kProgramFolders[] = {
    "usr/bin",    "usr/sbin",    "usr/lib",          "usr/lib32",      "usr/lib64",
    "usr/libx32", "usr/libexec", "usr/share/locale", "usr/share/dpkg", "etc/alternatives"};
constexpr const char* kTopFolders[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};
// What looking up a server's name reads, and the dynamic linker's cache.
constexpr const char* kLookupFiles[] = {"etc/ld.so.cache", "etc/nsswitch.conf", "etc/resolv.conf",
                                        "etc/hosts",       "etc/host.conf",     "etc/gai.conf",
                                        "etc/services",    "etc/protocols"};
// The sandbox's /tmp, in memory: gpgv's merged keyrings go there.
constexpr std::uint64_t kTemporarySize = 256ull << 20;
// What a command of the check may print: apt prints some lines a list, and
// keeping all it prints must not take this machine's memory.
constexpr std::uint64_t kMostPrinted = 16ull << 20;
constexpr const char* kPath = "/usr/sbin:/usr/bin:/sbin:/bin";

void write_new(const BeneathRoot& root, std::string_view path, std::string_view bytes,
               mode_t mode = 0644) {
  auto out = root.create_file(path, mode);
  if (!out) {
    errno = ENOTDIR;
    throw_errno((root.path() / path).string());
  }
  write_all(out->get(), bytes, (root.path() / path).string());
}

// Whether every folder on the way to `path` lets anyone through.
bool reachable_by_anyone(const fs::path& path) {
  fs::path at;
  for (const auto& part : fs::absolute(path)) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
  }
  return true;
}

// A folder apt, run as its own user, can reach.
fs::path parent_folder() {
  const fs::path temporary = fs::temp_directory_path();
  return reachable_by_anyone(temporary) ? temporary : fs::path("/tmp");
}

// Whether a user of that id and group, and no other group, has the rights
// of `mode` (read, pass) on a file of that status.
bool allows(std::uint32_t uid, std::uint32_t gid, const struct stat& st, mode_t mode) {
  if (st.st_uid == uid)
    return (st.st_mode & (mode << 6)) == (mode << 6);
  if (st.st_gid == gid)
    return (st.st_mode & (mode << 3)) == (mode << 3);
  return (st.st_mode & mode) == mode;
}

// Whether that user may pass every folder on the way to `folder`, as it is
// named and where its links lead, and read it.
bool readable_by(std::uint32_t uid, std::uint32_t gid, const fs::path& folder) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(folder), error);
  for (const fs::path& whole : {fs::absolute(folder).lexically_normal(), resolved}) {
    if (whole.empty())
      continue;
    fs::path at;
    for (const auto& part : whole) {
      at /= part;
      struct stat st {};
      if (::stat(at.c_str(), &st) != 0 || !allows(uid, gid, st, S_IXOTH))
        return false;
    }
    struct stat st {};
    if (::stat(whole.c_str(), &st) != 0 || !allows(uid, gid, st, S_IROTH))
      return false;
  }
  return true;
}

// The first file or folder below a repository's dists/ that the user may
// not read (or pass, a folder), as apt finds them; none where it may read
// all, or more than a repository holds were looked at.
std::optional<fs::path> unreadable_below(std::uint32_t uid, std::uint32_t gid,
                                         const fs::path& repository) {
  constexpr int kMostEntries = 100000;
  int entries = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(repository / "dists", error), end;
       !error && entry != end && ++entries <= kMostEntries; entry.increment(error)) {
    struct stat st {};
    if (::stat(entry->path().c_str(), &st) != 0)
      continue;
    const mode_t needed = S_ISDIR(st.st_mode) ? S_IROTH | S_IXOTH : S_IROTH;
    if (!allows(uid, gid, st, needed))
      return entry->path();
  }
  return std::nullopt;
}

// What apt said was wrong, in its order: its errors, warnings and notes,
// and why it could not fetch a file (an indented line after the one that
// names the file, whose word apt translates: "Err:2", "Ошб:2").
std::vector<std::string> apt_messages(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  const auto add = [&](const std::string& line) {
    // Cut between letters, not within one.
    std::size_t length = std::min(line.size(), kLongestMessage);
    while (length > 0 && length < line.size() &&
           (static_cast<unsigned char>(line[length]) & 0xC0) == 0x80)
      --length;
    std::string message = line.substr(0, length);
    if (messages.size() < kMostMessages &&
        std::find(messages.begin(), messages.end(), message) == messages.end())
      messages.push_back(std::move(message));
  };
  const auto is_message = [](const std::string& line) {
    return line.starts_with("E: ") || line.starts_with("W: ") || line.starts_with("N: ");
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // What is indented below a message (the hashes of a file) is its own.
    if (is_message(line))
      add(strip(line));
    else if (line.starts_with("  ") && i > 0 && !lines[i - 1].starts_with("  ") &&
             !is_message(lines[i - 1]))
      add(strip(lines[i - 1]) + "\n" + strip(line));
  }
  return messages;
}

// LANGUAGE for the installer language: "ru_RU" asks for "ru_RU:ru".
std::string language_list(const std::string& locale) {
  const std::string plain = locale.substr(0, locale.find_first_of(".@"));
  const std::string language = plain.substr(0, plain.find('_'));
  return language == plain ? plain : plain + ":" + language;
}

// Whether anything was laid at the path or below it.
bool laid_at_or_below(const std::set<std::string>& laid, const std::string& path) {
  if (laid.contains(path))
    return true;
  const auto next = laid.lower_bound(path + "/");
  return next != laid.end() && next->starts_with(path + "/");
}

// The lines of a Release file's text: of an InRelease, the signed text with
// its dash-escapes taken off ("- " before a line that OpenPGP would
// otherwise read as its own).
std::vector<std::string> release_lines(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  for (auto& line : lines) {
    if (line.starts_with("- "))
      line.erase(0, 2);
  }
  return lines;
}

// Whether the Release apt kept beside a list (its file name less the index's
// own part, "main_binary-amd64_Packages") lists the index, in any of its
// compressed forms.
bool release_lists(const BeneathRoot& root, const std::string& list, const std::string& index) {
  std::string own = index;
  std::replace(own.begin(), own.end(), '/', '_');
  if (!list.ends_with(own))
    return false;
  const std::string stem = list.substr(0, list.size() - own.size());
  for (const char* name : {"InRelease", "Release"}) {
    auto file = root.open_file(stem + name);
    if (!file)
      continue;
    for (const auto& line : release_lines(read_all(file->get(), stem + name))) {
      if (!line.starts_with(' '))
        continue;
      const auto words = split_whitespace(line);
      if (words.size() == 3 &&
          (words[2] == index || (words[2].starts_with(index + ".") &&
                                 words[2].find('/', index.size()) == std::string::npos)))
        return true;
    }
  }
  return false;
}

// bubblewrap; in the test environment, the program that
// TEVRA_INSTALLER_TEST_SANDBOX names stands in for it.
std::string sandbox_program() {
  const char* program = std::getenv("TEVRA_INSTALLER_TEST_SANDBOX");
  return program && *program && Utils::is_test_environment() ? program : "bwrap";
}

// Whether the sandbox's program lies on the PATH it is looked for on.
bool sandbox_installed() {
  const std::string program = sandbox_program();
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), F_OK) == 0;
  for (const std::string& folder : split(kPath, ':')) {
    if (::access((folder + "/" + program).c_str(), F_OK) == 0)
      return true;
  }
  return false;
}

// The sandbox's whole environment, given to bubblewrap, which hands it on:
// on its command line, which the log shows, a proxy's password would stand
// in the clear.
StartSettings clean_start(const std::string& language) {
  StartSettings start{
      .cwd = "/",
      .env = {{"PATH", kPath}, {"LC_ALL", "C.UTF-8"}, {"LANGUAGE", language_list(language)}},
      .clean_env = true};
  const auto proxies = proxy_environment();
  start.env.insert(start.env.end(), proxies.begin(), proxies.end());
  return start;
}

DeferredText machine_place_refusal(const std::string& path, const std::string& place) {
  return {deferredtr("The system archive's apt set-up cannot be checked: {path} lies in, or "
                     "leads into, {place}, where the check shows this machine's own files and "
                     "programs, not the archive's"),
          {{"path", "/" + path}, {"place", "/" + place}}};
}

// The refusal of a command of the check that apt could not run, in apt's
// words.
[[noreturn]] void refuse_apt(const std::string& what, const CommandResult& result) {
  std::vector<std::string> lines = result.stdout;
  lines.insert(lines.end(), result.stderr.begin(), result.stderr.end());
  std::vector<std::string> messages = apt_messages(lines);
  if (messages.empty())
    messages.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(lines.size(), kMostMessages)));
  throw TranslatableError(
      {deferredtr("apt cannot read the installed system's apt set-up ({command}, status "
                  "{status}):\n{apt}"),
       {{"command", what},
        {"status", std::to_string(result.code)},
        {"apt", join(messages, "\n")}}});
}

// A command of apt's as a person knows it: the program and what it does
// ("apt-get update"), its options left out.
std::string apt_command_name(const std::vector<std::string>& command) {
  std::string name = command.front();
  for (std::size_t i = 1; i < command.size(); ++i) {
    if (command[i] == "-c" || command[i] == "-o")
      ++i;
    else if (!command[i].starts_with('-'))
      return name + " " + command[i];
  }
  return name;
}

// The values "apt-config shell V0 KEY V1 KEY..." prints, by their number,
// as the shell would read them: V3='/etc/apt/sources.list.d/'.
std::map<std::size_t, std::string> apt_config_values(const std::vector<std::string>& lines) {
  std::map<std::size_t, std::string> values;
  for (const auto& line : lines) {
    const std::size_t equals = line.find('=');
    if (!line.starts_with('V') || equals == std::string::npos || line.size() < equals + 3 ||
        line[equals + 1] != '\'' || line.back() != '\'')
      continue;
    std::string value = line.substr(equals + 2, line.size() - equals - 3);
    for (std::size_t at = value.find("'\\''"); at != std::string::npos;
         at = value.find("'\\''", at + 1))
      value.replace(at, 4, "'");
    values[std::stoul(line.substr(1, equals - 1))] = std::move(value);
  }
  return values;
}

// Where a path of the installed system leads below the root, as the kernel
// resolves it in the sandbox: through the links laid there, its ".." parts,
// up to 40 links.
struct PathEnd {
  // The place of those given it reaches on the way.
  std::optional<std::string> place;
  // Else what stands at its end, below the root.
  std::optional<std::string> end;
};
PathEnd followed(const BeneathRoot& root, const std::set<std::string>& places,
                 std::string_view path) {
  constexpr int kMostLinks = 40;
  std::deque<std::string> left;
  for (std::string& part : split(std::string(path), '/'))
    left.push_back(std::move(part));
  std::vector<std::string> at;
  for (int links = 0; !left.empty();) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!at.empty())
        at.pop_back();
      continue;
    }
    at.push_back(part);
    const std::string joined = join(at, "/");
    if (places.contains(joined))
      return {.place = joined};
    const auto kind = root.kind(joined);
    if (!kind)
      return {};
    if (*kind != fs::file_type::symlink)
      continue;
    const auto target = root.link_target(joined);
    if (!target || ++links > kMostLinks)
      return {};
    at.pop_back();
    if (target->starts_with('/'))
      at.clear();
    const auto parts = split(*target, '/');
    left.insert(left.begin(), parts.begin(), parts.end());
  }
  return {.end = join(at, "/")};
}

// What a refusal of the sources adds of the installer's proxies: one a
// source fetches through that has no scheme, which apt takes for no proxy
// it can use ("Unsupported proxy configured"), and one that asked for a
// password, as apt's reason below the file it could not fetch says
// ("Err:1 http://... InRelease", "  407  Proxy Authentication Required"),
// in any language: the status comes first.
std::vector<DeferredText> proxy_faults(const std::vector<std::string>& sources,
                                       const std::vector<std::string>& messages) {
  std::vector<DeferredText> faults;
  std::set<std::string> told;
  const auto add = [&](const AddressProxy& proxy, DeferredText fault) {
    if (told.insert(proxy.variable + "=" + proxy.value).second)
      faults.push_back(std::move(fault));
  };
  for (const std::string& source : sources) {
    const auto proxy = proxy_for(source);
    if (proxy && proxy->value.find("://") == std::string::npos)
      add(*proxy, proxy_without_scheme(*proxy));
  }
  for (const std::string& message : messages) {
    const std::size_t end = message.find('\n');
    if (end == std::string::npos || !message.substr(end + 1).starts_with("407"))
      continue;
    const auto words = split_whitespace(message.substr(0, end));
    if (const auto proxy = words.size() > 1 ? proxy_for(words[1]) : std::nullopt)
      add(*proxy, proxy_asked_for_password(*proxy));
  }
  return faults;
}

}  // namespace

std::vector<std::string> apt_fetched_all_words(const std::string& locale) {
  // The texts and their starts before the first value they are filled with.
  constexpr std::string_view kTexts[] = {"Fetched %sB in %s (%sB/s)\n", "Reading package lists"};
  const auto start = [](std::string_view text) {
    return std::string(strip(std::string(text.substr(0, text.find('%')))));
  };
  std::vector<std::string> words;
  for (const std::string_view text : kTexts)
    words.push_back(start(text));
  for (const std::string& language : split(language_list(locale), ':')) {
    std::error_code error;
    const fs::path folder = fs::path("/usr/share/locale") / language / "LC_MESSAGES";
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("libapt-pkg") && name != "apt.mo")
        continue;
      try {
        const MoCatalog catalogue = MoCatalog::load(entry.path());
        for (const std::string_view text : kTexts) {
          const std::string* found = catalogue.find(std::string(text));
          if (found && !start(*found).empty())
            words.push_back(start(*found));
        }
      } catch (const std::exception&) {
        // A catalogue that cannot be read translates nothing.
      }
    }
  }
  return words;
}

const std::vector<std::string>& machine_places() {
  static const std::vector<std::string> places = [] {
    std::vector<std::string> all(std::begin(kTopFolders), std::end(kTopFolders));
    all.insert(all.end(), std::begin(kProgramFolders), std::end(kProgramFolders));
    all.insert(all.end(), std::begin(kLookupFiles), std::end(kLookupFiles));
    return all;
  }();
  return places;
}

std::optional<std::string> machine_place_reached(const BeneathRoot& root,
                                                 const std::set<std::string>& places,
                                                 std::string_view path) {
  return followed(root, places, path).place;
}

std::optional<PrivateAptRoot::Ids> PrivateAptRoot::sandbox_user() {
  if (::geteuid() != 0)
    return std::nullopt;
  const auto account = Utils::machine_account(kAptUser);
  if (!account)
    throw TranslatableError(
        {deferredtr("The package sources cannot be checked: this machine has no user "
                    "\"{user}\", which apt runs as here, and apt is never run as root for "
                    "the check"),
         {{"user", kAptUser}}});
  return Ids{account->uid, account->gid};
}

PrivateAptRoot::PrivateAptRoot(const AptRootSetup& setup)
    : folder_(parent_folder(), true),
      root_(folder_.path() / "root"),
      longest_reading_(setup.longest_reading),
      apt_ids_(sandbox_user()) {
  make_root();
  const BeneathRoot root(root_);
  const std::set<std::string> laid =
      setup.archive ? lay_archive(*setup.archive, root) : std::set<std::string>{};
  write_installer_files(setup, root);
  plan_machine_binds(root);
  refuse_machine_places(root, laid);
  plan_local_binds(setup.local_repositories, laid, root);
  refuse_machine_places(root, read_sources());
  check_sandbox();
  if (!setup.archive)
    return;
  // What the archive's configuration names, read by apt itself.
  const AptPlaces configured = configured_places();
  std::set<std::string> named = setup.archive->key_files();
  named.insert(configured.files.begin(), configured.files.end());
  named.insert(configured.sources.begin(), configured.sources.end());
  refuse_machine_places(root, named);
  leave_out_proxy_detection(root);
}

void PrivateAptRoot::make_root() const {
  if (::chmod(folder_.path().c_str(), 0755) != 0 || ::mkdir(root_.c_str(), 0755) != 0 ||
      ::chmod(root_.c_str(), 0755) != 0)
    throw_errno(root_.string());
}

std::set<std::string> PrivateAptRoot::lay_archive(const AptSetup& archive,
                                                  const BeneathRoot& root) const {
  try {
    std::vector<std::string> written = archive.write_to(
        root.path(), {.readable_by = apt_ids_ ? std::optional(apt_ids_->uid) : std::nullopt});
    return {std::make_move_iterator(written.begin()), std::make_move_iterator(written.end())};
  } catch (const std::system_error& error) {
    // Its text is the path, then the system's English words, which are told
    // in the installer's language instead.
    std::string path = error.what();
    const std::string words = ": " + error.code().message();
    if (path.ends_with(words))
      path.resize(path.size() - words.size());
    throw TranslatableError(
        {deferredtr("The system archive's apt set-up cannot be laid down for the check: "
                    "{path}: {error}"),
         {{"path", without_folder(path, root.path().string())}},
         {{"error", errno_text(error.code().value())}}});
  }
}

void PrivateAptRoot::write_installer_files(const AptRootSetup& setup,
                                           const BeneathRoot& root) const {
  for (const char* folder : {"etc/apt/apt.conf.d", "etc/apt/preferences.d",
                             "etc/apt/sources.list.d", "etc/apt/trusted.gpg.d"})
    root.folder(folder, true);
  for (const auto& keyring : setup.trusted_keyrings)
    write_new(root, "etc/apt/trusted.gpg.d/" + keyring.filename().string(),
              read_whole_file(keyring.string()));
  if (setup.sources_list) {
    // The sources may name logins: apt's user alone reads them.
    write_new(root, "etc/apt/sources.list", *setup.sources_list, 0600);
    const auto list = root.open_file("etc/apt/sources.list");
    if (apt_ids_ && (!list || ::fchown(list->get(), apt_ids_->uid, apt_ids_->gid) != 0))
      throw_errno((root_ / "etc/apt/sources.list").string());
  }
  if (setup.ca_certificates && !root.open_file(kCaCertificates))
    write_new(root, kCaCertificates, read_whole_file(setup.ca_certificates->string()));
  // What apt writes is its own; nothing of the archive stands in its way.
  for (const char* folder :
       {"var/lib/apt", "var/lib/apt/lists", "var/lib/apt/lists/partial", "var/cache/apt",
        "var/cache/apt/archives", "var/cache/apt/archives/partial"}) {
    const FileDescriptor made = root.own_folder(folder);
    if (apt_ids_ && ::fchown(made.get(), apt_ids_->uid, static_cast<gid_t>(-1)) != 0)
      throw_errno((root_ / folder).string());
  }
  if (!root.open_file("var/lib/dpkg/status"))
    write_new(root, "var/lib/dpkg/status", "");
  const std::string ids = apt_ids_
                              ? std::to_string(apt_ids_->uid) + ":" + std::to_string(apt_ids_->gid)
                              : std::to_string(::geteuid()) + ":" + std::to_string(::getegid());
  write_new(root, "etc/passwd",
            "root:x:0:0:root:/root:/bin/sh\n" + std::string(kAptUser) + ":x:" + ids +
                "::/nonexistent:/usr/sbin/nologin\n");
  write_new(root, "etc/group", "root:x:0:\n");
  for (const char* folder : {"proc", "dev", "tmp"})
    root.own_folder(folder);
  root.own_folder(fs::path(kCheckConfig).parent_path().string());
  write_new(root, kCheckConfig, kClearedHooks);
}

void PrivateAptRoot::plan_machine_binds(const BeneathRoot& root) {
  for (const std::string& place : machine_places()) {
    const fs::path host = "/" + place;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0)
      continue;
    if (!S_ISLNK(st.st_mode)) {
      bind_machine_place(root, place, host);
      continue;
    }
    // A folder of programs that is a link (bin to usr/bin) leads to one the
    // sandbox shows too. A look-up file that is one leads into /run
    // (systemd-resolved, NetworkManager and resolvconf lay resolv.conf so),
    // which the sandbox does not show: the file it leads to is shown in its
    // place.
    std::error_code error;
    if (std::find(std::begin(kLookupFiles), std::end(kLookupFiles), place) ==
        std::end(kLookupFiles)) {
      const fs::path target = fs::read_symlink(host, error);
      if (!error && !root.create_link(place, target.string()))
        throw TranslatableError(machine_place_refusal(place, place));
      continue;
    }
    const fs::path target = fs::canonical(host, error);
    if (!error) {
      bind_machine_place(root, place, target);
      continue;
    }
    // It leads nowhere: an empty file of the check's own stands for none, as
    // the resolver and the linker read them, and keeps the place.
    if (!root.create_file(place, 0644))
      throw TranslatableError(machine_place_refusal(place, place));
    places_.insert(place);
  }
  // The sandbox's own /proc, whose links (self/root, 1/root, self/cwd) lead
  // to every file it shows, this machine's among them.
  places_.insert("proc");
}

void PrivateAptRoot::bind_machine_place(const BeneathRoot& root, const std::string& place,
                                        const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
    return;
  // A mount point, never made through a link: what the archive laid in its
  // way is refused.
  const bool made = S_ISDIR(st.st_mode) ? root.folder(place, true).has_value()
                                        : root.create_file(place, 0644).has_value();
  if (!made)
    throw TranslatableError(machine_place_refusal(place, place));
  binds_.insert(binds_.end(), {"--ro-bind", source.string(), "/" + place});
  places_.insert(place);
}

void PrivateAptRoot::refuse_machine_places(const BeneathRoot& root,
                                           const std::set<std::string>& paths) const {
  for (const std::string& path : paths) {
    if (const auto place = machine_place_reached(root, places_, path))
      throw TranslatableError(machine_place_refusal(path, *place));
  }
}

void PrivateAptRoot::plan_local_binds(const std::vector<fs::path>& folders,
                                      const std::set<std::string>& laid, const BeneathRoot& root) {
  // After /tmp, which they may lie below: bubblewrap makes their mount
  // points there.
  for (const auto& folder : folders) {
    const std::string path = folder.lexically_normal().relative_path().string();
    if (path.empty() || !fs::is_directory(folder) || laid_at_or_below(laid, path))
      continue;
    const auto [uid, gid] =
        apt_ids_ ? std::pair{apt_ids_->uid, apt_ids_->gid} : std::pair{::geteuid(), ::getegid()};
    // A folder that holds no repository (a medium not mounted there) is no
    // more to apt's user than to root: apt finds nothing there.
    std::error_code error;
    if (!readable_by(uid, gid, folder) && !fs::exists(folder / "dists", error))
      continue;
    if (!readable_by(uid, gid, folder))
      throw TranslatableError(
          {deferredtr("The package source in {folder} cannot be checked: apt's user \"{user}\" "
                      "cannot read that folder, and the check never reads a package source as "
                      "root. Let everyone pass the folders on the way to it and read it."),
           {{"folder", folder.string()},
            {"user", apt_ids_ ? std::string(kAptUser) : std::to_string(uid)}}});
    if (const auto unreadable = unreadable_below(uid, gid, folder))
      throw TranslatableError(
          {deferredtr("The package source in {folder} cannot be checked: apt's user \"{user}\" "
                      "cannot read {path} in it, and the check never reads a package source as "
                      "root. Let everyone pass the folders on the way to it and read it."),
           {{"folder", folder.string()},
            {"path", unreadable->string()},
            {"user", apt_ids_ ? std::string(kAptUser) : std::to_string(uid)}}});
    if (path.starts_with("tmp/") || root.folder(path, true)) {
      local_binds_.insert(local_binds_.end(), {"--ro-bind", folder.string(), "/" + path});
      local_repositories_.push_back(folder.lexically_normal());
    }
  }
}

std::set<std::string> PrivateAptRoot::read_sources() {
  const BeneathRoot root(root_);
  std::vector<std::string> files{"etc/apt/sources.list"};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_ / "etc/apt/sources.list.d", error)) {
    const std::string name = entry.path().filename().string();
    if (is_apt_sources_file(name))
      files.push_back("etc/apt/sources.list.d/" + name);
  }
  std::set<std::string> keys;
  for (const std::string& path : files) {
    auto file = root.open_file(path);
    if (!file)
      continue;
    for (const auto& entry : apt_source_entries(path, read_all(file->get(), path))) {
      for (const auto& uri : entry.uris) {
        if (std::find(sources_.begin(), sources_.end(), uri) == sources_.end())
          sources_.push_back(uri);
      }
      const auto signed_by = entry.signed_by ? parse_signed_by(*entry.signed_by) : std::nullopt;
      if (signed_by)
        keys.insert(signed_by->files.begin(), signed_by->files.end());
    }
  }
  return keys;
}

std::vector<std::string> PrivateAptRoot::sandboxed(const std::vector<std::string>& command,
                                                   std::uint64_t largest_file) const {
  std::vector<std::string> words{"prlimit", "--fsize=" + std::to_string(largest_file), "--core=0"};
  if (apt_ids_) {
    words.insert(words.end(),
                 {"--", "setpriv", "--reuid=" + std::to_string(apt_ids_->uid),
                  "--regid=" + std::to_string(apt_ids_->gid), "--clear-groups", "--inh-caps=-all"});
  }
  const std::string root = root_.string();
  words.insert(words.end(),
               {"--", sandbox_program(), "--unshare-all", "--share-net", "--unshare-user",
                "--disable-userns", "--die-with-parent", "--new-session"});
  // The filter comes as descriptor 3 (run_sandboxed).
  words.insert(words.end(), {"--seccomp", "3", "--ro-bind", root, "/"});
  for (const char* folder : kWritten)
    words.insert(words.end(), {"--bind", root + "/" + folder, "/" + std::string(folder)});
  words.insert(words.end(), binds_.begin(), binds_.end());
  // bubblewrap's /dev is a file system in memory of no size of its own,
  // /dev/shm in it: nothing is written there.
  words.insert(words.end(), {"--proc", "/proc", "--dev", "/dev", "--remount-ro", "/dev", "--size",
                             std::to_string(kTemporarySize), "--tmpfs", "/tmp"});
  words.insert(words.end(), local_binds_.begin(), local_binds_.end());
  // The processes are counted in the sandbox's own namespace of users: set
  // outside it, the bound would count every process of apt's user on this
  // machine, and one check's would keep another from starting.
  words.insert(words.end(), {"--chdir", "/", "--", "prlimit",
                             "--nproc=" + std::to_string(kMostProcesses), "--"});
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

CommandResult PrivateAptRoot::run_sandboxed(const std::vector<std::string>& command,
                                            RunOptions options,
                                            const std::optional<std::string>& language,
                                            std::uint64_t largest_file) const {
  const FileDescriptor filter = sandbox_filter();
  const FileDescriptor input = open_null();
  options.spargs = clean_start(language.value_or(Translator::current_locale()));
  options.fd3 = filter.get();
  options.stdin_fd = input.get();
  options.own_keyring = true;
  options.most_output = kMostPrinted;
  if (!options.every_second) {
    const auto until = std::chrono::steady_clock::now() + longest_reading_;
    options.every_second = [this, until, &command] {
      if (std::chrono::steady_clock::now() > until)
        throw TranslatableError(
            {deferredtr("The check stopped {program}: it has taken more than {seconds} seconds."),
             {{"program", apt_command_name(command)},
              {"seconds", std::to_string(longest_reading_.count())}}});
    };
  }
  try {
    return run_command(sandboxed(command, largest_file), options);
  } catch (const OutputPastBound& past) {
    throw TranslatableError(
        {deferredtr("The check stopped {program}: it printed more than {size} MiB."),
         {{"program", apt_command_name(command)}, {"size", std::to_string(past.bound() >> 20)}}});
  }
}

void PrivateAptRoot::check_sandbox() const {
  if (!sandbox_installed())
    throw TranslatableError(
        {deferredtr("The package sources cannot be checked: apt runs in a sandbox made by "
                    "bubblewrap (the program bwrap), which is not installed here, and never "
                    "outside it")});
  CommandResult result(0, {}, {});
  try {
    result = run_sandboxed({"true"}, {.expect_success = false});
  } catch (const std::system_error& error) {
    result = CommandResult(127, {error.what()}, {});
  }
  if (result.code != 0 && result.stdout.empty())
    throw TranslatableError(
        {deferredtr("The package sources cannot be checked: the sandbox apt runs in cannot be "
                    "made here (status {status}), and apt is never run outside it"),
         {{"status", std::to_string(result.code)}}});
  if (result.code != 0)
    throw TranslatableError(
        {deferredtr("The package sources cannot be checked: the sandbox apt runs in cannot be "
                    "made here, and apt is never run outside it:\n{words}"),
         {{"words", join(result.stdout, "\n")}}});
}

AptUpdate PrivateAptRoot::update(const UpdateOptions& options) const {
  const std::string timeout = std::to_string(std::max<long>(1, options.timeout.count()));
  const std::vector<std::string> command{"apt-get",
                                         "-c",
                                         "/" + std::string(kCheckConfig),
                                         "update",
                                         "-o",
                                         "Dir::Cache::srcpkgcache=",
                                         "-o",
                                         "Acquire::Retries=0",
                                         "-o",
                                         "Acquire::http::Timeout=" + timeout,
                                         "-o",
                                         "Acquire::https::Timeout=" + timeout,
                                         "-o",
                                         "Acquire::ftp::Timeout=" + timeout};
  const BeneathRoot root(root_);
  FetchWatch watch(root, {std::begin(kWritten), std::end(kWritten)}, options.bounds,
                   "apt-get update", apt_fetched_all_words(options.language));
  watch.awaiting(sources_, options.on_silence);
  std::vector<std::string> lines;
  AptUpdate update;
  try {
    const CommandResult result = run_sandboxed(command,
                                               {.expect_success = false,
                                                .stdout_line_callback =
                                                    [&](const std::string& raw) {
                                                      // apt quotes a proxy it cannot use.
                                                      const std::string line =
                                                          without_passwords(raw);
                                                      lines.push_back(line);
                                                      watch.heard(line);
                                                      if (options.on_line)
                                                        options.on_line(line);
                                                    },
                                                .every_second = [&watch] { watch.tick(); },
                                                .strip_lines = false},
                                               options.language, options.bounds.largest_file);
    update.code = result.code;
  } catch (const FetchStopped& stop) {
    update.code = -1;
    update.stopped = stop.reason;
  }
  update.messages = apt_messages(lines);
  update.notes = proxy_faults(sources_, update.messages);
  if (!left_out_.empty())
    update.notes.push_back(
        {deferredtr("the check ran without the program that the system archive's apt set-up "
                    "names to find a proxy ({programs}): it lies outside that set-up, and apt "
                    "fetched as where it finds none. The installed system's apt runs it, and "
                    "may fetch through the proxy it finds"),
         {{"programs", join(left_out_, ", ")}}});
  if (update.code != 0 && !update.stopped)
    update.stopped = watch.reason_of_failure();
  // apt removes what a method left when it died; the method's end by the
  // signal of a write past the bound tells it ("... received signal 25.").
  const std::string past_bound = " " + std::to_string(SIGXFSZ) + ".";
  if (update.code != 0 && !update.stopped &&
      std::any_of(update.messages.begin(), update.messages.end(),
                  [&](const std::string& message) { return message.ends_with(past_bound); }))
    update.stopped = watch.too_much();
  if (update.code == 127 || update.code == 126)
    throw CommandError(shell_join(command), update.code, lines);
  if (update.code == 0)
    update.lists = package_lists();
  // What was written in the last second, or by the command after it, is
  // measured too.
  if (!update.stopped)
    update.stopped = watch.past_bounds();
  return update;
}

std::vector<AptPackageList> PrivateAptRoot::package_lists() const {
  // Every list the sources ask for, fetched or not (a list that is empty
  // leaves no file), from the cache apt-get update wrote, which then goes:
  // it takes tens of megabytes where the lists do.
  const CommandResult result = run_sandboxed(
      {"apt-get", "indextargets", "--no-release-info", "-o", "Dir::Cache::srcpkgcache=", "--format",
       "$(REPO_URI)\t$(RELEASE)\t$(COMPONENT)\t$(ARCHITECTURE)\t$(FILENAME)\t$(METAKEY)",
       "Identifier: Packages"},
      {.redirect_stderr = false, .enable_logging = false, .expect_success = false});
  if (result.is_fail())
    refuse_apt("apt-get indextargets", result);
  const BeneathRoot root(root_);
  if (auto cache = root.folder("var/cache/apt", false)) {
    for (const char* name : {"pkgcache.bin", "srcpkgcache.bin"})
      ::unlinkat(cache->get(), name, 0);
  }
  std::vector<AptPackageList> lists;
  for (const auto& line : result.stdout) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t end = std::min(line.find('\t', at), line.size());
      fields.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (fields.size() != 6)
      continue;
    const std::string& file = fields[4];
    const std::string path = file.starts_with('/') ? file.substr(1) : file;
    std::optional<std::string> kept;
    for (const std::string_view ending : kKeptCompressed) {
      if (kept_list(root, path + std::string(ending))) {
        kept = file + std::string(ending);
        break;
      }
    }
    if (kept || release_lists(root, path, fields[5]))
      lists.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                       std::move(fields[3]), std::move(kept)});
  }
  return lists;
}

AptPlaces PrivateAptRoot::configured_places() const {
  return configured().places;
}

const PrivateAptRoot::Configured& PrivateAptRoot::configured() const {
  if (configured_)
    return *configured_;
  enum class Named { File, Sources, Program };
  // apt-config's "/f" and "/d" give a file's and a folder's whole path; a
  // program is named as apt runs it.
  const std::pair<const char*, Named> keys[] = {
      {"Dir::Etc::trusted/f", Named::File},       {"Dir::Etc::trustedparts/d", Named::File},
      {"Dir::Etc::sourcelist/f", Named::Sources}, {"Dir::Etc::sourceparts/d", Named::Sources},
      {"Dir::Etc::preferences/f", Named::File},   {"Dir::Etc::preferencesparts/d", Named::File},
      {"Dir::Etc::netrc/f", Named::File},         {"Dir::Etc::netrcparts/d", Named::File},
      {"Acquire::https::CaInfo/f", Named::File},  {"Acquire::https::CaPath/d", Named::File},
      {"Dir::Etc::main/f", Named::File},          {"Dir::Etc::parts/d", Named::File},
      {kProxyDetection[0], Named::Program},       {kProxyDetection[1], Named::Program},
      {kProxyDetection[2], Named::Program},       {kProxyDetection[3], Named::Program}};
  std::vector<std::string> command{"apt-config", "shell"};
  for (std::size_t i = 0; i < std::size(keys); ++i)
    command.insert(command.end(), {"V" + std::to_string(i), keys[i].first});
  const CommandResult result = run_sandboxed(
      command, {.redirect_stderr = false, .enable_logging = false, .expect_success = false});
  if (result.is_fail())
    refuse_apt("apt-config", result);
  Configured configured;
  for (auto& [index, value] : apt_config_values(result.stdout)) {
    if (index >= std::size(keys))
      continue;
    if (keys[index].second == Named::Program) {
      configured.programs[keys[index].first] = std::move(value);
      continue;
    }
    const std::string path = fs::path(value).lexically_normal().relative_path().string();
    if (path.empty() || !value.starts_with('/'))
      continue;
    std::string place = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    (keys[index].second == Named::Sources ? configured.places.sources : configured.places.files)
        .insert(std::move(place));
  }
  configured_ = std::move(configured);
  return *configured_;
}

void PrivateAptRoot::leave_out_proxy_detection(const BeneathRoot& root) {
  const auto& programs = configured().programs;
  const auto named = [&](const char* key) {
    const auto found = programs.find(key);
    return found == programs.end() ? std::string() : found->second;
  };
  std::string cleared;
  // Each pair is one scheme's; apt takes the older name where the newer
  // names no program.
  for (std::size_t i = 0; i < std::size(kProxyDetection); i += 2) {
    std::string program = named(kProxyDetection[i]);
    if (program.empty())
      program = named(kProxyDetection[i + 1]);
    if (program.empty())
      continue;
    const auto end = followed(root, places_, program).end;
    if (end && root.kind(*end) == fs::file_type::regular)
      continue;
    Logger::log("The check leaves out " + std::string(kProxyDetection[i]) + " \"" + program +
                "\" of the archive's apt set-up: the sandbox holds no such program of the "
                "archive's");
    left_out_.push_back(std::string(kProxyDetection[i]) + " \"" + program + "\"");
    for (const char* key : {kProxyDetection[i], kProxyDetection[i + 1]})
      cleared += "#clear " + std::string(key) + ";\n";
  }
  if (!cleared.empty())
    write_new(root, kCheckConfig, kClearedHooks + cleared);
}

void PrivateAptRoot::add_ca_certificates(const fs::path& file) const {
  const BeneathRoot root(root_);
  if (!root.open_file(kCaCertificates))
    write_new(root, kCaCertificates, read_whole_file(file.string()));
}

bool PrivateAptRoot::kept_list(const BeneathRoot& root, const std::string& path) const {
  if (root.open_file(path))
    return true;
  const fs::path at(path);
  const auto folder = root.folder(at.parent_path().string(), false);
  return folder && local_file(folder->get(), at.filename().string());
}

std::optional<fs::path> PrivateAptRoot::local_file(int folder, const std::string& name) const {
  // A list of a "file:" source is a link to the source's own file, which
  // the sandbox shows at this machine's path.
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size() - 1);
  if (length <= 0 || buffer[0] != '/')
    return std::nullopt;
  const fs::path target =
      fs::path(std::string(buffer.data(), static_cast<std::size_t>(length))).lexically_normal();
  std::error_code error;
  const bool inside = std::any_of(local_repositories_.begin(), local_repositories_.end(),
                                  [&](const fs::path& repository) {
                                    const auto below = target.lexically_relative(repository);
                                    return !below.empty() && *below.begin() != "..";
                                  });
  if (!inside || !fs::is_regular_file(target, error))
    return std::nullopt;
  return target;
}

void PrivateAptRoot::copy_lists(const std::function<void(const std::string& name, int fd)>& each,
                                const FetchBounds& bounds) const {
  const BeneathRoot root(root_);
  auto folder = root.folder(kLists, false);
  if (!folder)
    return;
  const FileDescriptor folder_fd(::dup(folder->get()));
  DIR* listing = ::fdopendir(folder->release());
  if (!listing)
    throw_errno((root_ / kLists).string());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "lock" &&
        names.size() < static_cast<std::size_t>(bounds.most_entries))
      names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  std::uint64_t carried = 0;
  const auto carry = [&](const std::string& name, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= bounds.largest_file || carried + size > bounds.most_written)
      return;
    carried += size;
    each(name, fd);
  };
  for (const auto& name : names) {
    if (auto file = root.open_file(std::string(kLists) + "/" + name)) {
      carry(name, file->get());
    } else if (const auto local = local_file(folder_fd.get(), name)) {
      FileDescriptor in(::open(local->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (in)
        carry(name, in.get());
    }
  }
}

}  // namespace tevra_installer
