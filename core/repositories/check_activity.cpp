#include "core/repositories/check_activity.h"

#include <algorithm>
#include <mutex>

#include "core/text_utils.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

std::mutex activity_mutex;
CheckActivity activity;
std::function<void(const std::string&)> watcher;

// The address in `letters` letters at the most, cut in its middle: its
// scheme and host, and the end of its path, tell it from the others.
std::string cut_in_middle(const std::string& address, int letters) {
  const std::u32string whole = decode_utf8(address);
  if (static_cast<int>(whole.size()) <= letters)
    return address;
  const auto head = static_cast<std::size_t>((letters - 1) / 2);
  const auto tail = static_cast<std::size_t>(letters - 1) - head;
  return encode_utf8(whole.substr(0, head)) + "…" + encode_utf8(whole.substr(whole.size() - tail));
}

void tell(const CheckActivity& now) {
  std::function<void(const std::string&)> heard;
  {
    const std::lock_guard lock(activity_mutex);
    activity = now;
    heard = watcher;
  }
  // Outside the lock: the watcher may ask for the activity.
  if (heard)
    heard(now.text());
}

}  // namespace

std::string CheckActivity::text(const std::function<bool(const std::string&)>& fits) const {
  if (!silence)
    return line;
  const std::string seconds = std::to_string(silence->seconds.count());
  if (silence->sources.empty())
    return translate(
        {deferredtr("No answer for {seconds} s; the check waits for: {line}"),
         {{"seconds", seconds}, {"line", silence->fetching.empty() ? "-" : silence->fetching}}});
  const auto waiting = [&](int letters) {
    std::vector<std::string> named;
    for (const std::string& source : silence->sources)
      named.push_back(cut_in_middle(source, letters));
    return translate({deferredtr("No answer for {seconds} s; the check waits for {sources}"),
                      {{"seconds", seconds}, {"sources", join(named, ", ")}}});
  };
  int longest = 0;
  for (const std::string& source : silence->sources)
    longest = std::max(longest, static_cast<int>(decode_utf8(source).size()));
  std::string whole = waiting(longest);
  if (!fits || fits(whole) || longest <= kShortestSource)
    return whole;
  // The longest cut that fits, each source as long as the others may be.
  int fitting = kShortestSource;
  for (int low = kShortestSource + 1, high = longest - 1; low <= high;) {
    const int middle = low + (high - low) / 2;
    if (fits(waiting(middle))) {
      fitting = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return waiting(fitting);
}

CheckActivity repositories_check_activity() {
  const std::lock_guard lock(activity_mutex);
  return activity;
}

void show_repositories_check_activity(const std::string& line) {
  tell({.line = line});
}

void show_repositories_check_silence(const CheckActivity::Silence& silence) {
  tell({.line = repositories_check_activity().line, .silence = silence});
}

ActivityWatch::ActivityWatch(std::function<void(const std::string&)> heard) {
  const std::lock_guard lock(activity_mutex);
  watcher = std::move(heard);
}

ActivityWatch::~ActivityWatch() {
  const std::lock_guard lock(activity_mutex);
  watcher = nullptr;
}

}  // namespace tevra_installer
