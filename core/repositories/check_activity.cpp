#include "core/repositories/check_activity.h"

#include <mutex>

namespace tevra_installer {
namespace {

std::mutex activity_mutex;
std::string activity;

}  // namespace

std::string repositories_check_activity() {
  const std::lock_guard lock(activity_mutex);
  return activity;
}

void show_repositories_check_activity(const std::string& line) {
  const std::lock_guard lock(activity_mutex);
  activity = line;
}

}  // namespace tevra_installer
