#pragma once

#include <parted/parted.h>

#include <string_view>
#include <vector>

#include "core/disk/device/parted_objects.h"
#include "core/disk/device/partition_info.h"
#include "core/disk/device/size.h"
#include "core/disk/device/structures.h"

namespace tevra_installer {

// Lays out one new partition inside one free region of an in-memory label:
// its type, an aligned geometry, its file-system type and boot flag. The
// partition is handed back outside the label; adding it is the caller's step.
class PartitionCreator {
 public:
  // Without an alignment, the label's partition alignment intersected with
  // its device's optimum alignment is used.
  explicit PartitionCreator(PartedPartitionPtr parent_partition,
                            const PedAlignment* alignment = nullptr);

  PartedPartitionPtr create_partition(const PartitionInfo& info) const;

  // Every free region of the label, then every partition in use, each in
  // label order.
  static std::vector<PedGeometry> all_geometries(const PedDisk* disk);

 private:
  GeometryPtr create_geometry(const Size& size, PartitionType type_value) const;
  PedSector get_start(PartitionType type_value, const Size& size) const;
  PedSector get_end(const Size& size, PedSector start_sector) const;
  static PedSector align_sector(const PedAlignment& align, const PedGeometry& region,
                                PedSector sector);
  static const PedFileSystemType* create_filesystem(std::string_view filesystem,
                                                    const PedGeometry& geometry);

  PartedPartitionPtr parent_partition_;
  DiskHandle disk_;
  AlignmentPtr align_;
  PedGeometry free_region_;
};

}  // namespace tevra_installer
