#include "core/repositories/debootstrap_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/beneath_root.h"
#include "core/commands.h"
#include "core/file_io.h"
#include "core/hidden_passwords.h"
#include "core/repositories/addresses.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

// The most of debootstrap's own words a refusal quotes.
constexpr std::size_t kMostLines = 10;

DeferredText does_not_exist(const std::string& file) {
  return {deferredtr("{file} does not exist"), {{"file", file}}};
}

DeferredText unreadable(const std::string& file, int error) {
  return {deferredtr("{file} cannot be read: {error}"),
          {{"file", file}},
          {{"error", errno_text(error)}}};
}

std::string suite_script(const std::string& suite) {
  const char* dir = std::getenv("DEBOOTSTRAP_DIR");
  return (fs::path(dir && *dir ? dir : "/usr/share/debootstrap") / "scripts" / suite).string();
}

// The first value a debootstrap script gives the setting ("keyring
// /usr/share/keyrings/..."), as its function of that name takes it; none
// where it gives none.
std::optional<std::string> script_setting(const std::string& script, std::string_view name) {
  for (const std::string& line : split_lines(read_whole_file(script))) {
    const auto words = split_whitespace(line);
    if (words.size() == 2 && words[0] == name)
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

DeferredText no_keyring(DeferredText reason) {
  return {deferredtr("debootstrap has no keyring to check its signature with: {reason}"),
          {},
          {{"reason", std::move(reason)}}};
}

// What debootstrap said of its failure: its errors, else its last lines.
std::string debootstrap_words(const std::vector<std::string>& lines) {
  std::vector<std::string> errors;
  for (const auto& line : lines) {
    if (line.starts_with("E: ") && errors.size() < kMostLines)
      errors.push_back(line);
  }
  if (errors.empty()) {
    const std::size_t from = lines.size() > kMostLines ? lines.size() - kMostLines : 0;
    errors.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  }
  return join(errors, "\n");
}

// The host of an address whose name no look-up here knows, as wget, run
// on this machine, looks it up: none for one it knows, or an address
// without one.
std::optional<std::string> unknown_host(const std::string& address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos)
    return std::nullopt;
  std::string_view host = std::string_view(address).substr(scheme_end + 3);
  host = host.substr(0, host.find('/'));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
    host.remove_prefix(at + 1);
  if (host.starts_with('['))
    return std::nullopt;
  const std::string name(host.substr(0, host.find(':')));
  if (name.empty())
    return std::nullopt;
  addrinfo* found = nullptr;
  const addrinfo hints{.ai_socktype = SOCK_STREAM};
  const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (found)
    ::freeaddrinfo(found);
  if (error != EAI_NONAME && error != EAI_FAIL && error != EAI_NODATA)
    return std::nullopt;
  return name;
}

// What is to blame where debootstrap failed, which it leaves at "Failed
// getting release file": the proxy wget fetched through (one without a
// scheme, one that asked for a password), else a host whose name does not
// resolve.
std::optional<DeferredText> fault_of(const std::vector<std::string>& lines,
                                     const std::string& address) {
  const auto said = [&](std::string_view words) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(words) != std::string::npos;
    });
  };
  const std::optional<AddressProxy> proxy = proxy_for(address);
  if (!proxy) {
    if (const auto host = unknown_host(address))
      return DeferredText{deferredtr("the name of its host {host} does not resolve: no name "
                                     "server of this machine knows it"),
                          {{"host", *host}}};
    return std::nullopt;
  }
  if (proxy->value.find("://") == std::string::npos)
    return proxy_without_scheme(*proxy);
  // wget speaks debootstrap's language, C.
  if (said("ERROR 407") || said("407 Proxy Authentication Required"))
    return proxy_asked_for_password(*proxy);
  return std::nullopt;
}

// Why debootstrap failed, in its words: a proxy that refused wget's
// connection is named, which debootstrap leaves at "Failed getting release
// file", and so is what else is to blame.
DeferredText dry_run_failure(int code, const std::vector<std::string>& lines,
                             const std::string& address) {
  const std::optional<AddressProxy> proxy = proxy_for(address);
  const bool refused = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("failed: Connection refused.") != std::string::npos;
  });
  if (auto fault = fault_of(lines, address))
    return {deferredtr("debootstrap's dry run of the installation fails (status {status}): "
                       "{fault}:\n{words}"),
            {{"status", std::to_string(code)}, {"words", debootstrap_words(lines)}},
            {{"fault", std::move(*fault)}}};
  if (proxy && refused)
    return {deferredtr("debootstrap's dry run of the installation fails (status {status}): the "
                       "connection to the proxy {proxy} was refused:\n{words}"),
            {{"status", std::to_string(code)},
             {"proxy", without_passwords(proxy->value)},
             {"words", debootstrap_words(lines)}}};
  return {deferredtr("debootstrap's dry run of the installation fails "
                     "(status {status}):\n{words}"),
          {{"status", std::to_string(code)}, {"words", debootstrap_words(lines)}}};
}

}  // namespace

DebootstrapKeyring debootstrap_keyring(const std::string& suite) {
  const std::string script = suite_script(suite);
  DebootstrapKeyring keyring;
  std::optional<std::string> named;
  try {
    named = script_setting(script, "keyring");
  } catch (const FileNotFoundError&) {
    keyring.missing = no_keyring(does_not_exist(script));
    return keyring;
  } catch (const std::system_error& e) {
    keyring.missing = no_keyring(unreadable(script, e.code().value()));
    return keyring;
  }
  if (!named) {
    keyring.missing = no_keyring({deferredtr("{file} names none"), {{"file", script}}});
    return keyring;
  }
  keyring.path = *named;
  std::error_code error;
  if (!fs::is_regular_file(*named, error))
    keyring.missing = no_keyring(missing_keyring(*named));
  else if (::access(named->c_str(), R_OK) != 0)
    keyring.missing = no_keyring(unreadable(*named, errno));
  return keyring;
}

std::optional<std::string> debootstrap_default_mirror(const std::string& suite) {
  try {
    return script_setting(suite_script(suite), "default_mirror");
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

DebootstrapDryRun debootstrap_dry_run(const std::vector<std::string>& options,
                                      const std::string& suite, const std::string& address,
                                      const DryRunOptions& run) {
  const TemporaryFolder folder(fs::temp_directory_path(), true);
  // debootstrap fetches with wget, which would wait fifteen minutes for a
  // silent server, and ask it twenty times.
  const fs::path wgetrc = folder.path() / "wgetrc";
  {
    FileDescriptor out(::open(wgetrc.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out)
      throw std::system_error(errno, std::generic_category(), wgetrc.string());
    write_all(out.get(), "timeout = " + std::to_string(run.timeout.count()) + "\ntries = 1\n",
              wgetrc.string());
  }
  // A server that sends without end fills no more of a folder that may lie
  // in memory than the bound: the write past it fails, and debootstrap with
  // it.
  std::vector<std::string> argv{"prlimit",
                                "--fsize=" + std::to_string(run.bounds.largest_file),
                                "--core=0",
                                "--",
                                "sh",
                                "-c",
                                "trap '' XFSZ; exec \"$@\"",
                                "sh",
                                "debootstrap",
                                "--print-debs"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {suite, (folder.path() / "target").string(), address});
  // Its words (I:, W:, E:, and those of gpgv and wget) and the packages come
  // in one stream, in order, so that the wait can show how far it has come;
  // the folder is this check's own, no path of the installed system.
  const BeneathRoot below(folder.path());
  FetchWatch watch(below, {"target"}, run.bounds, "debootstrap",
                   {"I: Resolving dependencies", "I: Checking component"});
  // debootstrap names no address as it fetches: a silent wait is for its
  // one repository, and a stop names the line it was at.
  watch.awaiting({address}, run.on_silence, false);
  const std::string own = folder.path().string();
  std::vector<std::string> lines;
  DebootstrapDryRun dry_run;
  int code = 0;
  // It runs as root on this machine: nothing of the installer's terminal
  // is its.
  const FileDescriptor input = open_null();
  try {
    code =
        run_command(
            argv, {.spargs = debootstrap_start(StartSettings{.env = {{"WGETRC", wgetrc.string()}}}),
                   .expect_success = false,
                   .stdout_line_callback =
                       [&](const std::string& raw) {
                         // debootstrap names its mirror as given, wget
                         // the proxy in its own form.
                         const std::string line = without_passwords(without_folder(raw, own));
                         lines.push_back(line);
                         watch.heard(line);
                         if (run.on_line)
                           run.on_line(line);
                       },
                   .stdin_fd = input.get(),
                   .every_second = [&watch] { watch.tick(); }})
            .code;
  } catch (const FetchStopped& stop) {
    dry_run.problem = stop.reason;
    return dry_run;
  }
  if (code == 127 || code == 126)
    throw CommandError(shell_join(argv), code, lines);
  if (code != 0) {
    dry_run.problem = watch.reason_of_failure().value_or(dry_run_failure(code, lines, address));
    return dry_run;
  }
  // debootstrap prints an empty line, the required packages one a line, and
  // the base packages after the last of them separated by blanks: every word
  // of those lines is a package. A package's name holds no colon; every line
  // of words for a person does.
  for (const auto& line : lines) {
    auto words = split_whitespace(line);
    if (std::any_of(words.begin(), words.end(),
                    [](const std::string& word) { return word.find(':') != std::string::npos; }))
      continue;
    for (auto& word : words)
      dry_run.packages.push_back(std::move(word));
  }
  return dry_run;
}

}  // namespace tevra_installer
