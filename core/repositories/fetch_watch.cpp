#include "core/repositories/fetch_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/hidden_passwords.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

// What a folder holds, every file counted at its size or at the blocks it
// takes, whichever is more: a sparse file takes few blocks here but its size
// where it is copied. The walk goes no further than the bounds: a folder
// below the deepest the fetch may make, or entries past its most, are past
// them already.
template <typename Written>
void add_written(int folder, Written& written, const FetchBounds& bounds, int depth) {
  DIR* listing = ::fdopendir(folder);
  if (!listing) {
    ::close(folder);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || ++written.entries > bounds.most_entries)
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    const auto blocks = static_cast<std::uint64_t>(st.st_blocks) * 512;
    // Blocks kept past a file's end take the disk as much as its data.
    written.bytes += S_ISREG(st.st_mode) ? std::max(size, blocks) : blocks;
    if (S_ISREG(st.st_mode))
      written.largest = std::max({written.largest, size, blocks});
    if (!S_ISDIR(st.st_mode))
      continue;
    if (depth >= bounds.deepest) {
      written.too_deep = true;
      continue;
    }
    const int below =
        ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below >= 0)
      add_written(below, written, bounds, depth + 1);
  }
  ::closedir(listing);
}

// What of a repository's address a line of the program names it by: apt
// writes "file:/srv/mirror" for "file:///srv/mirror/", "http://host/debian"
// for "http://host/debian/" and for "http://user:password@host/debian".
std::string source_key(std::string_view address) {
  if (const std::size_t colon = address.find(':'); colon != std::string_view::npos)
    address.remove_prefix(colon + 1);
  const bool has_host = address.starts_with("//");
  while (address.starts_with('/'))
    address.remove_prefix(1);
  if (has_host) {
    const std::size_t host_end = std::min(address.find('/'), address.size());
    if (const std::size_t at = address.substr(0, host_end).rfind('@'); at != std::string_view::npos)
      address.remove_prefix(at + 1);
  }
  while (address.ends_with('/'))
    address.remove_suffix(1);
  return std::string(address);
}

}  // namespace

FetchWatch::FetchWatch(const BeneathRoot& root, std::vector<std::string> folders,
                       const FetchBounds& bounds, std::string program,
                       std::vector<std::string> fetched)
    : root_(root),
      folders_(std::move(folders)),
      bounds_(bounds),
      program_(std::move(program)),
      fetched_(std::move(fetched)),
      start_(Clock::now()),
      last_line_(start_) {}

FetchWatch::Written FetchWatch::written() const {
  Written written;
  for (const auto& path : folders_) {
    if (auto folder = root_.folder(path, false))
      add_written(folder->release(), written, bounds_, 0);
  }
  return written;
}

void FetchWatch::awaiting(std::vector<std::string> sources,
                          std::function<void(const CheckActivity::Silence&)> tell, bool named) {
  sources_ = std::move(sources);
  named_.assign(sources_.size(), false);
  tell_ = std::move(tell);
  lines_name_sources_ = named;
}

std::vector<std::string> FetchWatch::not_named() const {
  std::vector<std::string> silent;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (!named_[i])
      silent.push_back(without_passwords(sources_[i]));
  }
  return silent;
}

void FetchWatch::heard(const std::string& line) {
  const std::string stripped = strip(line);
  if (stripped.empty())
    return;
  last_line_ = Clock::now();
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const std::string key = source_key(sources_[i]);
    if (!key.empty() && stripped.find(key) != std::string::npos)
      named_[i] = true;
  }
  if (std::any_of(fetched_.begin(), fetched_.end(),
                  [&](const std::string& start) { return stripped.starts_with(start); })) {
    fetch_over_ = true;
    return;
  }
  // What the program fetches; not what it says went wrong, nor why (an
  // indented line).
  if (!stripped.starts_with("E: ") && !stripped.starts_with("W: ") &&
      !stripped.starts_with("N: ") && !line.starts_with(" "))
    current_ = stripped;
}

DeferredText FetchWatch::stop_reason(DeferredText why) const {
  return {deferredtr("The check stopped {program}: {why}. It was at: {line}"),
          {{"program", program_}, {"line", current_.empty() ? "-" : current_}},
          {{"why", std::move(why)}}};
}

DeferredText FetchWatch::waiting_stop(DeferredText why) const {
  const std::vector<std::string> silent = not_named();
  if (!lines_name_sources_ || silent.empty())
    return stop_reason(std::move(why));
  return {deferredtr("The check stopped {program}: {why}. It was waiting for {sources}"),
          {{"program", program_}, {"sources", join(silent, ", ")}},
          {{"why", std::move(why)}}};
}

DeferredText FetchWatch::too_much() const {
  return stop_reason(
      {deferredtr("it writes more than the check takes: a file larger than {file} MiB, more "
                  "than {all} MiB in all, more than {entries} files and folders, or folders "
                  "more than {depth} deep"),
       {{"file", std::to_string(bounds_.largest_file >> 20)},
        {"all", std::to_string(bounds_.most_written >> 20)},
        {"entries", std::to_string(bounds_.most_entries)},
        {"depth", std::to_string(bounds_.deepest)}}});
}

std::optional<DeferredText> FetchWatch::past_bounds() const {
  return past(written());
}

std::optional<DeferredText> FetchWatch::past(const Written& written) const {
  if (written.largest >= bounds_.largest_file || written.bytes > bounds_.most_written ||
      written.entries > bounds_.most_entries || written.too_deep)
    return too_much();
  return std::nullopt;
}

void FetchWatch::tell_wait(Clock::time_point now) {
  if (!tell_ || fetch_over_ || now - last_line_ < bounds_.quiet || now - told_ < bounds_.quiet)
    return;
  told_ = now;
  tell_({.seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last_line_),
         .sources = not_named(),
         .fetching = current_});
}

void FetchWatch::tick() {
  const auto now = Clock::now();
  const Written written = this->written();
  if (auto reason = past(written))
    throw FetchStopped{std::move(*reason)};
  if (now - start_ > bounds_.longest)
    throw FetchStopped{waiting_stop({deferredtr("it has taken more than {minutes} minutes"),
                                     {{"minutes", std::to_string(bounds_.longest.count() / 60)}}})};
  tell_wait(now);
  if (fetch_over_)
    return;
  const std::uint64_t bytes_now = written.bytes;
  samples_.emplace_back(now, bytes_now);
  while (samples_.size() > 1 && now - samples_[1].first >= bounds_.stall)
    samples_.pop_front();
  const auto& [then, bytes] = samples_.front();
  const auto seconds = static_cast<std::uint64_t>(bounds_.stall.count());
  if (now - then >= bounds_.stall && now - last_line_ >= bounds_.stall &&
      bytes_now - std::min(bytes_now, bytes) < bounds_.slowest * seconds)
    throw FetchStopped{waiting_stop(
        {deferredtr("for {seconds} seconds it fetched fewer than {bytes} bytes a second"),
         {{"seconds", std::to_string(seconds)}, {"bytes", std::to_string(bounds_.slowest)}}})};
}

std::optional<DeferredText> FetchWatch::reason_of_failure() const {
  if (written().largest < bounds_.largest_file)
    return std::nullopt;
  return too_much();
}

std::string without_folder(std::string line, const std::string& folder) {
  if (folder.empty())
    return line;
  for (std::size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at))
    line.erase(at, folder.size());
  return line;
}

}  // namespace tevra_installer
