#include "core/setup/common/release_check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/logs/logger.h"
#include "core/setup/common/fetch_failure.h"
#include "core/setup/common/release_dates.h"
#include "core/setup/common/signature_verdict.h"
#include "core/setup/common/signed_file.h"
#include "core/termination.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What timeout(1) ends with: the command ran out of time, or had to be
// killed after that; timeout itself failed, or could not start the command.
constexpr int kTimedOut = 124, kKilled = 128 + SIGKILL;
constexpr int kTimeoutFailed = 125, kNotStarted = 127;

std::string without_final_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string((limit.count() + 999) / 1000);
}

DeferredText does_not_exist(const std::string& file) {
  return {deferredtr("{file} does not exist"), {{"file", file}}};
}

DeferredText unreadable(const std::string& file, int error) {
  return {deferredtr("{file} cannot be read: {error}"),
          {{"file", file}},
          {{"error", errno_text(error)}}};
}

DeferredText too_large(const std::string& file) {
  return {deferredtr("{file} is larger than {size}, the most apt reads of a Release file"),
          {{"file", file}, {"size", std::to_string(kLargestReleaseFile / 1'000'000) + " MB"}}};
}

// One file of the suite's folder as the repository served it.
struct Served {
  enum class State {
    Read,
    // Not there: a "file:" repository lacks it, or the server answered a
    // status for it (apt then looks for another).
    Missing,
    Failed,
  };
  State state = State::Failed;
  std::string file;   // its path or address
  std::string bytes;  // once read: at most kLargestReleaseFile
  // Why it was not read.
  DeferredText problem;
  // Where its bytes are kept for gpgv.
  fs::path copy;
};

// The served file, given up for the reason. Taken by reference, so that the
// reason may name it.
Served failed(Served& served, DeferredText problem, Served::State state = Served::State::Failed) {
  served.state = state;
  served.problem = std::move(problem);
  return std::move(served);
}

// apt's methods run as apt's unprivileged user where apt starts as root; a
// folder that user cannot write into makes apt fetch as root instead.
void open_to_apt_sandbox(const fs::path& folder) {
  if (::geteuid() != 0)
    return;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 1024> buffer{};
  if (::getpwnam_r("_apt", &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return;
  if (::chown(folder.c_str(), found->pw_uid, static_cast<gid_t>(-1)) != 0)
    Logger::log("The download folder stays root's: " + std::generic_category().message(errno));
}

// What apt said was wrong: the reason given with "Failed to fetch <address>",
// else its first other error line.
std::string apt_error(const std::vector<std::string>& lines) {
  constexpr std::string_view kFailed = "E: Failed to fetch ";
  for (const auto& line : lines) {
    if (!line.starts_with(kFailed))
      continue;
    std::string_view reason(line);
    reason.remove_prefix(kFailed.size());
    // The address holds no blank.
    reason.remove_prefix(std::min(reason.find(' '), reason.size()));
    // The server's address, which the repository's already names.
    const auto address = reason.rfind(" [IP: ");
    if (address != std::string_view::npos && reason.ends_with(']'))
      reason = reason.substr(0, address);
    if (std::string text = strip(reason); !text.empty())
      return text;
  }
  for (const auto& line : lines) {
    if (line.starts_with("E: ") && !line.starts_with(kFailed) && line != "E: Download Failed")
      return line.substr(3);
  }
  return {};
}

// An answer of the server: "404  Not Found" as apt writes it.
std::optional<std::string> http_status(std::string_view error) {
  if (error.size() < 5 || error[3] != ' ' ||
      !std::all_of(error.begin(), error.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(error.substr(0, 3)) + " " + strip(error.substr(3));
}

// apt's methods other than http's tell a file that is not there in the
// words of the system error.
bool is_not_there(std::string_view error) {
  return (error.starts_with("File not found") || error.starts_with("Failed to stat")) &&
         error.find("(2: No such file or directory)") != std::string_view::npos;
}

Served fetch_failure(Served served, const CommandResult& result) {
  const std::string error = apt_error(result.stdout);
  if (const auto status = http_status(error)) {
    return failed(served,
                  {deferredtr("the server answered \"{status}\" for {file}"),
                   {{"status", *status}, {"file", served.file}}},
                  Served::State::Missing);
  }
  if (is_not_there(error))
    return failed(served, does_not_exist(served.file), Served::State::Missing);
  Logger::log(fmt::format("apt-helper could not fetch {} (status {}): {}", served.file, result.code,
                          error.empty() ? "no message" : error));
  return failed(served, fetch_failure_reason(error, served.file));
}

// The files of the suite's folder in one repository, each read or fetched
// into a private folder within what is left of the time limit.
class SuiteFolder {
 public:
  SuiteFolder(const Repository& repository, const std::string& suite,
              std::chrono::milliseconds time_limit)
      : local_(repository.is_local()),
        base_(without_final_slashes(local_ ? repository.path() : repository_address(repository)) +
              "/dists/" + suite + "/"),
        folder_(fs::temp_directory_path()),
        time_limit_(time_limit),
        deadline_(Clock::now() + time_limit) {
    open_to_apt_sandbox(folder_.path());
  }

  const fs::path& path() const { return folder_.path(); }

  Served serve(const std::string& name) const {
    Served served{.file = base_ + name, .copy = folder_.path() / name};
    served = local_ ? read_local(std::move(served)) : fetch(std::move(served));
    if (served.state == Served::State::Read && local_)
      write_copy(served);
    return served;
  }

 private:
  std::chrono::milliseconds time_left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  }

  Served read_local(Served served) const {
    // Not blocking: a named pipe in its place must not hold the check.
    FileDescriptor fd(::open(served.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR)
        return failed(served, does_not_exist(served.file), Served::State::Missing);
      return failed(served, unreadable(served.file, error));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
      return failed(served, unreadable(served.file, errno));
    if (!S_ISREG(st.st_mode))
      return failed(served, {deferredtr("{file} is not a file"), {{"file", served.file}}});
    return read_bounded(std::move(served), fd.get());
  }

  // In pieces, each after a look at the clock and at a request to end: a
  // scratched disc opens, and fails or crawls only where it is read.
  Served read_bounded(Served served, int fd) const {
    std::array<char, 1 << 16> piece{};
    while (true) {
      TerminationGuard::throw_if_requested();
      if (time_left().count() <= 0)
        return failed(served, {deferredtr("{file} could not be read within {seconds} s"),
                               {{"file", served.file}, {"seconds", seconds_text(time_limit_)}}});
      const ssize_t got = ::read(fd, piece.data(), piece.size());
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        return failed(served, unreadable(served.file, errno));
      if (got == 0)
        break;
      served.bytes.append(piece.data(), static_cast<std::size_t>(got));
      if (served.bytes.size() > static_cast<std::size_t>(kLargestReleaseFile))
        return failed(served, too_large(served.file));
    }
    served.state = Served::State::Read;
    return served;
  }

  static void write_copy(const Served& served) {
    FileDescriptor out(
        ::open(served.copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out)
      throw std::system_error(errno, std::generic_category(), served.copy.string());
    write_all(out.get(), served.bytes, served.copy.string());
  }

  Served fetch(Served served) const {
    const auto left = time_left();
    if (left.count() <= 0)
      return arrived_late(std::move(served));
    // timeout(1) ends the whole process group: apt-helper and its methods.
    // apt's own retries would only spend the time limit again. No file apt
    // writes may grow past what apt itself takes of a Release file, so a
    // body that never ends costs at most that much of a folder that may lie
    // in memory; the write past it fails rather than ending the method by
    // SIGXFSZ, and apt says so.
    const std::vector<std::string> argv{"timeout",
                                        "--kill-after=2",
                                        fmt::format("{:.3f}", left.count() / 1000.0),
                                        "prlimit",
                                        "--fsize=" + std::to_string(kLargestReleaseFile + 1),
                                        "--core=0",
                                        "--",
                                        "sh",
                                        "-c",
                                        "trap '' XFSZ; exec \"$@\"",
                                        "sh",
                                        kAptHelper,
                                        "-o",
                                        "Acquire::Retries=0",
                                        "download-file",
                                        served.file,
                                        served.copy.string()};
    // apt's messages in its own words, which fetch_failure reads.
    const CommandResult result = run_command(
        argv, {.spargs = StartSettings{.env = {{"LC_ALL", "C"}}}, .expect_success = false});
    if (result.code == kTimedOut || result.code == kKilled)
      return arrived_late(std::move(served));
    std::error_code ec;
    const auto size = fs::file_size(served.copy, ec);
    if (!ec && size > static_cast<std::uintmax_t>(kLargestReleaseFile))
      return failed(served, too_large(served.file));
    if (result.code >= kTimeoutFailed && result.code <= kNotStarted)
      throw CommandError(shell_join(argv), result.code, result.stdout);
    if (result.is_fail())
      return fetch_failure(std::move(served), result);
    try {
      served.bytes = read_whole_file(served.copy.string());
    } catch (const std::system_error& e) {
      return failed(served, unreadable(served.file, e.code().value()));
    }
    served.state = Served::State::Read;
    return served;
  }

  Served arrived_late(Served served) const {
    return failed(served, {deferredtr("{file} did not arrive within {seconds} s"),
                           {{"file", served.file}, {"seconds", seconds_text(time_limit_)}}});
  }

  bool local_;
  std::string base_;
  TemporaryFolder folder_;
  std::chrono::milliseconds time_limit_;
  Clock::time_point deadline_;
};

// ---- The Release text

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The fields of the first paragraph of a text in the Release format (deb822,
// as apt reads a Release file) by their names in lower case, continuation
// lines joined to their field; none where the text is not in that format.
std::optional<std::map<std::string, std::string>> release_fields(std::string_view text) {
  std::map<std::string, std::string> fields;
  std::string* last = nullptr;
  for (const std::string_view line : lines_of(text)) {
    if (strip(line).empty()) {
      if (fields.empty())
        continue;
      break;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!last)
        return std::nullopt;
      *last += '\n' + strip(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c > ' ' && c < 127; }))
      return std::nullopt;
    last = &fields[ascii_lower(line.substr(0, colon))];
    *last = strip(line.substr(colon + 1));
  }
  if (fields.empty())
    return std::nullopt;
  return fields;
}

// What a server that answers every address with a page of its own sends: a
// network that asks its users to sign in first, say.
bool is_web_page(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  return strip(text.substr(0, 512)).starts_with('<');
}

DeferredText not_a_release(const std::string& file, std::string_view text) {
  if (strip(text).empty())
    return {deferredtr("{file} is empty"), {{"file", file}}};
  if (is_web_page(text))
    return {deferredtr("{file} is a web page, not a Release file: the network may ask to sign "
                       "in first"),
            {{"file", file}}};
  return {deferredtr("{file} is not a Release file"), {{"file", file}}};
}

// What apt finds wrong with the dates of a Release, as its debReleaseIndex
// and its acquire step judge them; none where the checks are off.
std::optional<DeferredText> dates_problem(const std::string& file,
                                          const std::map<std::string, std::string>& fields,
                                          const AptDateChecks& checks) {
  if (!checks.check_date)
    return std::nullopt;
  const auto field = [&](const char* name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  };
  // apt only warns about a Date it cannot read, and checks nothing of it.
  const std::time_t date = apt_release_time(field("date")).value_or(0);
  const std::time_t now = std::time(nullptr);
  std::time_t valid_until = 0;
  if (checks.check_valid_until) {
    if (const std::string text = field("valid-until"); !text.empty()) {
      const auto until = apt_release_time(text);
      if (!until)
        return DeferredText{deferredtr("{file} has a Valid-Until that apt cannot read: {value}"),
                            {{"file", file}, {"value", text}}};
      valid_until = *until;
    }
    if (checks.min_valid != 0 && valid_until != 0)
      valid_until = std::max<std::time_t>(valid_until, date + checks.min_valid);
    if (checks.max_valid != 0 && date != 0 &&
        (valid_until == 0 || valid_until > date + checks.max_valid))
      valid_until = date + checks.max_valid;
  }
  if (valid_until > 0 && valid_until < now)
    return DeferredText{deferredtr("{file} has expired: it was valid until {until}, and this "
                                   "machine's clock says {now}"),
                        {{"file", file},
                         {"until", release_time_text(valid_until)},
                         {"now", release_time_text(now)}}};
  if (const std::time_t not_before = date - checks.max_future; not_before > 0 && not_before > now)
    return DeferredText{
        deferredtr("{file} is not valid yet: it is dated {date}, and this "
                   "machine's clock says {now}"),
        {{"file", file}, {"date", release_time_text(date)}, {"now", release_time_text(now)}}};
  return std::nullopt;
}

// What is wrong with the Release text itself: its form, its suite and
// component, and where apt reads it, its dates.
std::optional<DeferredText> content_problem(const std::string& file, std::string_view text,
                                            const ReleaseRequirements& requirements) {
  const auto fields = release_fields(text);
  if (!fields)
    return not_a_release(file, text);
  const auto field = [&](const char* name) -> std::string {
    const auto found = fields->find(name);
    return found == fields->end() ? std::string() : found->second;
  };
  const std::string codename = field("codename"), suite = field("suite");
  if (codename.empty() && suite.empty())
    return DeferredText{deferredtr("{file} names no suite"), {{"file", file}}};
  if (codename != requirements.suite && suite != requirements.suite)
    return DeferredText{deferredtr("{file} is the Release file of \"{found}\", not of \"{suite}\""),
                        {{"file", file},
                         {"found", codename.empty() ? suite : codename},
                         {"suite", requirements.suite}}};
  const auto components = split_whitespace(field("components"));
  if (std::find(components.begin(), components.end(), requirements.component) == components.end())
    return DeferredText{deferredtr("{file} does not list the component \"{component}\""),
                        {{"file", file}, {"component", requirements.component}}};
  if (requirements.apt)
    return dates_problem(file, *fields, *requirements.apt);
  return std::nullopt;
}

// ---- The signature

std::optional<std::string> decoded_base64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The key packets of an ASCII-armoured key file, as apt takes one from
// trusted.gpg.d and gpgv does not: every public key block decoded, its
// header lines and checksum left out.
std::string dearmored(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
  constexpr std::string_view kEnd = "-----END PGP PUBLIC KEY BLOCK-----";
  std::string keys, base64;
  enum class Place { Outside, Headers, Body } place = Place::Outside;
  for (const std::string_view line : lines_of(text)) {
    const std::string trimmed = strip(line);
    if (place == Place::Outside) {
      if (trimmed == kBegin) {
        place = Place::Headers;
        base64.clear();
      }
    } else if (trimmed.starts_with(kEnd)) {
      if (const auto decoded = decoded_base64(base64))
        keys += *decoded;
      place = Place::Outside;
    } else if (place == Place::Headers) {
      if (trimmed.empty())
        place = Place::Body;
    } else if (!trimmed.starts_with('=')) {
      base64 += trimmed;
    }
  }
  return keys;
}

// Whether the bytes begin as a keyring does, with a public key packet (tag 6
// in either packet format): apt passes no other file of trusted.gpg.d to gpgv,
// whose search of all keyrings one damaged file would end.
bool is_binary_keyring(std::string_view bytes) {
  if (bytes.empty())
    return false;
  const auto first = static_cast<unsigned char>(bytes.front());
  return (first & 0xFC) == 0x98 || first == 0xC6;
}

// The keyrings written to the folder as gpgv reads them, each its own file.
std::vector<std::string> written_keyrings(const ReleaseKeys& keys, const fs::path& folder) {
  std::vector<std::string> paths;
  fs::create_directory(folder);
  for (const auto& [name, bytes] : keys.keyrings) {
    const std::string binary = name.ends_with(".asc") ? dearmored(bytes) : bytes;
    if (!is_binary_keyring(binary))
      continue;
    const fs::path path = folder / (std::to_string(paths.size()) + ".gpg");
    FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out)
      throw std::system_error(errno, std::generic_category(), path.string());
    write_all(out.get(), binary, path.string());
    paths.push_back(path.string());
  }
  return paths;
}

// gpgv's verdict on a signature file and the text it signs, with the keys
// alone: no keyring of a user's counts.
SignatureVerdict verified(const fs::path& folder, const ReleaseKeys& keys,
                          const fs::path& signature, const fs::path& text) {
  const fs::path home = folder / "gnupg";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  std::vector<std::string> argv{"gpgv",        "--homedir", home.string(),
                                "--status-fd", "1",         "--ignore-time-conflict"};
  for (const auto& keyring : written_keyrings(keys, folder / "keys")) {
    argv.push_back("--keyring");
    argv.push_back(keyring);
  }
  argv.push_back(signature.string());
  argv.push_back(text.string());
  // The verdict is the check's outcome, which the refusal tells.
  const CommandResult result = run_command(
      argv, {.redirect_stderr = false, .enable_logging = false, .expect_success = false});
  if (result.code == kNotStarted)
    throw CommandError(shell_join(argv), result.code, result.stderr);
  return signature_verdict(result.stdout, keys.fingerprints);
}

std::optional<DeferredText> signature_problem(const SignatureVerdict& verdict,
                                              const std::string& file, const ReleaseKeys& keys) {
  using Kind = SignatureVerdict::Kind;
  const auto told = [&](std::string text) {
    return DeferredText{
        std::move(text), {{"file", file}, {"key", verdict.key}}, {{"keys", keys.holder}}};
  };
  switch (verdict.kind) {
    case Kind::Good:
      return std::nullopt;
    case Kind::Bad:
      return told(deferredtr("the signature of {file} does not match its content"));
    case Kind::ExpiredKey:
      return told(deferredtr("{file} is signed with a key that has expired: {key} (of {keys})"));
    case Kind::RevokedKey:
      return told(
          deferredtr("{file} is signed with a key that has been revoked: {key} (of {keys})"));
    case Kind::ExpiredSignature:
      return told(deferredtr("the signature of {file} has expired"));
    case Kind::WeakDigest:
      return told(deferredtr("{file} is signed with the digest {key}, which apt does not trust"));
    case Kind::NoKey:
    case Kind::OtherKey:
      break;
  }
  return told(deferredtr("{file} is not signed with any of {keys}"));
}

DeferredText not_signed(const std::string& file) {
  return {deferredtr("{file} is not signed: the repository has neither InRelease nor Release.gpg"),
          {{"file", file}}};
}

void write_file(const fs::path& path, std::string_view bytes) {
  FileDescriptor out(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out)
    throw std::system_error(errno, std::generic_category(), path.string());
  write_all(out.get(), bytes, path.string());
}

// Why an InRelease file is not a whole signed message, for a person.
DeferredText unsplit(ClearSigned::Flaw flaw, const Served& inrelease) {
  using Flaw = ClearSigned::Flaw;
  const std::string& file = inrelease.file;
  switch (flaw) {
    case Flaw::TextOutside:
      return {deferredtr("{file} holds text outside its signed part, which apt refuses"),
              {{"file", file}}};
    case Flaw::DashLine:
      return {deferredtr("{file} is not in the signed form apt reads: a line of it begins "
                         "with \"-\""),
              {{"file", file}}};
    case Flaw::CutShort:
      return {deferredtr("{file} is cut short: its signature does not end"), {{"file", file}}};
    case Flaw::None:
    case Flaw::Unsigned:
      break;
  }
  if (release_fields(inrelease.bytes))
    return {deferredtr("{file} is not signed"), {{"file", file}}};
  return not_a_release(file, inrelease.bytes);
}

// An InRelease file: the Release text with its signature inline, taken
// apart as the program that reads it does, both parts handed to gpgv.
std::optional<DeferredText> inline_problem(const Served& inrelease, const fs::path& folder,
                                           const ReleaseRequirements& requirements) {
  const ClearSigned split = split_clearsigned(inrelease.bytes, requirements.apt.has_value());
  if (split.flaw != ClearSigned::Flaw::None)
    return unsplit(split.flaw, inrelease);
  const fs::path signature = folder / "InRelease.sig", text = folder / "InRelease.text";
  write_file(signature, split.signature);
  write_file(text, split.message);
  if (auto problem = signature_problem(verified(folder, requirements.keys, signature, text),
                                       inrelease.file, requirements.keys))
    return problem;
  return content_problem(inrelease.file, split.message, requirements);
}

// Why a Release.gpg is not signature blocks alone, as apt reads it.
std::optional<DeferredText> signature_file_problem(const Served& signature) {
  const std::string& file = signature.file;
  switch (detached_signature_flaw(signature.bytes)) {
    case DetachedFlaw::None:
      return std::nullopt;
    case DetachedFlaw::NoSignature:
      if (is_web_page(signature.bytes))
        return not_a_release(file, signature.bytes);
      return DeferredText{deferredtr("{file} holds no signature apt reads"), {{"file", file}}};
    case DetachedFlaw::TextOutside:
      return DeferredText{deferredtr("{file} holds text outside its signatures, which apt refuses"),
                          {{"file", file}}};
    case DetachedFlaw::DashLine:
      return DeferredText{deferredtr("{file} is not in the signed form apt reads: a line of it "
                                     "begins with \"-\""),
                          {{"file", file}}};
    case DetachedFlaw::CutShort:
      return DeferredText{deferredtr("{file} is cut short: its signature does not end"),
                          {{"file", file}}};
  }
  return std::nullopt;
}

// A Release file, with its signature beside it in Release.gpg.
std::optional<DeferredText> detached_problem(const Served& release, const SuiteFolder& suite,
                                             const ReleaseRequirements& requirements) {
  if (auto problem = content_problem(release.file, release.bytes, requirements))
    return problem;
  const Served signature = suite.serve("Release.gpg");
  if (signature.state == Served::State::Missing)
    return not_signed(release.file);
  if (signature.state == Served::State::Failed)
    return signature.problem;
  if (requirements.apt) {
    if (auto problem = signature_file_problem(signature))
      return problem;
  }
  return signature_problem(verified(suite.path(), requirements.keys, signature.copy, release.copy),
                           release.file, requirements.keys);
}

// The first keyring a debootstrap script names, as its `keyring` function
// takes it; none where it names none.
std::optional<std::string> named_keyring(const std::string& script) {
  for (const std::string_view line : lines_of(read_whole_file(script))) {
    const auto words = split_whitespace(line);
    if (words.size() == 2 && words[0] == "keyring")
      return words[1];
  }
  return std::nullopt;
}

// Why debootstrap's keyring is not there, with how to go on: the package
// that holds it, as dpkg knows it where it was installed, else Debian's.
DeferredText missing_keyring(const std::string& keyring) {
  const CommandResult found =
      run_command(std::vector<std::string>{"dpkg-query", "--search", keyring},
                  {.redirect_stderr = false, .expect_success = false});
  // "debian-archive-keyring: /usr/share/keyrings/debian-archive-keyring.gpg"
  const std::string line = found.is_success() && !found.stdout.empty() ? found.stdout.front() : "";
  if (const std::size_t colon = line.find(": "); colon != std::string::npos)
    return {deferredtr("{file} does not exist: install the package {package}, which holds it"),
            {{"file", keyring}, {"package", line.substr(0, colon)}}};
  return {deferredtr("{file} does not exist: install the package that holds it (on Debian, "
                     "debian-archive-keyring)"),
          {{"file", keyring}}};
}

}  // namespace

std::string repository_address(const Repository& repository) {
  const std::string path = without_final_slashes(repository.path());
  return repository.scheme() + "://" + (path.empty() ? repository.path() : path);
}

ReleaseKeys debootstrap_keys(const std::string& suite) {
  const char* dir = std::getenv("DEBOOTSTRAP_DIR");
  const std::string script =
      (fs::path(dir && *dir ? dir : "/usr/share/debootstrap") / "scripts" / suite).string();
  const auto no_keyring = [](DeferredText reason) {
    return DeferredText{
        deferredtr("debootstrap has no keyring to check its signature with: {reason}"),
        {},
        {{"reason", std::move(reason)}}};
  };
  ReleaseKeys keys;
  std::optional<std::string> keyring;
  try {
    keyring = named_keyring(script);
  } catch (const FileNotFoundError&) {
    keys.missing = no_keyring(does_not_exist(script));
    return keys;
  } catch (const std::system_error& e) {
    keys.missing = no_keyring(unreadable(script, e.code().value()));
    return keys;
  }
  if (!keyring) {
    keys.missing = no_keyring({deferredtr("{file} names none"), {{"file", script}}});
    return keys;
  }
  keys.holder = {deferredtr("the keys of debootstrap's keyring {keyring}"),
                 {{"keyring", *keyring}}};
  try {
    keys.keyrings.emplace_back(*keyring, read_whole_file(*keyring));
  } catch (const FileNotFoundError&) {
    keys.missing = no_keyring(missing_keyring(*keyring));
  } catch (const std::system_error& e) {
    keys.missing = no_keyring(unreadable(*keyring, e.code().value()));
  }
  return keys;
}

std::string release_file(const Repository& repository, const std::string& suite) {
  const std::string base =
      repository.is_local() ? repository.path() : repository_address(repository);
  return without_final_slashes(base) + "/dists/" + suite + "/Release";
}

std::optional<DeferredText> release_problem(const Repository& repository,
                                            const ReleaseRequirements& requirements) {
  if (requirements.keys.missing)
    return requirements.keys.missing;
  const SuiteFolder suite(repository, requirements.suite, requirements.time_limit);
  // apt and debootstrap take the InRelease file where there is one, and look
  // for the Release file only where it is not there.
  const Served inrelease = suite.serve("InRelease");
  if (inrelease.state == Served::State::Read)
    return inline_problem(inrelease, suite.path(), requirements);
  if (inrelease.state == Served::State::Failed)
    return inrelease.problem;
  const Served release = suite.serve("Release");
  if (release.state != Served::State::Read)
    return release.problem;
  return detached_problem(release, suite, requirements);
}

}  // namespace tevra_installer
