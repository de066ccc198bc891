#include "core/setup/archive/setup.h"

namespace tevra_installer {

void DiskInstallArchive::debootstrap() {
  not_available("unpack the system archive");
}

}  // namespace tevra_installer
