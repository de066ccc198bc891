#include "core/repositories/check_activity.h"

#include <mutex>

namespace tevra_installer {
namespace {

std::mutex activity_mutex;
std::string activity;
std::function<void(const std::string&)> watcher;

}  // namespace

std::string repositories_check_activity() {
  const std::lock_guard lock(activity_mutex);
  return activity;
}

void show_repositories_check_activity(const std::string& line) {
  std::function<void(const std::string&)> heard;
  {
    const std::lock_guard lock(activity_mutex);
    activity = line;
    heard = watcher;
  }
  // Outside the lock: the watcher may ask for the activity.
  if (heard)
    heard(line);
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
