#include "core/power_control.h"

#include <mutex>

#include "core/commands.h"
#include "core/logs/logger.h"
#include "core/utils.h"

namespace tevra_installer {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<PowerControl> control;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

PowerControl& PowerControl::active() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.control)
    s.control = std::make_shared<SystemPowerControl>();
  return *s.control;
}

void PowerControl::set_active(std::shared_ptr<PowerControl> control) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.control = std::move(control);
}

void SystemPowerControl::poweroff() {
  if (Utils::is_test_environment()) {
    Logger::log("test environment: power-off skipped");
    return;
  }
  run_command({"/usr/sbin/poweroff"});
}

void SystemPowerControl::reboot() {
  if (Utils::is_test_environment()) {
    Logger::log("test environment: reboot skipped");
    return;
  }
  run_command({"/usr/sbin/reboot"});
}

}  // namespace tevra_installer
