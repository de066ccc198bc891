// Helpers of the automatic markup tests: disk blocks parsed from layout text,
// so that entries carry their blocks as a template's would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/disk/config/parser.h"
#include "core/disk/device/common_partition_info.h"
#include "core/disk/device/device_state.h"

namespace tevra_test {

// "-disk <head>" followed by one "-partition <entry>" line per entry.
inline std::shared_ptr<tevra_installer::DeviceData> parse_disk(
    const std::string& head, const std::vector<std::string>& entries) {
  std::string text = "-disk " + head + "\n";
  for (const auto& entry : entries)
    text += "-partition " + entry + "\n";
  return tevra_installer::ConfigParser().parse_text(text)->devices_data().at(0);
}

// Pairs without partitions: every entry describes something new.
inline std::vector<tevra_installer::CommonPartitionInfoPtr> new_pairs(
    const std::vector<std::string>& entries) {
  std::vector<tevra_installer::CommonPartitionInfoPtr> pairs;
  const auto disk = parse_disk("-path /dev/sdz", entries);
  for (const auto& data : disk->partitions_data())
    pairs.push_back(std::make_shared<tevra_installer::CommonPartitionInfo>(data));
  return pairs;
}

// The state of the partition that starts at the sector.
inline tevra_installer::PartitionStatePtr state_at(const tevra_installer::DeviceState& device,
                                                   PedSector start) {
  for (const auto& state : device.partitions_states()) {
    if (state->parted_partition()->geometry().start == start)
      return state;
  }
  throw std::runtime_error("no entry starts at " + std::to_string(start));
}

}  // namespace tevra_test
