#pragma once

#include <string>

#include "core/logs/hardware_reporter.h"

namespace tevra_installer {

// Saves the hardware report and copies of the system's logs into one folder,
// so that an installation can be examined afterwards.
class SystemLogSaver {
 public:
  SystemLogSaver() = delete;

  // Creates the folder, then writes the hardware summary and the copies.
  static void save_logs(const std::string& directory);
  // Copies the release description, the package database, the system log and
  // the X server log into an existing folder; a copy that fails is skipped.
  static void save_system_logs(const std::string& directory);
  // Writes the reporter's summary and one line feed to
  // "<directory>/hardware-summary" in an existing folder. Tests hand in a
  // reporter with lists of their own.
  static void save_hardware_summary(const std::string& directory,
                                    HardwareReporter reporter = HardwareReporter());
};

}  // namespace tevra_installer
