#include "core/repositories/fetch_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/text_utils.h"

namespace tevra_installer {
namespace {

// Entries the watch counts at most: more is more than a fetch writes.
constexpr int kMostEntries = 100000;
constexpr int kDeepest = 16;

template <typename Written>
void add_written(int folder, Written& written, int depth) {
  DIR* listing = ::fdopendir(folder);
  if (!listing) {
    ::close(folder);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || ++written.entries > kMostEntries)
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    written.bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (S_ISREG(st.st_mode))
      written.largest = std::max(written.largest, static_cast<std::uint64_t>(st.st_size));
    if (S_ISDIR(st.st_mode) && depth < kDeepest) {
      const int below = ::openat(::dirfd(listing), entry->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below >= 0)
        add_written(below, written, depth + 1);
    }
  }
  ::closedir(listing);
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
      add_written(folder->release(), written, 0);
  }
  return written;
}

void FetchWatch::heard(const std::string& line) {
  const std::string stripped = strip(line);
  if (stripped.empty())
    return;
  last_line_ = Clock::now();
  if (std::any_of(fetched_.begin(), fetched_.end(),
                  [&](const std::string& start) { return stripped.starts_with(start); })) {
    fetch_over_ = true;
    return;
  }
  // What the program fetches; not what it says went wrong.
  if (!stripped.starts_with("E: ") && !stripped.starts_with("W: ") && !stripped.starts_with("N: "))
    current_ = stripped;
}

DeferredText FetchWatch::stop_reason(DeferredText why) const {
  return {deferredtr("The check stopped {program}: {why}. It was at: {line}"),
          {{"program", program_}, {"line", current_.empty() ? "-" : current_}},
          {{"why", std::move(why)}}};
}

DeferredText FetchWatch::too_much() const {
  return stop_reason({deferredtr("it writes more than the check takes: a file larger than {file} "
                                 "MiB, or more than {all} MiB in all"),
                      {{"file", std::to_string(bounds_.largest_file >> 20)},
                       {"all", std::to_string(bounds_.most_written >> 20)}}});
}

void FetchWatch::tick() {
  const auto now = Clock::now();
  const Written written = this->written();
  if (written.largest >= bounds_.largest_file || written.bytes > bounds_.most_written ||
      written.entries > kMostEntries)
    throw FetchStopped{too_much()};
  if (now - start_ > bounds_.longest)
    throw FetchStopped{stop_reason({deferredtr("it has taken more than {minutes} minutes"),
                                    {{"minutes", std::to_string(bounds_.longest.count() / 60)}}})};
  if (fetch_over_)
    return;
  samples_.emplace_back(now, written.bytes);
  while (samples_.size() > 1 && now - samples_[1].first >= bounds_.stall)
    samples_.pop_front();
  const auto& [then, bytes] = samples_.front();
  const auto seconds = static_cast<std::uint64_t>(bounds_.stall.count());
  if (now - then >= bounds_.stall && now - last_line_ >= bounds_.stall &&
      written.bytes - std::min(written.bytes, bytes) < bounds_.slowest * seconds)
    throw FetchStopped{stop_reason(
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
