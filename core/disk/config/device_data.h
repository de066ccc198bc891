#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/config/item_data.h"
#include "core/disk/config/partition_data.h"
#include "core/disk/config/structures.h"

namespace tevra_installer {

// The record of one "-disk" block and the partitions that follow it.
class DeviceData : public ItemData {
 public:
  explicit DeviceData(std::optional<std::string> path = std::nullopt,
                      std::optional<ConfigDeviceTable> table = std::nullopt, bool bootable = false)
      : path_(std::move(path)), table_(table), bootable_(bootable) {}

  const std::optional<std::string>& path() const { return path_; }
  // A new table of this kind is created; none keeps the disk's present table.
  std::optional<ConfigDeviceTable> table() const { return table_; }
  bool bootable() const { return bootable_; }

  // The list itself: appending adds partitions to the disk.
  std::vector<std::shared_ptr<PartitionData>>& partitions_data() { return partitions_data_; }
  const std::vector<std::shared_ptr<PartitionData>>& partitions_data() const {
    return partitions_data_;
  }
  void set_partitions_data(std::vector<std::shared_ptr<PartitionData>> partitions) {
    partitions_data_ = std::move(partitions);
  }

  // A disk that gets a new table cannot keep old partitions: the first
  // partition with "-path" fails, and the error names that partition's block.
  bool validate() override;

  std::string to_string() const { return path_.value_or(""); }

 private:
  std::optional<std::string> path_;
  std::optional<ConfigDeviceTable> table_;
  bool bootable_;
  std::vector<std::shared_ptr<PartitionData>> partitions_data_;
};

}  // namespace tevra_installer
