#pragma once

#include <string>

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
  // Writes "<directory>/hardware-summary" into an existing folder.
  static void save_hardware_summary(const std::string& directory);
};

}  // namespace tevra_installer
