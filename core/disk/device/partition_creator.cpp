/*
 * Computes where a new partition goes inside a free region and builds the libparted object for it.
 * create_partition picks the type, then create_geometry finds an aligned start and derives the end
 * from it, so the start has to come first. Both are rounded through align_sector against the free
 * region taken at construction, except that an end near the end of the disk may use a wider
 * region.
 */
#include "core/disk/device/partition_creator.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tevra_installer {

// The initializers read parent_partition_, not the moved-from parameter, so parent_partition_ must
// stay declared first and disk_ before align_.
PartitionCreator::PartitionCreator(PartedPartitionPtr parent_partition,
                                   const PedAlignment* alignment)
    : parent_partition_(std::move(parent_partition)),
      disk_(parent_partition_->disk_handle()),
      align_(alignment ? parted_alignment_copy(*alignment) : parted_partition_alignment(*disk_)),
      free_region_(parent_partition_->geometry()) {}

PartedPartitionPtr PartitionCreator::create_partition(const PartitionInfo& info) const {
  // A request for an extended partition wins over the region's type. Otherwise logical free space
  // yields a logical partition, and other regions a primary one.
  PartitionType type = PartitionType::Primary;
  if (info.extended) {
    type = PartitionType::Extended;
  } else if (parent_partition_->type() == value(PartitionType::Logical_free_space)) {
    type = PartitionType::Logical;
  }

  if (!info.size)
    throw std::invalid_argument("A new partition needs a size");
  GeometryPtr geometry = create_geometry(*info.size, type);

  const PedFileSystemType* fs_type = nullptr;
  // An extended partition is only a container, so it needs no file system and passes a null type.
  if (type != PartitionType::Extended) {
    if (!info.filesystem)
      throw std::invalid_argument("A new partition needs a file system");
    fs_type = create_filesystem(string(*info.filesystem), *geometry);
  }

  PartedPartitionPtr partition = PartedPartition::create(
      disk_, static_cast<PedPartitionType>(value(type)), fs_type, geometry->start, geometry->end);
  if (info.boot == true)
    partition->set_flag(value(PartitionFlag::Boot), true);
  return partition;
}

std::vector<PedGeometry> PartitionCreator::all_geometries(const PedDisk* disk) {
  std::vector<PedGeometry> free_regions;
  std::vector<PedGeometry> partitions;
  for (const PedPartition* entry : parted_entries(disk)) {
    if (parted_is_free(*entry)) {
      free_regions.push_back(entry->geom);
    } else if (parted_is_used(*entry)) {
      partitions.push_back(entry->geom);
    }
  }
  free_regions.insert(free_regions.end(), partitions.begin(), partitions.end());
  return free_regions;
}

GeometryPtr PartitionCreator::create_geometry(const Size& size, PartitionType type_value) const {
  const PedSector start = get_start(type_value, size);
  const PedSector end = get_end(size, start);
  return parted_geometry(disk_->dev, start, end);
}

PedSector PartitionCreator::get_start(PartitionType type_value, const Size& size) const {
  const PedGeometry& region = free_region_;
  // Any negative offset places the partition at the region's end: an end of 9999 and a size of
  // 1000 sectors give 8999.
  const PedSector raw =
      size.from_sector() >= 0 ? region.start + size.from_sector() : region.end - size.sectors();
  PedSector start = align_sector(*align_, region, raw);
  // A logical partition needs room for its own boot record before it.
  if (type_value == PartitionType::Logical && start <= region.start + 1) {
    // With an alignment offset of 0 and a grain of 2048, a region and start at 4096 move the start
    // to 6144.
    start = align_sector(*align_, region, region.start + align_->grain_size);
  }
  return start;
}

PedSector PartitionCreator::get_end(const Size& size, PedSector start_sector) const {
  // Every aligned end is followed by an aligned start.
  AlignmentPtr end_align = parted_alignment(align_->offset - 1, align_->grain_size);
  // The end is inclusive, hence the -1: start 2048 with 2048 sectors gives 4095, which already
  // fits offset -1 and grain 2048.
  const PedSector raw = start_sector + size.sectors() - 1;

  // A GPT end is held to the free region. On other labels that holds only while some region or
  // partition ends beyond the raw end; one equal to the last end uses the widened region.
  bool inside_region = std::string_view(disk_->type->name) == value(DevicePartitionTable::Gpt);
  if (!inside_region) {
    for (const PedGeometry& geometry : all_geometries(disk_.get())) {
      if (geometry.end > raw) {
        inside_region = true;
        break;
      }
    }
  }
  if (inside_region)
    return align_sector(*end_align, free_region_, raw);

  // The last free region of an msdos label stops short of the device's end
  // (cylinder rounding); a partition that asks for it may reach the last sector.
  GeometryPtr widened =
      parted_geometry(free_region_.dev, free_region_.start, free_region_.dev->length - 1);
  return align_sector(*end_align, *widened, raw);
}

PedSector PartitionCreator::align_sector(const PedAlignment& align, const PedGeometry& region,
                                         PedSector sector) {
  if (parted_is_aligned(align, region, sector))
    return sector;
  return parted_align_nearest(align, region, sector);
}

const PedFileSystemType* PartitionCreator::create_filesystem(std::string_view filesystem,
                                                             const PedGeometry&) {
  // The new partition needs only the type; nothing is made on the geometry.
  return parted_filesystem_type(filesystem);
}

}  // namespace tevra_installer
