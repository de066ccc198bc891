#pragma once

#include "core/setup/common/setup.h"

namespace tevra_installer {

// The disk step of MIPS machines: their firmware reads its own boot
// configuration instead of GRUB's.
class DiskInstallMIPS : public DiskInstall {
 public:
  // The firmware's boot configuration is not written yet, so the
  // installation is refused before any disk is touched.
  void check_supported() const override;
  void setup_bootloader() override;
};

class SetupMIPS : public DiskVariantSetup<DiskInstallMIPS> {};

}  // namespace tevra_installer
