#include "core/repositories/fetch_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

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

// Whether the line names the repository of that key as a whole address:
// after its scheme ("http://", "file:/") or user, and up to its end or a
// path below it. "deb.example/q/debian" is not named by a line of
// "http://deb.example/q/debian-security", nor "srv/mirror" by one of
// "file:/data/srv/mirror".
bool names_source(std::string_view line, std::string_view key) {
  constexpr std::string_view kAfter = " \t/'\"`,;)]>";
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    const std::string_view before = line.substr(0, at);
    const std::size_t end = at + key.size();
    const bool starts = before.ends_with(':') || before.ends_with(":/") ||
                        before.ends_with("://") || before.ends_with('@');
    // A colon ends it where no port follows ("http://host/debian: ...").
    const bool ends =
        end == line.size() || kAfter.find(line[end]) != std::string_view::npos ||
        (line[end] == ':' &&
         (end + 1 == line.size() || !std::isdigit(static_cast<unsigned char>(line[end + 1]))));
    if (starts && ends)
      return true;
  }
  return false;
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
      last_line_(start_),
      last_growth_(start_) {}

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
  given_up_.assign(sources_.size(), false);
  tell_ = std::move(tell);
  lines_name_sources_ = named;
}

std::vector<std::string> FetchWatch::sources_where(const std::vector<bool>& marked,
                                                   bool value) const {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (marked[i] == value)
      found.push_back(without_passwords(sources_[i]));
  }
  return found;
}

std::vector<std::string> FetchWatch::not_named() const {
  return sources_where(named_, false);
}

void FetchWatch::hear_sources(const std::string& line, const std::string& stripped) {
  // apt writes why it gave up on a file indented below the line that names
  // it ("Err:3 http://... InRelease", then "  Connection failed"), in any
  // language it speaks; a line it indents below one of its messages is the
  // message's own.
  if (line.starts_with(" ")) {
    for (const std::size_t i : last_named_)
      given_up_[i] = true;
    last_named_.clear();
    return;
  }
  last_named_.clear();
  const bool message =
      stripped.starts_with("E: ") || stripped.starts_with("W: ") || stripped.starts_with("N: ");
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const std::string key = source_key(sources_[i]);
    if (key.empty() || !names_source(stripped, key))
      continue;
    named_[i] = true;
    if (!message)
      last_named_.push_back(i);
  }
}

void FetchWatch::heard(const std::string& line) {
  const std::string stripped = strip(line);
  if (stripped.empty())
    return;
  last_line_ = Clock::now();
  hear_sources(line, stripped);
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
  if (!lines_name_sources_)
    return stop_reason(std::move(why));
  const std::vector<std::string> silent = not_named();
  const std::vector<std::string> given_up = sources_where(given_up_, true);
  DeferredText stop =
      silent.empty()
          ? stop_reason(std::move(why))
          : DeferredText{deferredtr("The check stopped {program}: {why}. It was waiting for "
                                    "{sources}"),
                         {{"program", program_}, {"sources", join(silent, ", ")}},
                         {{"why", std::move(why)}}};
  // Those it gave up on fail again at the next try, after the same wait:
  // the person learns of them now.
  if (given_up.empty())
    return stop;
  return {deferredtr("{stop}. It had given up on {sources}"),
          {{"sources", join(given_up, ", ")}},
          {{"stop", std::move(stop)}}};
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
  const Clock::time_point heard = std::max(last_line_, last_growth_);
  if (!tell_ || fetch_over_ || now - heard < bounds_.quiet || now - told_ < bounds_.quiet)
    return;
  told_ = now;
  tell_({.seconds = std::chrono::duration_cast<std::chrono::seconds>(now - heard),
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
  if (written.bytes > last_bytes_) {
    last_bytes_ = written.bytes;
    last_growth_ = now;
  }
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
