#pragma once

#include "core/setup/common/step.h"

namespace tevra_installer {

// Partitions, base system, environment, boot loader and the last touches of
// the target: the disk half of an installation. The machine variants replace
// the operations where their machines differ.
class DiskInstall : public InstallStep {
 public:
  virtual void create_partitions();
  virtual void mount_partitions();
  virtual void debootstrap();
  virtual void make_chroot();
  virtual void setup_bootloader();
  virtual void install_fstab();
  virtual void run_postinstall();
  virtual void finalize();
};

}  // namespace tevra_installer
