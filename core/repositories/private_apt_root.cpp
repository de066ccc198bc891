#include "core/repositories/private_apt_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "core/archive/apt_setup.h"
#include "core/commands.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

// What root would run of the archive's configuration when apt-get update
// works: nothing of it runs here, and its hooks would fail as another user.
constexpr const char* kClearedHooks =
    "\n#clear APT::Update::Pre-Invoke;\n#clear APT::Update::Post-Invoke;\n"
    "#clear APT::Update::Post-Invoke-Success;\n";
constexpr const char* kCaCertificates = "etc/ssl/certs/ca-certificates.crt";
// Where apt keeps its lists; the files there that are no list.
constexpr const char* kLists = "var/lib/apt/lists";
// How apt may keep a package list compressed (Acquire::GzipIndexes).
constexpr std::string_view kKeptCompressed[] = {"", ".lz4", ".gz", ".xz", ".zst", ".bz2", ".lzma"};
// The most of apt's messages a refusal quotes.
constexpr std::size_t kMostMessages = 20;
constexpr std::size_t kLongestMessage = 1000;

[[noreturn]] void fail(const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

void write_file(const fs::path& path, std::string_view bytes, mode_t mode = 0644) {
  std::error_code ignored;
  fs::remove(path, ignored);
  FileDescriptor out(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out)
    fail(path);
  write_all(out.get(), bytes, path.string());
  if (::fchmod(out.get(), mode) != 0)
    fail(path);
}

void make_folder(const fs::path& path, std::optional<std::uint32_t> owner = std::nullopt) {
  fs::create_directories(path);
  if (::chmod(path.c_str(), 0755) != 0)
    fail(path);
  if (owner && ::chown(path.c_str(), *owner, static_cast<gid_t>(-1)) != 0)
    fail(path);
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

// A folder apt, run as its own user, can reach, and whose path a Signed-By
// value can hold as it is.
fs::path parent_folder() {
  const fs::path temporary = fs::temp_directory_path();
  const std::string text = temporary.string();
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
           c == '-';
  });
  return plain && reachable_by_anyone(temporary) ? temporary : fs::path("/tmp");
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> apt_user() {
  if (::geteuid() != 0)
    return std::nullopt;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwnam_r(kAptUser, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return std::pair{found->pw_uid, found->pw_gid};
}

// The text with every path below the root written as the installed
// system's.
std::string unrooted(std::string text, const std::string& root) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.erase(at, root.size());
  return text;
}

// What apt said was wrong, in its order: its errors, warnings and notes,
// and why it could not fetch a file (an indented line after the one that
// names the file, whose word apt translates: "Err:2", "Ошб:2").
std::vector<std::string> apt_messages(const std::vector<std::string>& lines,
                                      const std::string& root) {
  std::vector<std::string> messages;
  const auto add = [&](const std::string& line) {
    std::string message = unrooted(line.substr(0, kLongestMessage), root);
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

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The words of a Signed-By value that are paths put below the root; the
// rest, and every separator, as it is.
std::string rooted_value(std::string_view value, const std::string& root, bool one_line) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    const char c = value[at];
    if (is_blank(c) || c == ',' || (one_line && c == ']')) {
      out += c;
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < value.size() && !is_blank(value[end]) && value[end] != ',' &&
           !(one_line && value[end] == ']'))
      ++end;
    const std::string_view word = value.substr(at, end - at);
    out += word.starts_with('/') ? root + std::string(word) : std::string(word);
    at = end;
  }
  return out;
}

// A line of a ".list" file with its signed-by option's paths rooted: the
// option stands in the "[...]" block after the type.
std::string rooted_line(const std::string& line, const std::string& root) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#')
    return line;
  const std::size_t open = line.find('[');
  const std::size_t close = open == std::string::npos ? open : line.find(']', open);
  if (close == std::string::npos)
    return line;
  std::string out = line.substr(0, open);
  std::size_t at = open;
  constexpr std::string_view kOption = "signed-by=";
  while (at < close) {
    const std::size_t found = ascii_lower(line.substr(at, close - at)).find(kOption);
    if (found == std::string::npos)
      break;
    const std::size_t value = at + found + kOption.size();
    std::size_t end = value;
    while (end < close && !is_blank(line[end]))
      ++end;
    out += line.substr(at, value - at);
    out += rooted_value(std::string_view(line).substr(value, end - value), root, true);
    at = end;
  }
  return out + line.substr(at);
}

std::string rooted_stanzas(std::string_view text, const std::string& root) {
  std::string out;
  bool in_signed_by = false;
  for (const std::string& line : split_lines_keepends(text)) {
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      out += in_signed_by ? rooted_value(line, root, false) : line;
      continue;
    }
    const std::size_t colon = line.find(':');
    in_signed_by = colon != std::string::npos && !line.starts_with('#') &&
                   ascii_lower(strip(std::string_view(line).substr(0, colon))) == "signed-by";
    out += in_signed_by ? line.substr(0, colon + 1) +
                              rooted_value(std::string_view(line).substr(colon + 1), root, false)
                        : line;
  }
  return out;
}

}  // namespace

std::string rooted_sources(std::string_view text, bool deb822, const std::string& root) {
  if (deb822)
    return rooted_stanzas(text, root);
  std::string out;
  for (const std::string& line : split_lines_keepends(text))
    out += rooted_line(line, root);
  return out;
}

PrivateAptRoot::PrivateAptRoot(const AptRootSetup& setup)
    : folder_(parent_folder()),
      root_(folder_.path() / "root"),
      config_(folder_.path() / "apt.conf") {
  if (const auto user = apt_user()) {
    apt_uid_ = user->first;
    apt_gid_ = user->second;
  }
  make_folder(folder_.path());
  make_folder(root_);
  if (setup.archive)
    setup.archive->write_to(root_, {.readable_by = apt_uid_});
  const fs::path etc = root_ / "etc/apt";
  for (const char* folder :
       {"", "apt.conf.d", "preferences.d", "sources.list.d", "trusted.gpg.d"}) {
    if (!fs::exists(etc / folder))
      make_folder(etc / folder);
  }
  for (const auto& keyring : setup.trusted_keyrings)
    write_file(etc / "trusted.gpg.d" / keyring.filename(), read_whole_file(keyring.string()));
  if (setup.sources_list)
    write_file(etc / "sources.list", *setup.sources_list);
  // The entries' key files lie below the root, where apt reads them.
  const std::string rooted = root_.string();
  for (const fs::path& file : {etc / "sources.list"}) {
    if (fs::exists(file))
      write_file(file, rooted_sources(read_whole_file(file.string()), false, rooted));
  }
  for (const auto& entry : fs::directory_iterator(etc / "sources.list.d")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && (name.ends_with(".list") || name.ends_with(".sources")))
      write_file(entry.path(), rooted_sources(read_whole_file(entry.path().string()),
                                              name.ends_with(".sources"), rooted));
  }
  if (setup.ca_certificates && !fs::exists(root_ / kCaCertificates)) {
    make_folder((root_ / kCaCertificates).parent_path());
    write_file(root_ / kCaCertificates, read_whole_file(setup.ca_certificates->string()));
  }
  std::string main;
  if (fs::exists(etc / "apt.conf"))
    main = read_whole_file((etc / "apt.conf").string());
  write_file(etc / "apt.conf", main + kClearedHooks);
  make_folder(root_ / kLists / "partial", apt_uid_);
  make_folder(root_ / kLists, apt_uid_);
  make_folder(root_ / "var/cache/apt/archives/partial", apt_uid_);
  make_folder(root_ / "var/lib/dpkg");
  write_file(root_ / "var/lib/dpkg/status", "");
  std::string config = "Dir \"" + rooted + "/\";\n";
  if (!setup.architectures.empty()) {
    config += "APT::Architectures {";
    for (const auto& architecture : setup.architectures)
      config += " \"" + architecture + "\";";
    config += " };\n";
  }
  write_file(config_, config);
}

std::vector<std::string> PrivateAptRoot::apt_options(const UpdateOptions& options) const {
  const std::string timeout = std::to_string(std::max<long>(1, options.timeout.count()));
  return {"-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=", "-o",
          "Acquire::Retries=0", "-o", "Acquire::http::Timeout=" + timeout, "-o",
          "Acquire::https::Timeout=" + timeout, "-o", "Acquire::ftp::Timeout=" + timeout,
          // The installed system's certificates, not this machine's.
          "-o", "Acquire::https::CaInfo=" + (root_ / kCaCertificates).string()};
}

std::vector<std::string> PrivateAptRoot::run_as_apt(const std::vector<std::string>& words) const {
  std::vector<std::string> argv;
  if (apt_uid_) {
    argv = {"setpriv", "--reuid=" + std::to_string(*apt_uid_),
            "--regid=" + std::to_string(*apt_gid_), "--clear-groups", "--"};
  }
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

AptUpdate PrivateAptRoot::update(const UpdateOptions& options) const {
  std::vector<std::string> words{"apt-get", "update"};
  const auto apt = apt_options(options);
  words.insert(words.end(), apt.begin(), apt.end());
  const StartSettings environment{.cwd = folder_.path().string(),
                                  .env = {{"APT_CONFIG", config_.string()},
                                          {"LC_ALL", "C.UTF-8"},
                                          {"LANGUAGE", language_list(options.language)}}};
  const CommandResult result =
      run_command(run_as_apt(words), {.spargs = environment,
                                      .expect_success = false,
                                      .stdout_line_callback = options.on_line,
                                      .strip_lines = false});
  AptUpdate update{.code = result.code, .messages = apt_messages(result.stdout, root_.string())};
  if (result.code == 127 || result.code == 126)
    throw CommandError(shell_join(words), result.code, result.stdout);
  if (result.code == 0)
    update.lists = package_lists();
  return update;
}

std::vector<AptPackageList> PrivateAptRoot::package_lists() const {
  const std::vector<std::string> words{
      "apt-get",
      "indextargets",
      "-o",
      "Dir::Cache::pkgcache=",
      "-o",
      "Dir::Cache::srcpkgcache=",
      "--format",
      "$(REPO_URI)\t$(RELEASE)\t$(COMPONENT)\t$(ARCHITECTURE)\t$(FILENAME)",
      "Identifier: Packages"};
  const CommandResult result = run_command(
      run_as_apt(words),
      {.spargs = StartSettings{.cwd = folder_.path().string(),
                               .env = {{"APT_CONFIG", config_.string()}, {"LC_ALL", "C.UTF-8"}}},
       .redirect_stderr = false,
       .enable_logging = false});
  std::vector<AptPackageList> lists;
  for (const auto& line : result.stdout) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t end = std::min(line.find('\t', at), line.size());
      fields.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (fields.size() != 5)
      continue;
    const bool kept = std::any_of(std::begin(kKeptCompressed), std::end(kKeptCompressed),
                                  [&](std::string_view ending) {
                                    return fs::is_regular_file(fields[4] + std::string(ending));
                                  });
    if (kept)
      lists.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return lists;
}

std::vector<fs::path> PrivateAptRoot::fetched_files() const {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root_ / kLists)) {
    if (entry.is_regular_file() && entry.path().filename() != "lock")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tevra_installer
