#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/config/size_data.h"
#include "core/disk/device/common_partition_info.h"
#include "core/disk/device/size.h"

namespace tevra_installer {

// A run of consecutive entries that share one stretch of the disk: an
// existing partition opens a run of its own, new partitions and free space
// join the run before them.
class PartitionsCollection {
 public:
  PartitionsCollection(std::int64_t first_sector, Size null_size)
      : first_sector(first_sector), total_size(std::move(null_size)) {}

  // Gives every entry of size "max" its own copy of max_size.
  void write_max_sizes();
  // Moves the start of each entry that follows free space by that space.
  void write_size_bias();
  CommonPartitionInfoPtr find_extended_partition() const;

  std::string to_string() const;

  std::vector<CommonPartitionInfoPtr> partitions_info;
  std::int64_t first_sector;
  // Exclusive; none for the last run of logical partitions.
  std::optional<std::int64_t> end_sector;
  std::int64_t max_count = 0;
  // The sizes of every entry that is not of size "max".
  Size total_size;
  std::optional<Size> max_size;
};

// Works out the size of every entry of one disk block, the offset of each
// new partition that follows free space and whether a larger disk would give
// an entry more room, and stores them in the entries.
// Partitions other than logical ones share the disk; logical partitions share
// the extended partition.
//   SizeCalculator calculator(pairs, device.size());
//   calculator.calculate_sizes();  // may throw ConfigException
class SizeCalculator {
 public:
  // Throws ConfigException for an entry that cannot be sized: a new
  // partition or free space without a valid size of more than zero (at most
  // 100 %), or an entry whose partition does not exist.
  // disk: the disk's path, which names it when a layout does not fit.
  SizeCalculator(std::vector<CommonPartitionInfoPtr> partitions_info, Size device_size,
                 std::string disk = {});

  // Once per calculator. Throws ConfigException when the fixed sizes leave
  // no room for the entries of size "max" (for a layout of the whole disk,
  // naming the disk, its size and the size the layout needs), when a layout
  // of the whole disk without such entries has a partition that ends past the
  // disk's end (naming that partition), when a logical entry needs the size
  // of an extended partition the block does not have, or when a new
  // partition comes out with no sectors.
  void calculate_sizes();

  const std::vector<PartitionsCollection>& simple_collections() const {
    return simple_collections_;
  }
  const std::vector<PartitionsCollection>& logical_collections() const {
    return logical_collections_;
  }

  static Size simple_size(const SizeData& size_data, std::int64_t sector_size);
  static Size percent_size(const SizeData& size_data, const Size& total_size);

 private:
  void setup();
  std::vector<CommonPartitionInfoPtr> get_not_logical_partitions() const;
  std::vector<CommonPartitionInfoPtr> get_logical_partitions() const;
  std::vector<PartitionsCollection> create_partitions_collections(
      const std::vector<CommonPartitionInfoPtr>& partitions_info,
      std::optional<std::int64_t> end_sector = std::nullopt) const;
  // max_size_grows: whether max_size, of which percentages are taken, grows
  // with the disk.
  void calculate_max_sizes(std::vector<PartitionsCollection>& collections,
                           const std::optional<Size>& max_size, bool max_size_grows) const;
  void mark_growing_max_entries(PartitionsCollection& collection, bool max_size_grows) const;
  CommonPartitionInfoPtr find_extended_partition() const;
  bool lays_out_whole_disk(const PartitionsCollection& collection) const;
  void check_fits_on_disk(const PartitionsCollection& collection) const;
  Size needed_size(const PartitionsCollection& collection) const;

  Size device_size_;
  std::string disk_;
  std::vector<CommonPartitionInfoPtr> partitions_info_;
  std::vector<PartitionsCollection> simple_collections_;
  std::vector<PartitionsCollection> logical_collections_;
  std::optional<Size> extended_size_;
};

}  // namespace tevra_installer
