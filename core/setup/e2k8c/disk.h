#pragma once

#include <string>

#include "core/setup/common/disk.h"

namespace tevra_installer {

// The disk step of Elbrus-8C machines: their firmware boots from its own
// boot configuration file instead of GRUB.
class DiskInstallE2K8C : public DiskInstall {
 public:
  // Where the machine tells its hardware revision: the "revision" field of
  // the processor description.
  inline static const std::string REVISION_SOURCE = "/proc/cpuinfo";

  // The firmware's boot configuration is not written yet, so the
  // installation is refused before any disk is touched.
  void check_supported() const override;
  void setup_bootloader() override;
  // The text after the first "revision" field's colon, without surrounding
  // blanks; empty when the source has no such field or cannot be read.
  virtual std::string hardware_revision();
  // hardware_revision of a processor description: for what must know the
  // revision before the run reads it.
  static std::string revision_in(const std::string& source);

  std::string revision_source = REVISION_SOURCE;
};

}  // namespace tevra_installer
