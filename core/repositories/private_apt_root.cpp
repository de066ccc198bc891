#include "core/repositories/private_apt_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <set>
#include <system_error>

#include "core/archive/apt_setup.h"
#include "core/beneath_root.h"
#include "core/commands.h"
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
constexpr const char* kPath = "/usr/sbin:/usr/bin:/sbin:/bin";

[[noreturn]] void fail(const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

void write_new(const BeneathRoot& root, std::string_view path, std::string_view bytes,
               mode_t mode = 0644) {
  auto out = root.create_file(path, mode);
  if (!out) {
    errno = ENOTDIR;
    fail(root.path() / path);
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

std::optional<std::pair<std::uint32_t, std::uint32_t>> apt_user() {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwnam_r(kAptUser, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return std::pair{found->pw_uid, found->pw_gid};
}

// What apt said was wrong, in its order: its errors, warnings and notes,
// and why it could not fetch a file (an indented line after the one that
// names the file, whose word apt translates: "Err:2", "Ошб:2").
std::vector<std::string> apt_messages(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  const auto add = [&](const std::string& line) {
    std::string message = line.substr(0, kLongestMessage);
    if (messages.size() < kMostMessages &&
        std::find(messages.begin(), messages.end(), message) == messages.end())
      messages.push_back(std::move(message));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("E: ") || line.starts_with("W: ") || line.starts_with("N: "))
      add(strip(line));
    else if (line.starts_with("  ") && i > 0 && !lines[i - 1].starts_with("  "))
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

// The binds of this machine's `host` folder (or file) at `path` of the root:
// where the installed system's files lie below it, the folder is bound entry
// by entry around them, so that both are seen where each belongs; what the
// installed system has at a path is its own. A mount point is made for each
// bind, never through a link.
void plan_binds(const fs::path& host, const std::string& path, const std::set<std::string>& laid,
                const BeneathRoot& root, std::vector<std::string>& binds) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0 || laid.contains(path))
    return;
  if (S_ISLNK(st.st_mode)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(host, error);
    if (!error)
      root.create_link(path, target.string());
    return;
  }
  if (!laid_at_or_below(laid, path)) {
    const bool made = S_ISDIR(st.st_mode) ? root.folder(path, true).has_value()
                                          : root.create_file(path, 0644).has_value();
    if (made)
      binds.insert(binds.end(), {"--ro-bind", host.string(), "/" + path});
    return;
  }
  if (!S_ISDIR(st.st_mode) || !root.folder(path, true))
    return;
  std::error_code error;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(host, error))
    entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries)
    plan_binds(entry, path + "/" + entry.filename().string(), laid, root, binds);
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
    for (const auto& line : split_lines(read_all(file->get(), stem + name))) {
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

StartSettings clean_start() {
  return {.cwd = "/", .env = {{"PATH", kPath}}, .clean_env = true};
}

}  // namespace

PrivateAptRoot::PrivateAptRoot(const AptRootSetup& setup)
    : folder_(parent_folder(), true), root_(folder_.path() / "root") {
  if (::geteuid() == 0) {
    const auto user = apt_user();
    if (!user)
      throw TranslatableError(
          {deferredtr("The package sources cannot be checked: this machine has no user "
                      "\"{user}\", which apt runs as here, and apt is never run as root for "
                      "the check"),
           {{"user", kAptUser}}});
    apt_uid_ = user->first;
    apt_gid_ = user->second;
  }
  if (::chmod(folder_.path().c_str(), 0755) != 0 || ::mkdir(root_.c_str(), 0755) != 0 ||
      ::chmod(root_.c_str(), 0755) != 0)
    fail(root_);
  const BeneathRoot root(root_);
  std::set<std::string> laid;
  if (setup.archive) {
    for (auto& path : setup.archive->write_to(root_, {.readable_by = apt_uid_}))
      laid.insert(std::move(path));
  }
  for (const char* folder : {"etc/apt/apt.conf.d", "etc/apt/preferences.d",
                             "etc/apt/sources.list.d", "etc/apt/trusted.gpg.d"})
    root.folder(folder, true);
  for (const auto& keyring : setup.trusted_keyrings)
    write_new(root, "etc/apt/trusted.gpg.d/" + keyring.filename().string(),
              read_whole_file(keyring.string()));
  if (setup.sources_list)
    write_new(root, "etc/apt/sources.list", *setup.sources_list);
  if (setup.ca_certificates && !root.open_file(kCaCertificates))
    write_new(root, kCaCertificates, read_whole_file(setup.ca_certificates->string()));
  // What apt writes is its own; nothing of the archive stands in its way.
  for (const char* folder :
       {"var/lib/apt", "var/lib/apt/lists", "var/lib/apt/lists/partial", "var/cache/apt",
        "var/cache/apt/archives", "var/cache/apt/archives/partial"}) {
    const FileDescriptor made = root.own_folder(folder);
    if (apt_uid_ && ::fchown(made.get(), *apt_uid_, static_cast<gid_t>(-1)) != 0)
      fail(root_ / folder);
  }
  if (!root.open_file("var/lib/dpkg/status"))
    write_new(root, "var/lib/dpkg/status", "");
  const std::string apt_ids = apt_uid_
                                  ? std::to_string(*apt_uid_) + ":" + std::to_string(*apt_gid_)
                                  : std::to_string(::geteuid()) + ":" + std::to_string(::getegid());
  write_new(root, "etc/passwd",
            "root:x:0:0:root:/root:/bin/sh\n" + std::string(kAptUser) + ":x:" + apt_ids +
                "::/nonexistent:/usr/sbin/nologin\n");
  write_new(root, "etc/group", "root:x:0:\n");
  for (const char* folder : {"proc", "dev", "tmp"})
    root.own_folder(folder);
  root.own_folder(fs::path(kCheckConfig).parent_path().string());
  write_new(root, kCheckConfig, kClearedHooks);
  struct stat st {};
  for (const char* file : kLookupFiles) {
    if (::stat(("/" + std::string(file)).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        root.create_file(file, 0644))
      binds_.insert(binds_.end(), {"--ro-bind", "/" + std::string(file), "/" + std::string(file)});
  }
  for (const char* folder : kTopFolders)
    plan_binds("/" + std::string(folder), folder, laid, root, binds_);
  for (const char* folder : kProgramFolders)
    plan_binds("/" + std::string(folder), folder, laid, root, binds_);
  // After /tmp, which they may lie below: bubblewrap makes their mount
  // points there. One apt's user cannot reach is not there for it.
  for (const auto& folder : setup.local_repositories) {
    const std::string path = folder.lexically_normal().relative_path().string();
    if (!path.empty() && fs::is_directory(folder) && reachable_by_anyone(folder) &&
        !laid_at_or_below(laid, path) && (path.starts_with("tmp/") || root.folder(path, true))) {
      local_binds_.insert(local_binds_.end(), {"--ro-bind", folder.string(), "/" + path});
      local_repositories_.push_back(folder.lexically_normal());
    }
  }
  check_sandbox();
}

std::vector<std::string> PrivateAptRoot::sandboxed(const std::vector<std::string>& command,
                                                   const std::string& language) const {
  std::vector<std::string> words;
  if (apt_uid_) {
    words = {"setpriv",
             "--reuid=" + std::to_string(*apt_uid_),
             "--regid=" + std::to_string(*apt_gid_),
             "--clear-groups",
             "--inh-caps=-all",
             "--"};
  }
  const std::string root = root_.string();
  words.insert(words.end(), {sandbox_program(),
                             "--unshare-all",
                             "--share-net",
                             "--unshare-user",
                             "--disable-userns",
                             "--die-with-parent",
                             "--new-session",
                             "--clearenv",
                             "--setenv",
                             "PATH",
                             kPath,
                             "--setenv",
                             "LC_ALL",
                             "C.UTF-8",
                             "--setenv",
                             "LANGUAGE",
                             language_list(language),
                             "--ro-bind",
                             root,
                             "/"});
  for (const char* folder : kWritten)
    words.insert(words.end(), {"--bind", root + "/" + folder, "/" + std::string(folder)});
  words.insert(words.end(), binds_.begin(), binds_.end());
  words.insert(words.end(), {"--proc", "/proc", "--dev", "/dev", "--size",
                             std::to_string(kTemporarySize), "--tmpfs", "/tmp"});
  words.insert(words.end(), local_binds_.begin(), local_binds_.end());
  words.insert(words.end(), {"--chdir", "/", "--"});
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

void PrivateAptRoot::check_sandbox() const {
  const std::vector<std::string> words = sandboxed({"true"}, "C");
  CommandResult result(0, {}, {});
  try {
    result = run_command(words, {.spargs = clean_start(), .expect_success = false});
  } catch (const std::system_error&) {
    result = CommandResult(127, {}, {});
  }
  if (result.code == 127 || result.code == 126)
    throw TranslatableError(
        {deferredtr("The package sources cannot be checked: apt runs in a sandbox made by "
                    "bubblewrap (the program bwrap), which is not installed here, and never "
                    "outside it")});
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
  std::vector<std::string> words{
      "prlimit", "--fsize=" + std::to_string(options.bounds.largest_file), "--core=0", "--"};
  const auto sandbox = sandboxed(command, options.language);
  words.insert(words.end(), sandbox.begin(), sandbox.end());
  const BeneathRoot root(root_);
  FetchWatch watch(root, {std::begin(kWritten), std::end(kWritten)}, options.bounds,
                   "apt-get update", {"Reading package lists"});
  std::vector<std::string> lines;
  AptUpdate update;
  try {
    const CommandResult result = run_command(words, {.spargs = clean_start(),
                                                     .expect_success = false,
                                                     .stdout_line_callback =
                                                         [&](const std::string& line) {
                                                           lines.push_back(line);
                                                           watch.heard(line);
                                                           if (options.on_line)
                                                             options.on_line(line);
                                                         },
                                                     .every_second = [&watch] { watch.tick(); },
                                                     .strip_lines = false});
    update.code = result.code;
  } catch (const FetchStopped& stop) {
    update.code = -1;
    update.stopped = stop.reason;
  }
  update.messages = apt_messages(lines);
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
    throw CommandError(shell_join(words), update.code, lines);
  if (update.code == 0)
    update.lists = package_lists();
  return update;
}

std::vector<AptPackageList> PrivateAptRoot::package_lists() const {
  // Every list the sources ask for, fetched or not (a list that is empty
  // leaves no file), from the cache apt-get update wrote, which then goes:
  // it takes tens of megabytes where the lists do.
  const CommandResult result = run_command(
      sandboxed({"apt-get", "indextargets", "--no-release-info", "-o",
                 "Dir::Cache::srcpkgcache=", "--format",
                 "$(REPO_URI)\t$(RELEASE)\t$(COMPONENT)\t$(ARCHITECTURE)\t$(FILENAME)\t$("
                 "METAKEY)",
                 "Identifier: Packages"},
                "C"),
      {.spargs = clean_start(), .redirect_stderr = false, .enable_logging = false});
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
  // apt-config's "/f" and "/d" give a file's and a folder's whole path.
  const std::pair<const char*, bool> keys[] = {
      {"Dir::Etc::trusted/f", false},     {"Dir::Etc::trustedparts/d", false},
      {"Dir::Etc::sourcelist/f", true},   {"Dir::Etc::sourceparts/d", true},
      {"Dir::Etc::preferences/f", false}, {"Dir::Etc::preferencesparts/d", false},
      {"Dir::Etc::netrc/f", false},       {"Dir::Etc::netrcparts/d", false},
      {"Acquire::https::CaInfo/f", false}};
  std::vector<std::string> command{"apt-config", "shell"};
  for (std::size_t i = 0; i < std::size(keys); ++i)
    command.insert(command.end(), {"V" + std::to_string(i), keys[i].first});
  const CommandResult result =
      run_command(sandboxed(command, "C"),
                  {.spargs = clean_start(), .redirect_stderr = false, .enable_logging = false});
  AptPlaces places;
  for (const auto& line : result.stdout) {
    // V3='/etc/apt/sources.list.d/', quoted for the shell.
    const std::size_t equals = line.find('=');
    if (!line.starts_with('V') || equals == std::string::npos || line.size() < equals + 3 ||
        line[equals + 1] != '\'' || line.back() != '\'')
      continue;
    const std::size_t index = std::stoul(line.substr(1, equals - 1));
    std::string value = line.substr(equals + 2, line.size() - equals - 3);
    for (std::size_t at = value.find("'\\''"); at != std::string::npos;
         at = value.find("'\\''", at + 1))
      value.replace(at, 4, "'");
    const std::string path = fs::path(value).lexically_normal().relative_path().string();
    if (index >= std::size(keys) || path.empty() || !value.starts_with('/'))
      continue;
    std::string place = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    (keys[index].second ? places.sources : places.files).insert(std::move(place));
  }
  return places;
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

void PrivateAptRoot::copy_lists(
    const std::function<void(const std::string& name, int fd)>& each) const {
  const BeneathRoot root(root_);
  auto folder = root.folder(kLists, false);
  if (!folder)
    return;
  const FileDescriptor folder_fd(::dup(folder->get()));
  DIR* listing = ::fdopendir(folder->release());
  if (!listing)
    fail(root_ / kLists);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "lock")
      names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (auto file = root.open_file(std::string(kLists) + "/" + name)) {
      each(name, file->get());
    } else if (const auto local = local_file(folder_fd.get(), name)) {
      FileDescriptor in(::open(local->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (in)
        each(name, in.get());
    }
  }
}

}  // namespace tevra_installer
