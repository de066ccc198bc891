#pragma once

#include <cstdint>
#include <optional>

#include "core/setup/common/setup.h"

namespace tevra_installer {

// The disk step of an installation from system archives: the base system
// and the OS components come from the chosen archive instead of debootstrap.
class DiskInstallArchive : public DiskInstall {
 public:
  // The package sources, the chosen archive, which must unpack whole, and
  // the room on each file system of the layout for what the archive puts
  // there (see check_room_for_archive).
  void check_settings() override;
  // When the archive's dpkg records no kernel or no boot loader installed.
  bool reads_package_sources() const override;
  // Only the package sources, where they are read: nothing is bootstrapped.
  // apt-get update runs with the archive's own apt set-up, its sources list
  // as the installer writes it.
  void check_repositories(bool sources_read) const override;
  std::string repositories_read(bool sources_read) const override;
  void debootstrap() override;

 private:
  // The archive's unpacked size as the check found it, none without one, so
  // that the archive is not measured twice.
  std::optional<std::int64_t> unpacked_size_;
};

class SetupArchive : public DiskVariantSetup<DiskInstallArchive> {};

}  // namespace tevra_installer
