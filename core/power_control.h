#pragma once

#include <memory>

namespace tevra_installer {

// What powers the machine off or reboots it. Every front end reaches it
// through Utils::poweroff and Utils::reboot, so one replacement covers them
// all: tests install a recording control, nothing else does.
//   PowerControl::set_active(std::make_shared<RecordingControl>());
class PowerControl {
 public:
  virtual ~PowerControl() = default;
  virtual void poweroff() = 0;
  virtual void reboot() = 0;

  // The control in force: SystemPowerControl unless one was set.
  static PowerControl& active();
  // Null puts SystemPowerControl back.
  static void set_active(std::shared_ptr<PowerControl> control);
};

// The system's own programs, by absolute path. Under TEVRA_INSTALLER_TEST=1
// it only writes a log line, so that a test run never powers off the machine
// it runs on.
class SystemPowerControl : public PowerControl {
 public:
  void poweroff() override;
  void reboot() override;
};

}  // namespace tevra_installer
