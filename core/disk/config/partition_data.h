#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/config/item_data.h"
#include "core/disk/config/size_data.h"
#include "core/disk/config/structures.h"
#include "core/disk/device/mountpoint.h"

namespace tevra_installer {

struct PartitionDataArgs {
  std::optional<std::string> path;
  std::optional<std::string> label;
  std::optional<SizeData> size;
  bool to_format = false;
  std::optional<Mountpoint> mountpoint;
  std::vector<std::string> options;
  std::optional<std::int64_t> dump_value;
  std::optional<std::int64_t> pass_value;
  std::optional<ConfigPartitionType> partition_type;
  std::optional<ConfigFilesystem> filesystem;
  std::optional<std::vector<ConfigPartitionFlag>> flags;
};

// The record of one "-partition" block. With a path it describes an existing
// partition to change; without one a partition to create, or, with neither a
// file system nor the extended type, free space left before the next ones.
class PartitionData : public ItemData {
 public:
  explicit PartitionData(PartitionDataArgs args = {});

  const std::optional<std::string>& path() const { return args_.path; }
  const std::optional<std::string>& label() const { return args_.label; }
  const std::optional<SizeData>& size() const { return args_.size; }
  bool to_format() const { return args_.to_format; }
  const std::optional<Mountpoint>& mountpoint() const { return args_.mountpoint; }
  // Mount options in the order written; empty when none were given.
  std::vector<std::string>& options() { return args_.options; }
  const std::vector<std::string>& options() const { return args_.options; }
  std::optional<std::int64_t> dump_value() const { return args_.dump_value; }
  std::optional<std::int64_t> pass_value() const { return args_.pass_value; }
  std::optional<ConfigPartitionType> partition_type() const { return args_.partition_type; }
  std::optional<ConfigFilesystem> filesystem() const { return args_.filesystem; }
  const std::optional<std::vector<ConfigPartitionFlag>>& flags() const { return args_.flags; }

  // The rules that tie the arguments of one block together; the first that
  // fails keeps its error and gives false.
  bool validate() override;

  // The path, else the label, else partition "ext4", else "empty space".
  std::string to_string() const;

 private:
  PartitionDataArgs args_;
};

}  // namespace tevra_installer
