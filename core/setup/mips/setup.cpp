#include "core/setup/mips/setup.h"

namespace tevra_installer {

void DiskInstallMIPS::check_supported() const {
  throw StepNotAvailable("Bootloader installation", "MIPS");
}

void DiskInstallMIPS::setup_bootloader() {
  not_available("setup_bootloader for MIPS");
}

}  // namespace tevra_installer
