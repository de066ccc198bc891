#pragma once

#include <functional>
#include <string>

namespace tevra_installer {

// What the check of the repositories is at, for a person waiting for it: the
// last line apt wrote as it works ("Get:2 http://deb.example/debian
// bookworm/main amd64 Packages [8790 kB]"); empty where no check runs. Safe
// from any thread.
std::string repositories_check_activity();
void show_repositories_check_activity(const std::string& line);

// Empties the activity when it goes, however the check ended.
class ActivityShown {
 public:
  ActivityShown() = default;
  ~ActivityShown() { show_repositories_check_activity({}); }
  ActivityShown(const ActivityShown&) = delete;
  ActivityShown& operator=(const ActivityShown&) = delete;
};

// Hears each new activity while alive, on the thread of the check: a front
// end that draws its wait popup again with it. One at a time.
class ActivityWatch {
 public:
  explicit ActivityWatch(std::function<void(const std::string&)> heard);
  ~ActivityWatch();
  ActivityWatch(const ActivityWatch&) = delete;
  ActivityWatch& operator=(const ActivityWatch&) = delete;
};

}  // namespace tevra_installer
