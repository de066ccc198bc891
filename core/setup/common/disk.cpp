#include "core/setup/common/disk.h"

namespace tevra_installer {

void DiskInstall::create_partitions() {
  not_available("create_partitions");
}
void DiskInstall::mount_partitions() {
  not_available("mount_partitions");
}
void DiskInstall::debootstrap() {
  not_available("debootstrap");
}
void DiskInstall::make_chroot() {
  not_available("make_chroot");
}
void DiskInstall::setup_bootloader() {
  not_available("setup_bootloader");
}
void DiskInstall::install_fstab() {
  not_available("install_fstab");
}
void DiskInstall::run_postinstall() {
  not_available("run_postinstall");
}
void DiskInstall::finalize() {
  not_available("finalize");
}

}  // namespace tevra_installer
