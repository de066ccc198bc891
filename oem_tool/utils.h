#pragma once

#include <filesystem>
#include <optional>

#include "core/settings/systeminfo.h"

namespace tevra_installer_qt_oem_integration {

// What the mandatory integrity control reports for the current process.
struct IntegrityReading {
  bool present = false;
  // The process's level; empty when the mechanism is present but its state
  // could not be read.
  std::optional<unsigned> level;
};

class IntegrityProbe {
 public:
  virtual ~IntegrityProbe() = default;
  virtual IntegrityReading read() const = 0;
};

// Reads the kernel's files: the mechanism is present when its security-fs
// folder exists, and the process's level is a hexadecimal number in its
// attribute file.
class SystemIntegrityProbe : public IntegrityProbe {
 public:
  struct Paths {
    std::filesystem::path mechanism = "/sys/kernel/security/mic";
    std::filesystem::path process_level = "/proc/self/attr/mic/current";
  };
  SystemIntegrityProbe() = default;
  explicit SystemIntegrityProbe(Paths paths) : paths_(std::move(paths)) {}
  IntegrityReading read() const override;

 private:
  Paths paths_;
};

class Utils {
 public:
  Utils() = delete;

  // The highest integrity level a process can hold in the edition.
  static unsigned max_integrity_level(tevra_installer::TevraEdition edition);
  // True without the mechanism; with it, only at the edition's highest level.
  // A state that cannot be read counts as below it.
  static bool is_current_process_has_max_mic(tevra_installer::TevraEdition edition);
  static bool is_current_process_has_max_mic(tevra_installer::TevraEdition edition,
                                             const IntegrityProbe& probe);
};

}  // namespace tevra_installer_qt_oem_integration
