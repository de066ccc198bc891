#pragma once

#include "core/setup/common/setup.h"

namespace tevra_installer {

// The disk step of an installation from system archives: the base system
// and the OS components come from the chosen archive instead of debootstrap.
class DiskInstallArchive : public DiskInstall {
 public:
  void debootstrap() override;
};

class SetupArchive : public DiskVariantSetup<DiskInstallArchive> {};

}  // namespace tevra_installer
