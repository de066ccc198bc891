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
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/commands.h"
#include "core/file_io.h"
#include "core/logs/logger.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

// What timeout(1) ends with: the command ran out of time, or had to be
// killed after that; timeout itself failed, or could not start the command.
constexpr int kTimedOut = 124, kKilled = 128 + SIGKILL;
constexpr int kTimeoutFailed = 125, kNotStarted = 127;

// The messages of apt's methods that say the server was not reached: its
// name did not resolve, or no connection was made.
constexpr std::array<std::string_view, 7> kNoConnection{"Could not connect to",
                                                        "Cannot initiate the connection to",
                                                        "Unable to connect to",
                                                        "Could not resolve",
                                                        "Temporary failure resolving",
                                                        "System error resolving",
                                                        "Something wicked happened resolving"};

std::string without_final_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

DeferredText unreadable(const std::string& file, int error) {
  return {deferredtr("{file} cannot be read: {error}"),
          {{"file", file}},
          {{"error", errno_text(error)}}};
}

std::optional<DeferredText> local_problem(const std::string& file) {
  // Not blocking: a named pipe in its place must not hold the check.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      return DeferredText{deferredtr("{file} does not exist"), {{"file", file}}};
    return unreadable(file, error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return unreadable(file, errno);
  if (!S_ISREG(st.st_mode))
    return DeferredText{deferredtr("{file} is not a file"), {{"file", file}}};
  // A scratched disc opens, and fails only where it is read.
  try {
    read_all(fd.get(), file);
  } catch (const std::system_error& e) {
    return unreadable(file, e.code().value());
  }
  return std::nullopt;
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

DeferredText fetch_failure(const std::string& file, const CommandResult& result) {
  std::string error = apt_error(result.stdout);
  if (const auto status = http_status(error)) {
    return {deferredtr("the server answered \"{status}\" for {file}"),
            {{"status", *status}, {"file", file}}};
  }
  if (std::any_of(kNoConnection.begin(), kNoConnection.end(),
                  [&](std::string_view start) { return error.starts_with(start); }))
    return {deferredtr("there is no connection to its server: {error}"), {{"error", error}}};
  if (error.empty())
    error = "apt-helper ended with status " + std::to_string(result.code);
  return {deferredtr("{file} could not be fetched: {error}"), {{"file", file}, {"error", error}}};
}

std::optional<DeferredText> fetch_problem(const std::string& file,
                                          std::chrono::milliseconds time_limit) {
  TemporaryFolder folder(fs::temp_directory_path());
  open_to_apt_sandbox(folder.path());
  // timeout(1) ends the whole process group: apt-helper and its methods.
  // apt's own retries would only spend the time limit again.
  const std::vector<std::string> argv{"timeout",
                                      "--kill-after=2",
                                      fmt::format("{:.3f}", time_limit.count() / 1000.0),
                                      kAptHelper,
                                      "-o",
                                      "Acquire::Retries=0",
                                      "download-file",
                                      file,
                                      (folder.path() / "Release").string()};
  // apt's messages in its own words, which fetch_failure reads.
  const CommandResult result = run_command(
      argv, {.spargs = StartSettings{.env = {{"LC_ALL", "C"}}}, .expect_success = false});
  if (result.is_success())
    return std::nullopt;
  if (result.code == kTimedOut || result.code == kKilled) {
    const auto seconds = (time_limit.count() + 999) / 1000;
    return DeferredText{deferredtr("{file} did not arrive within {seconds} s"),
                        {{"file", file}, {"seconds", std::to_string(seconds)}}};
  }
  if (result.code >= kTimeoutFailed && result.code <= kNotStarted)
    throw CommandError(shell_join(argv), result.code, result.stdout);
  return fetch_failure(file, result);
}

}  // namespace

std::string release_file(const Repository& repository, const std::string& suite) {
  const std::string base =
      repository.is_local() ? repository.path() : repository.scheme() + "://" + repository.path();
  return without_final_slashes(base) + "/dists/" + suite + "/Release";
}

std::optional<DeferredText> release_problem(const Repository& repository, const std::string& suite,
                                            std::chrono::milliseconds time_limit) {
  const std::string file = release_file(repository, suite);
  return repository.is_local() ? local_problem(file) : fetch_problem(file, time_limit);
}

}  // namespace tevra_installer
